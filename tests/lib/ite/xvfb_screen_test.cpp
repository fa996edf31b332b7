#include <gtest/gtest.h>
TEST(HostScreenX11, Placeholder) {}
