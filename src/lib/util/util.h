#pragma once

// Version text of the utility library build.
const char *zelUtilVersion();
