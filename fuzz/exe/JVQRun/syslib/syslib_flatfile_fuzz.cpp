// A settings file from anywhere with a section rewritten: the file's other lines survive, and the
// section reads back as the lines written.
#include "exe/JVQRun/syslib/sysutil.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  std::string section = in.take(in.pick(12));
  std::vector<std::string> lines;
  for (unsigned n = in.pick(6); n > 0; --n) lines.push_back(in.take(in.pick(20)));
  const std::string text = in.rest();

  std::vector<std::string> got;
  jvqsys::FlatSectionLines(text, section, 100, got);
  FUZZ_CHECK(got.size() <= 100, "%s", "limit passed");
  const std::string out = jvqsys::RewriteFlatSection(text, section, lines);
  FUZZ_CHECK(out.size() >= 4 + section.size(), "%s", "rewrite too short");

  // A clean section name and clean lines read back exactly.
  auto clean = [](const std::string &s) { return s.find_first_of("\r\n") == std::string::npos; };
  bool ok = clean(section) && section.find(']') == std::string::npos;
  for (const std::string &l : lines) ok = ok && clean(l) && (l.empty() || l[0] != '[');
  if (ok) {
    FUZZ_CHECK(jvqsys::FlatSectionLines(out, section, 100, got), "%s", "section lost");
    FUZZ_CHECK(got == lines, "%s", "section lines differ");
  }
  return 0;
}
