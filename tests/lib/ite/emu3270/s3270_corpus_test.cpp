// The outbound corpus: each record file runs through s3270 (fed by the fake TN3270 host on
// loopback) and through our engine; the screen text, the field attributes, the cursor, the
// keyboard lock, the formatted flag, the size and the Read Buffer answer must agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/command_output.h"

namespace emu3270::test {
namespace {

struct S3270View {
  std::string readBuffer;            // hex of the Read Buffer answer
  std::vector<std::string> text;     // Ascii() rows
  std::vector<std::string> cells;    // ReadBuffer(Ascii) tokens, one per cell
  std::vector<std::string> status;   // status line words after ReadBuffer(Ascii)
};

std::vector<std::vector<uint8_t>> ReadRecords(const std::string &path) {
  std::vector<std::vector<uint8_t>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::vector<uint8_t> rec;
    std::string w;
    while (words >> w) rec.push_back(uint8_t(std::stoi(w, nullptr, 16)));
    if (!rec.empty()) out.push_back(rec);
  }
  return out;
}

struct S3270Run {
  S3270View view;
  std::vector<std::string> inbound;  // hex of each inbound record the keys caused
};

S3270View RunS3270(const std::string &file, const std::string &model, const std::string &extra,
                   std::vector<std::string> *inbound = nullptr) {
  const std::string cmd = std::string("python3 ") + ZEL_SOURCE_DIR + "/tests/peers/s3270_replay.py " + file + " " +
                          model + " " + extra + " 2>&1";
  std::istringstream out(commandOutput(cmd));
  S3270View v;
  std::string line;
  int section = 0;  // 0 before Ascii(), 1 in Ascii(), 2 in ReadBuffer(Ascii), 3 after
  while (std::getline(out, line)) {
    if (line.rfind("QUERYREPLY ", 0) == 0) {
      if (inbound) inbound->push_back(line.substr(11));
      continue;
    }
    if (line.rfind("INBOUND ", 0) == 0) {
      if (inbound) inbound->push_back(line.substr(8));
      continue;
    }
    if (line.rfind("READBUFFER ", 0) == 0) {
      v.readBuffer = line.substr(11);
      continue;
    }
    if (line.rfind("data: ", 0) == 0) {
      if (section == 0 || section == 1) {
        section = 1;
        v.text.push_back(line.substr(6));
      } else if (section == 2) {
        std::istringstream words(line.substr(6));
        std::string w;
        while (words >> w)
          if (w.rfind("SA(", 0) != 0) v.cells.push_back(w);  // a character-attribute change, not a cell
      }
      continue;
    }
    if (line == "ok") {
      if (section == 1) section = 2;
      else if (section == 2) section = 3;
      continue;
    }
    if (section == 3 && v.status.empty()) {
      std::istringstream words(line);
      std::string w;
      while (words >> w) v.status.push_back(w);
    }
  }
  return v;
}

std::string Hex(const std::vector<uint8_t> &v) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", v[i]);
    s += b;
  }
  return s;
}

struct Case {
  const char *file;
  const char *model;  // s3270 model
  int index;          // our model index
};

class S3270Corpus : public EngineTest, public ::testing::WithParamInterface<Case> {};

TEST_P(S3270Corpus, SameScreenAsS3270) {
  if (system("command -v s3270 >/dev/null 2>&1") != 0) GTEST_SKIP() << "s3270 is not installed";
  const Case &c = GetParam();
  const std::string path = std::string(ZEL_TEST_DATA_DIR) + "/corpus/" + c.file;
  const S3270View s = RunS3270(path, c.model, "");
  ASSERT_FALSE(s.readBuffer.empty()) << "no answer from s3270";

  h->model = c.index;
  h->extended = true;
  SetModelScreenSize(*h);
  h->keyboardLocked = true;  // s3270 locks the keyboard until the host restores it
  for (const auto &rec : ReadRecords(path)) Feed(rec);
  Feed({0xF2});
  ASSERT_FALSE(hooks.records.empty());
  EXPECT_EQ(Hex(hooks.records.back()), s.readBuffer);

  ASSERT_EQ(int(s.text.size()), h->rows);
  for (int r = 0; r < h->rows; ++r) {
    std::string ours = Row(r);
    // s3270 shows the contents of non-display fields as blanks.
    for (int col = 0; col < h->cols; ++col) {
      const int a = r * h->cols + col;
      const int fa = FindFieldAttribute(*h, a);
      if (fa >= 0 && fa != a && (h->ps[fa] & kFaDisplayMask) == kFaNonDisplay) ours[col] = ' ';
      // Graphic-escape characters are drawn from a symbol set: s3270 shows its own glyph.
      if (h->marks[a] & kMarkGE) ours[col] = s.text[r][col];
    }
    EXPECT_EQ(ours, s.text[r]) << "row " << r;
  }
  ASSERT_EQ(int(s.cells.size()), h->size);
  for (int a = 0; a < h->size; ++a) {
    char want[16];
    if (IsFieldAttribute(*h, a))
      std::snprintf(want, sizeof want, "SF(c0=%02x", h->ps[a]);
    else
      std::snprintf(want, sizeof want, "%02x", h->ps[a] ? CodeToDisplay(h->ps[a]) : 0);
    if (h->marks[a] & kMarkGE) continue;
    EXPECT_EQ(s.cells[a].substr(0, std::string(want).size()), want) << "cell " << a;
  }
  ASSERT_GE(s.status.size(), 10u);
  // The lock is not compared: s3270 locks its keyboard after answering the closing Read Buffer.
  EXPECT_EQ(s.status[1], IsFormatted(*h) ? "F" : "U");
  EXPECT_EQ(s.status[6], std::to_string(h->rows));
  EXPECT_EQ(s.status[7], std::to_string(h->cols));
  EXPECT_EQ(s.status[8], std::to_string(h->cursorAddress / h->cols));
  EXPECT_EQ(s.status[9], std::to_string(h->cursorAddress % h->cols));
}

