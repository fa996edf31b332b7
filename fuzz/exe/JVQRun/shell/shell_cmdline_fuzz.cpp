// Command lines built from arbitrary words: parsing ends, and the helper URL form keeps its
// promise: when "-a1" starts the script arguments and was not typed as a switch of its own,
// exactly one checked URL follows it and no registration or debug switch slipped in after the
// URL.
#include <string>
#include <vector>

#include "exe/JVQRun/shell/cmdline.h"
#include "exe/JVQRun/shell/helperurl.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  std::vector<std::string> args;
  size_t helperAt = std::string::npos;
  while (in.size() > 0 && args.size() < 16) {
    unsigned kind = in.pick(8);
    std::string word = in.take(in.pick(40));
    switch (kind) {
      case 0:
        if (helperAt == std::string::npos) helperAt = args.size();
        args.push_back("--helperapp");
        break;
      case 1:
        args.push_back("-REGISTER");
        break;
      case 2:
        args.push_back("-DEBUG");
        break;
      case 3:
        args.push_back("-SETURLHELPER:" + word);
        break;
      default:
        args.push_back(word);
        break;
    }
  }
  bv::CCmdLine c("");
  c.Parse(args);
  // A switch -a1 typed on the command line itself is an ordinary script argument (any switch
  // the shell does not know is passed on): the promise is about the helper switch's URL.
  bool typedA1 = false;
  for (const std::string &a : args)
    typedA1 |= a.size() >= 3 && a[0] == '-' && (a == "-a1" || a == "-A1" || a == "--a1" || a == "--A1");
  if (!typedA1 && !c.m_scriptArgs.empty() && c.m_scriptArgs[0] == "-a1") {
    FUZZ_CHECK(c.m_scriptArgs.size() == 2, "%zu script arguments", c.m_scriptArgs.size());
    std::string url = c.m_scriptArgs[1];
    FUZZ_CHECK(bv::ParseHelperUrl(url), "unchecked URL %s", url.c_str());
  }
  if (helperAt != std::string::npos) {
    // Nothing after the helper switch's value may count.
    bv::CCmdLine before("");
    std::vector<std::string> head(args.begin(), args.begin() + static_cast<long>(std::min(args.size(), helperAt + 2)));
    before.Parse(head);
    FUZZ_CHECK(before.m_bRegister == c.m_bRegister, "%s", "a switch after the URL counted");
    FUZZ_CHECK(before.m_nDebug == c.m_nDebug, "%s", "a debug switch after the URL counted");
  }
  return 0;
}
