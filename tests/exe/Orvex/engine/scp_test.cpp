// The SCP record stream as the download side reads it, fed in every possible split, and the
// quoting of remote paths for the remote shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scpclient.h"

namespace {

// Every event of a stream as one line of text.
std::vector<std::string> parseAll(const std::string &stream, size_t piece, bool *ok = nullptr) {
  // The parser's callbacks write to the locals of this function by reference, which works because
  // the parser does not outlive the call.
  std::vector<std::string> ev;
  NqScpSinkParser p;
  p.onRecord = [&](const NqScpSinkParser::Record &r) {
    ev.push_back(std::string(1, r.type) + " " + std::to_string(r.mode) + " " + std::to_string(r.size) + " " + r.name +
                 " " + std::to_string(r.mtime) + " " + std::to_string(r.atime));
  };
  std::string data;
  p.onData = [&](const char *b, size_t n) { data.append(b, n); };
  p.onDataEnd = [&] {
    // The bytes of one file may come in many calls; they are joined and become a single event at
    // the end of the data.
    ev.push_back("data " + data);
    data.clear();
  };
  p.onMessage = [&](bool fatal, const std::string &t) { ev.push_back((fatal ? "fatal " : "warn ") + t); };
  bool good = true;
  // Only the last feed's result is kept, so a parser that has failed must go on returning false
  // for later pieces.
  for (size_t i = 0; i < stream.size(); i += piece) good = p.feed(stream.data() + i, std::min(piece, stream.size() - i));
  if (ok) *ok = good;
  return ev;
}

}  // namespace

TEST(ScpSinkParser, RecordsAndDataSurviveAnySplit) {
  // The NUL after each file's data is added as a character, since a literal would end there. The
  // five data bytes "hel\nl" contain a newline, which must not be taken for the end of a record.
  const std::string stream = std::string("T1700000000 0 1700000001 0\nC0644 5 a b.txt\nhel\nl") + '\0' +
                             "D0755 0 sub\n\x01scp: warning text with C and D\nC0600 0 empty\n" + '\0' + "E\n";
  // Modes are read as octal and printed as decimal: 0644 is 420, 0755 is 493, 0600 is 384. An
  // empty file still gets its end of data, hence the bare "data ".
  const std::vector<std::string> want = {"T 0 0  1700000000 1700000001", "C 420 5 a b.txt 0 0", "data hel\nl",
                                         "D 493 0 sub 0 0", "warn scp: warning text with C and D",
                                         "C 384 0 empty 0 0", "data ", "E 0 0  0 0"};
  // The whole stream at once, then pieces of 1, 2 and 7 bytes, which cut through records, data and
  // the message.
  for (size_t piece : {stream.size(), size_t{1}, size_t{2}, size_t{7}}) {
    bool ok = false;
    EXPECT_EQ(parseAll(stream, piece, &ok), want) << "pieces of " << piece;
    EXPECT_TRUE(ok);
  }
}

TEST(ScpSinkParser, MalformedStreamsFailWithoutReadingOn) {
  struct Case {
    const char *what;
    std::string stream;
  };
  const std::vector<Case> cases = {
      {"no size", "C0644 x name\n"},
      {"no name", "C0644 5 \n"},
      {"unknown record", "Q what\n"},
      {"size overflow", "C0644 99999999999999999999999 n\n"},
      {"times without access time", "T17 0\n"},
      {"endless line", std::string(NqScpSinkParser::kMaxLine + 10, 'C')},
  };
  for (const auto &c : cases) {
    bool ok = true;
    // A valid E record follows each bad one. It must cause no event, because a failed parser does
    // not pick up again.
    const auto ev = parseAll(c.stream + "E\n", 3, &ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(ev.empty()) << c.what;
  }
}

TEST(ScpShellQuote, EveryNameStaysOneWord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "'plain'"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf x)`id`\"", "'$(rm -rf x)`id`\"'"},
      {"", "''"},
  };
  // Inside single quotes the shell expands nothing. A quote in the name closes the quoting, adds
  // an escaped quote and opens it again, so "it's" turns into three adjoining parts of one word;
  // an empty name still counts as a word.
  for (const auto &[in, out] : cases) EXPECT_EQ(shellQuote(in), out) << in;
}

TEST(ScpLocalName, RemoteNamesNeverLeaveTheLocalFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a:b?c", "a_b_c"}, {"../up", ".._up"}, {"/etc/passwd", "_etc_passwd"}, {"..", ""}, {".", ""}, {"", ""},
      {"x\\y|z", "x_y_z"}, {"ok name.txt", "ok name.txt"},
  };
  // Separators and characters such as ':' and '?' become '_', which turns "../up" into the plain
  // name ".._up". The names "." and ".." give an empty result, as does an empty name: there is no
  // file name to use.
  for (const auto &[in, out] : cases) EXPECT_EQ(scpLocalName(in), out) << in;
}
