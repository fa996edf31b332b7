// Linked into every test program: it keeps its settings and class registrations in the build's
// own test folder, as CTest runs it, also when it is started by hand. Tests that need another
// folder set XDG_CONFIG_HOME themselves (ConfigHome in config_home.h).
#include <stdlib.h>

namespace {

// Before the constructors of ordinary static objects, so nothing reads the user's own folder.
__attribute__((constructor(101))) void useTestConfigFolder() { setenv("XDG_CONFIG_HOME", ZEL_TEST_CONFIG_HOME, 1); }

}  // namespace
