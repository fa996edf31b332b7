# Helpers shared by every folder of the build.

# zel_add_plugin(NAME SOURCES ... [LIBS ...]): a shared library that is loaded by name at run
# time, built as NAME.so into the program folder.
function(zel_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  # Each library keeps its own copy of the static libraries it links (trace state, caches):
  # none of their symbols is exported, so loading two libraries never merges their state.
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  install(TARGETS ${name} LIBRARY DESTINATION bin)
endfunction()

# zel_test_config_home(TARGET): the program keeps its settings and class registrations in the
# build's test folder, also when it is started by hand (tests/support/config_home_default.cpp).
function(zel_test_config_home target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/config_home_default.cpp)
  target_compile_definitions(${target} PRIVATE ZEL_TEST_CONFIG_HOME="${CMAKE_BINARY_DIR}/test-config")
endfunction()

# zel_unity_alone(FILE ...): test files of the calling folder that keep file-local helpers under
# the same names as a neighbour's, or include headers that clash with the platform's (X11's
# KeyCode), so they are compiled on their own, outside the batches.
function(zel_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# zel_add_gtest(NAME [LIBS ...] [LABELS ...] [SOURCES ...]): one GoogleTest program from the
# *.cpp files of the calling folder (or the given sources), registered with CTest.
function(zel_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS;SOURCES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  # Test files share their heavy headers (GoogleTest, the engines): compiled in batches they
  # are parsed once per batch, which about halves the test build.
  if(ZEL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # g++ takes a batched file for a header and warns of its fixtures in anonymous namespaces.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  zel_test_config_home(${name})
  # Test helpers shared across areas live in tests/support.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ZEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    ZEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Tests keep their settings and class registrations in a folder of the build, never in the
  # user's own configuration (which may name the servers of another installation).
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-config)
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# zel_add_bench(NAME [LIBS ...] [SOURCES ...]): a Google Benchmark program.
function(zel_add_bench name)
  cmake_parse_arguments(B "" "" "LIBS;SOURCES" ${ARGN})
  if(NOT B_SOURCES)
    file(GLOB B_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  # A configuration folder of its own (bench/support/config_home.cpp), never the user's.
  add_executable(${name} ${B_SOURCES} ${CMAKE_SOURCE_DIR}/bench/support/config_home.cpp)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)  # bench/support
endfunction()

# zel_add_subdirs(): add every direct subfolder that has a CMakeLists.txt.
macro(zel_add_subdirs)
  file(GLOB _zel_children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_child IN LISTS _zel_children)
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# zel_platform_library(NAME): install rules and file name of a platform-layer library.
function(zel_platform_library name)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME "norvane_${name}")
  install(TARGETS ${name} LIBRARY DESTINATION bin)
endfunction()

# zel_fuzz_target(NAME SOURCES ... [LIBS ...] [DEFINES ...] [INCLUDES dir ...] [DICT file]
# [CORPUS dir ...]): one fuzz
# target, a source that defines LLVMFuzzerTestOneInput (and LLVMFuzzerInitialize if it needs
# set-up). Under the fuzz preset (ZEL_FUZZ) it is the libFuzzer program NAME, listed for
# tools/fuzz.sh with its corpora and dictionary; in a test build it is NAME_replay, the same
# source over the replay driver, and the CTest test fuzz.NAME replays every seed and kept
# reproducer once. Its inputs: fuzz/corpus/NAME (seeds), fuzz/crashes/NAME (reproducers of
# mended findings), a folder NAME_corpus beside the calling CMakeLists.txt and any CORPUS folder.
function(zel_fuzz_target name)
  cmake_parse_arguments(F "" "DICT" "SOURCES;LIBS;DEFINES;INCLUDES;CORPUS" ${ARGN})
  set(root ${CMAKE_SOURCE_DIR}/fuzz)
  set(corpora ${root}/corpus/${name} ${root}/crashes/${name})
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${name}_corpus)
    list(APPEND corpora ${CMAKE_CURRENT_SOURCE_DIR}/${name}_corpus)
  endif()
  foreach(dir IN LISTS F_CORPUS)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND corpora ${dir})
  endforeach()
  set(dict "")
  if(F_DICT)
    get_filename_component(dict ${F_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()

  if(ZEL_FUZZ)
    set(exe ${name})
  else()
    set(exe ${name}_replay)
  endif()
  add_executable(${exe} ${F_SOURCES})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/src/lib ${root} ${F_INCLUDES})
  target_link_libraries(${exe} PRIVATE ${F_LIBS} Threads::Threads)
  target_compile_definitions(${exe} PRIVATE ${F_DEFINES} ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(ZEL_FUZZ)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    list(JOIN corpora "," corpus_list)
    set_property(GLOBAL APPEND PROPERTY ZEL_FUZZ_MANIFEST
                 "${name}\t${CMAKE_BINARY_DIR}/bin/${name}\t${corpus_list}\t${dict}\n")
    add_dependencies(fuzz ${exe})
  else()
    target_link_libraries(${exe} PRIVATE zel_fuzz_replay)
    add_test(NAME fuzz.${name} COMMAND ${exe} ${corpora})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300
                         ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config;LSAN_OPTIONS=suppressions=${root}/lsan.supp")
  endif()
endfunction()
