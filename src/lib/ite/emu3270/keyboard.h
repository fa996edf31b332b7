// The 3278 keyboard of the 3270 engine: a key code becomes a short byte sequence, the key map
// turns sequences (and plain characters) into key-function entries, and each entry runs its
// function against the presentation space. Attention keys send an inbound record and lock the
// keyboard; keys typed meanwhile wait in the type-ahead ring and the key-entry queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ite/emu3270/datastream.h"

namespace emu3270 {

// Function classes of the key-function table.
enum KeyFunction : int {
  kFnNull = 0, kFnReset = 2, kFnMakeShift = 5, kFnBreakShift = 6, kFnMakeAlt = 7, kFnBreakAlt = 8,
  kFnMakeCtrl = 9, kFnCapsLock = 10, kFnMonocase = 11, kFnDvcnl = 12, kFnCharacter = 13, kFnSpace = 16,
  kFnDup = 17, kFnFieldMark = 18, kFnAttention = 19, kFnAttn = 20, kFnTest = 22, kFnEraseInput = 23,
  kFnEraseEof = 24, kFnDelete = 25, kFnInsert = 26, kFnTab = 27, kFnBackTab = 28, kFnNewLine = 29,
  kFnHome = 30, kFnUp = 31, kFnDown = 32, kFnRight = 33, kFnLeft = 34, kFnLeft2 = 35, kFnRight2 = 36,
  kFnBackspaceErase = 46,
};

struct KeyEntry {
  int function = kFnNull;
  uint8_t argument = 0;
  const char *name = nullptr;
};

constexpr int kKeyEntryCount = 195 + 128;  // the named functions, then Windows-1252 0x80-0xFF
const KeyEntry &KeyFunctionEntry(int index);
// The entry index of a named key function (case ignored), or -1.
int FindKeyFunction(const std::string &name);

// The key-map language: a header, then `name = 'sequence' | 'sequence';` definitions.
class CKeyMapParser {
 public:
  explicit CKeyMapParser(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // Parses the whole map into `tree` (node 0 the root). False on the first error; the bindings
  // made before it stay in the tree and Error() says what stopped the parse.
  bool Parse(std::vector<KeyNode> &tree);
  const std::string &Error() const { return error_; }

 private:
  enum Kind { Plain, Escape, Control, End, Other };
  struct Token {
    Kind kind;
    uint8_t value;
  };
  int Peek(size_t ahead = 0) const;
  Token NextToken();
  void SkipSpace();
  bool ReadName(std::string &out);
  bool ReadSequence(std::vector<uint8_t> &out);
  bool Bind(std::vector<KeyNode> &tree, const std::vector<uint8_t> &seq, int entry);
  bool Fail(const std::string &why);

  std::vector<std::string> lines_;
  std::string text_;
  size_t pos_ = 0;
  std::string error_;
};

// The fifteen lines of the built-in "generic" map.
std::vector<std::string> GetDefaultKeyMap();

// Parses the map once per engine and remembers the SPACE entry. An empty `lines` takes the
// built-in map.
bool InitKeyMap(Host3270 &h, const std::vector<std::string> &lines = {});

// The key road: see the keyboard description at the top.
void QueueOrProcessKey(Host3270 &h, int keyCode);
void DrainTypeAhead(Host3270 &h);
void EngineKeyCode(Host3270 &h, int keyCode);
void ProcessLocalKey(Host3270 &h, int keyCode);
void MatchKeySequence(Host3270 &h, const uint8_t *bytes, size_t count);
bool DispatchKeyEntries(Host3270 &h);
int AcceptKeyStroke(Host3270 &h, int entry);
int TypeAheadCount(const Host3270 &h);

// Field operations the keyboard and the control use.
void TabForward(Host3270 &h);
void TabBackward(Host3270 &h);
void HomeCursor(Host3270 &h);
bool IsProtected(const Host3270 &h, int address);

}  // namespace emu3270