INSTANTIATE_TEST_SUITE_P(Corpus, S3270Corpus,
                         ::testing::Values(Case{"ew_fields.hex", "3278-2", 1}, Case{"write_sba12_14.hex", "3278-2", 1},
                                           Case{"sf_classes.hex", "3278-2", 1}, Case{"sfe_sa.hex", "3278-2", 1},
                                           Case{"pt_after_data.hex", "3278-2", 1}, Case{"ra_fill.hex", "3278-2", 1},
                                           Case{"eua_eau.hex", "3278-2", 1}, Case{"wsf_3270ds.hex", "3278-2", 1},
                                           Case{"bad_sba.hex", "3278-2", 1}, Case{"ewa_model5.hex", "3278-5", 4},
                                           Case{"ewa_model4.hex", "3278-4", 3}, Case{"mf.hex", "3278-2", 1},
                                           Case{"ic_ge.hex", "3278-2", 1}, Case{"write_at_cursor.hex", "3278-2", 1}),
                         [](const auto &info) {
                           std::string n = info.param.file;
                           n = n.substr(0, n.find('.'));
                           return n;
                         });

// Inbound equality: the same screen and keys give byte-identical records on s3270 and on our
// engine. The keys are s3270 actions there; here the presentation space is changed as the
// keyboard would change it and the attention is sent.
class S3270Inbound : public EngineTest {
 protected:
  void SetUp() override {
    if (system("command -v s3270 >/dev/null 2>&1") != 0) GTEST_SKIP() << "s3270 is not installed";
    EngineTest::SetUp();
  }
  void Load(const std::string &file) {
    for (const auto &rec : ReadRecords(std::string(ZEL_TEST_DATA_DIR) + "/corpus/" + file)) Feed(rec);
  }
  void TypeAt(int address, std::initializer_list<int> ebcdic) {
    int a = address;
    for (int e : ebcdic) h->ps[a++] = EbcdicToCode(uint8_t(e));
    const int fa = FindFieldAttribute(*h, address);
    if (fa >= 0) h->ps[fa] |= kFaMdt;
    h->cursorAddress = a;
  }
  std::string Attention(uint8_t aid) {
    hooks.records.clear();
    h->aid = aid;
    h->aidPending = true;
    SendAid(*h);
    Feed({0xF1, 0xC2});  // the host's answer restores the keyboard
    return hooks.records.empty() ? "" : Hex(hooks.records[0]);
  }
};

TEST_F(S3270Inbound, EnterPaClearAndPf) {
  std::vector<std::string> theirs;
  const std::string path = std::string(ZEL_TEST_DATA_DIR) + "/corpus/ew_fields.hex";
  RunS3270(path, "3278-2", "--keys 'MoveCursor(0,11) String(XYZ) Enter() PA(1) Clear() PF(3)'", &theirs);
  ASSERT_EQ(theirs.size(), 4u);
  h->extended = true;
  Load("ew_fields.hex");
  TypeAt(11, {0xE7, 0xE8, 0xE9});
  EXPECT_EQ(Attention(kAidEnter), theirs[0]);
  EXPECT_EQ(Attention(kAidPA1), theirs[1]);
  EraseAllBuffers(*h);  // Clear empties the screen locally before the AID goes
  EXPECT_EQ(Attention(kAidClear), theirs[2]);
  EXPECT_EQ(Attention(0xF3), theirs[3]);
}

