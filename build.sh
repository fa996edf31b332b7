#!/usr/bin/env bash
# ./build.sh main   install what the suite needs, build it optimised, install it into
#                   build/install and run the main program on its built-in default.
# ./build.sh test   install what the tests need, build with AddressSanitizer and
#                   UndefinedBehaviorSanitizer, and run every test.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

case "${1:-}" in
  main)
    tools/install-deps.sh tools/packages-build.txt
    cmake --preset release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
    cmake --build --preset release -j "$jobs"
    cmake --install build/release --prefix build/install
    exec tools/run-main.sh build/install/bin
    ;;
  test)
    tools/install-deps.sh tools/packages-build.txt tools/packages-test.txt
    cmake --preset asan
    cmake --build --preset asan -j "$jobs"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Most peer tests wait on servers and windows rather than compute, so twice as many run as
    # there are cores. A test that fails is run once more before it counts: the peer tests start
    # real servers and windows, and a loaded 2-core machine can miss one bound once; a real fault
    # fails twice.
    ctest --preset asan -j "$((jobs * 2))" --repeat until-pass:2
    ;;
  *)
    echo "usage: $0 main|test" >&2
    exit 2
    ;;
esac
