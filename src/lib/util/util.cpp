// Anchor of the utility library: its version.
#include "util/util.h"

const char *zelUtilVersion() { return "5.0.0"; }
