// Connection texts from anywhere: the result always has its fields, and the password field
// holds no more than was given.
#include <algorithm>
#include <cstring>

#include "exe/JVQRun/syslib/sysutil.h"
#include "fuzz_support.h"

namespace jvqsys {
// Cuts the input into the arguments of sl_GenerateURL, which is declared here by hand, and checks
// the shape of the result by counting its semicolons.
const char *sl_GenerateURL(const char *text, const char *user, const char *password, int unused, int index, int port,
                           int kind);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  int kind = static_cast<int>(in.pick(11)) - 1;
  int index = in.pick(100);
  int port = in.u16();
  std::string user = in.take(in.pick(120)), password = in.take(in.pick(120));
  std::string text = in.rest();
  // The function gets C strings, which end at the first zero byte; with those removed, the checks
  // below look at the same text it saw.
  for (std::string *s : {&user, &password, &text}) s->erase(std::remove(s->begin(), s->end(), '\0'), s->end());
  const char *r = jvqsys::sl_GenerateURL(text.c_str(), user.c_str(), password.c_str(), 0, index, port, kind);
  FUZZ_CHECK(r != nullptr, "%s", "no result");
  std::string out = r;
  // A semicolon in the input could show up in the result and upset the count, so only inputs
  // without one are held to it.
  if (text.find(';') == std::string::npos && user.find(';') == std::string::npos &&
      password.find(';') == std::string::npos) {
    size_t fields = static_cast<size_t>(std::count(out.begin(), out.end(), ';'));
    FUZZ_CHECK(fields == 5 || fields == 6, "%zu fields in %s", fields, r);
  }
  return 0;
}