TEST_F(S3270Inbound, FourteenBitAddressesOnABigScreen) {
  std::vector<std::string> theirs;
  const std::string path = std::string(ZEL_TEST_DATA_DIR) + "/corpus/big_input.hex";
  // An oversize screen must be at least the model's size both ways: model 4 is 43 x 80.
  RunS3270(path, "3278-4", "--keys 'MoveCursor(45,2) String(AB) Enter()' -oversize 100x50", &theirs);
  ASSERT_EQ(theirs.size(), 1u);
  h->model = 3;
  h->userRows = 50;
  h->userCols = 100;
  SetModelScreenSize(*h);
  Load("big_input.hex");
  TypeAt(45 * 100 + 2, {0xC1, 0xC2});
  EXPECT_EQ(Attention(kAidEnter), theirs[0]);
}

// A query-reply record cut into its replies: code -> bytes of the reply (with its header).
std::map<int, std::vector<uint8_t>> SplitReplies(const std::vector<uint8_t> &rec) {
  std::map<int, std::vector<uint8_t>> out;
  EXPECT_FALSE(rec.empty());
  EXPECT_EQ(rec[0], 0x88);
  size_t i = 1;
  while (i + 4 <= rec.size()) {
    const size_t len = (size_t(rec[i]) << 8) | rec[i + 1];
    EXPECT_GE(len, 4u);
    EXPECT_LE(i + len, rec.size());
    if (len < 4 || i + len > rec.size()) break;
    EXPECT_EQ(rec[i + 2], 0x81);
    out[rec[i + 3]] = std::vector<uint8_t>(rec.begin() + long(i), rec.begin() + long(i + len));
    i += len;
  }
  EXPECT_EQ(i, rec.size()) << "reply lengths must add up to the record";
  return out;
}

std::vector<uint8_t> FromHex(const std::string &hex) {
  std::istringstream words(hex);
  std::vector<uint8_t> v;
  std::string w;
  while (words >> w) v.push_back(uint8_t(std::stoi(w, nullptr, 16)));
  return v;
}

void CheckSummary(const std::map<int, std::vector<uint8_t>> &replies) {
  auto it = replies.find(0x80);
  if (it == replies.end()) return;
  std::set<int> listed(it->second.begin() + 4, it->second.end()), sent;
  for (const auto &r : replies) sent.insert(r.first);
  EXPECT_EQ(listed, sent) << "the summary must list exactly the replies sent";
}

class S3270Query : public S3270Inbound {};

TEST_F(S3270Query, QueryAllAgreesOnSizes) {
  for (const auto &[model, index, rows, cols] : {std::tuple{"3278-2", 1, 24, 80}, std::tuple{"3278-5", 4, 27, 132}}) {
    SCOPED_TRACE(model);
    std::vector<std::string> theirs;
    RunS3270(std::string(ZEL_TEST_DATA_DIR) + "/corpus/query_all.hex", model, "--answer", &theirs);
    ASSERT_EQ(theirs.size(), 1u);
    InitDataStream(*h);
    h->model = index;
    SetModelScreenSize(*h);
    hooks.records.clear();
    Load("query_all.hex");
    ASSERT_EQ(hooks.records.size(), 1u);
    const auto ours = SplitReplies(hooks.records[0]);
    const auto s3270 = SplitReplies(FromHex(theirs[0]));
    EXPECT_EQ(ours.size(), 8u);
    CheckSummary(ours);
    CheckSummary(s3270);
    for (int code : {0x81, 0xA6}) {
      ASSERT_TRUE(ours.count(code) && s3270.count(code)) << std::hex << code;
    }
    // Usable Area: width and height in cells.
    EXPECT_EQ(std::vector<uint8_t>(ours.at(0x81).begin() + 6, ours.at(0x81).begin() + 10),
              std::vector<uint8_t>(s3270.at(0x81).begin() + 6, s3270.at(0x81).begin() + 10));
    EXPECT_EQ(ours.at(0x81)[6] * 256 + ours.at(0x81)[7], cols);
    EXPECT_EQ(ours.at(0x81)[8] * 256 + ours.at(0x81)[9], rows);
    // Implicit Partition: default and alternate sizes.
    EXPECT_EQ(std::vector<uint8_t>(ours.at(0xA6).end() - 8, ours.at(0xA6).end()),
              std::vector<uint8_t>(s3270.at(0xA6).end() - 8, s3270.at(0xA6).end()));
  }
}

TEST_F(S3270Query, QueryListSendsWhatWasAsked) {
  std::vector<std::string> theirs;
  RunS3270(std::string(ZEL_TEST_DATA_DIR) + "/corpus/query_list.hex", "3278-2", "--answer", &theirs);
  ASSERT_EQ(theirs.size(), 1u);
  Load("query_list.hex");
  ASSERT_EQ(hooks.records.size(), 1u);
  std::set<int> ours, s3270;
  for (const auto &r : SplitReplies(hooks.records[0])) ours.insert(r.first);
  for (const auto &r : SplitReplies(FromHex(theirs[0]))) s3270.insert(r.first);
  EXPECT_EQ(ours, (std::set<int>{0x86, 0x87}));
  EXPECT_EQ(ours, s3270);
}

}  // namespace
}  // namespace emu3270::test
