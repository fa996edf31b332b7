// XLAT32: translates old scripts named on the command line into current script source.
#include "exe/translator/core/xlat.h"
#include "util/trace.h"

int main(int argc, char **argv) {
  TraceParseArgs(argc, argv);
  return xlat::XlatMain(argc, argv);
}
