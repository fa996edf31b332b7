// A list file and a list text from anywhere: the expansion must end, the list file's lines come
// without their ends, and a plain pattern matches its own spelling in any letter case.
#include <fstream>

#include "exe/JVQRun/syslib/sysutil.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const std::string folder = zelfuzz::scratchFolder();
  const std::string pattern = in.take(in.pick(40));
  const std::string listText = in.take(in.pick(60));
  const std::string listFile = in.rest();
  {
    std::ofstream f(folder + "/list.lst", std::ios::binary | std::ios::trunc);
    f << listFile;
  }
  std::string name = pattern;
  for (char &c : name)
    if (c == '/' || c == 0) c = '_';
  bool m = jvqsys::WildMatch(pattern, name);
  FUZZ_CHECK(m == jvqsys::WildMatch(std::string(pattern), std::string(name)), "%s", "match not stable");
  if (pattern.find_first_of("*?{}") == std::string::npos) {
    // Without wildcards a pattern matches its own spelling in any letter case.
    std::string upper = pattern;
    for (char &c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    FUZZ_CHECK(jvqsys::WildMatch(pattern, upper), "%s", "plain pattern does not match itself");
  }

  int reports = 0;
  jvqsys::FileList list([&](int, const std::string &) { ++reports; }, 512);
  list.Start(folder + "/list.lst(f) " + listText);
  std::string n, prefix;
  size_t count = 0;
  while (list.Next(n, prefix)) {
    // Words of the list text are the script's own; lines of a list file never keep their end.
    if (listText.find_first_of("\n\x1a") == std::string::npos)
      FUZZ_CHECK(n.find('\n') == std::string::npos && n.find('\x1a') == std::string::npos, "%s", "line end in a name");
    FUZZ_CHECK(++count <= listFile.size() + listText.size() + 4096, "%s", "expansion does not end");
  }
  return 0;
}
