// The on-screen keyboard's model: the keyboard file (named keyboards, each rows of keys, with
// settings for spacing, margins, key heights, fonts and colours), the user key table that
// overrides single keys, the layout that turns a keyboard into key rectangles for a window size,
// and the escape conversion of the text a key sends. Nothing here needs a window.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ZelKeyboardModel;

// The settings that keyboards and keys take from the lines read before them.
struct ZelKeyboardSettings {
  float spacing = 0, margin = 0, fontSize = 20, shiftFontSize = 10, keyHeight = 1;
  int32_t keyboardHeight = 0, keyboardWidth = 0, orientation = 0, layout = 0;
  int32_t labelPosition = 9, shiftLabelPosition = 9, lineJustification = 0;
  std::string defaultShiftId;
  // Colours 0xRRGGBBAA.
  uint32_t bgColor = 0xC6C6C6FF, keyBgColor = 0xFFFFFFFF, keyFgColor = 0x000000FF, selKeyBgColor = 0x555555FF,
           selKeyFgColor = 0x000000FF;
  uint32_t defaults[5] = {0xC6C6C6FF, 0xFFFFFFFF, 0x000000FF, 0x555555FF, 0x000000FF};
};

struct ZelKeyboardKey {
  float spacing = 0, margin = 0, fontSize = 20, shiftFontSize = 10, keyHeight = 1;
  int32_t labelPosition = 9, shiftLabelPosition = 9, lineJustification = 0;
  std::unique_ptr<ZelKeyboardKey> remapping;
  ZelKeyboardModel *keyboard = nullptr;
  std::string shiftId;
  uint16_t keyChar = 0;
  std::string keyString, label, shiftLabel, shiftTo;
  int32_t shiftKind = 0;
  float size = 1;
  bool blank = false, ctrlKey = false, printScreen = false, scanBarcode = false, hideKey = false, capsKey = false,
       remapped = false;
  float x = 0, y = 0, width = 0, height = 0;
  void *button = nullptr;  // the window that shows the key
  uint32_t bgColor = 0, fgColor = 0, selBgColor = 0, selFgColor = 0;
  int32_t labelMaxWidth = 0, labelVerticalOffset = 0;

  ZelKeyboardKey() = default;
  // A copy without the copy's window and with its own copy of any remapping.
  ZelKeyboardKey(const ZelKeyboardKey &o);
  ZelKeyboardKey &operator=(const ZelKeyboardKey &) = delete;

  // The key whose label and text this key shows and sends: the last of its remapping chain.
  const ZelKeyboardKey &shown() const;
  // The character the table and the script see: keyChar, or the one byte of a one-byte keyString.
  int character() const;
};

class ZelKeyboardModel {
 public:
  std::string name;
  ZelKeyboardSettings settings;
  bool autoHeight = false;
  float lastWidth = -1, lastHeight = -1;
  std::vector<std::vector<std::unique_ptr<ZelKeyboardKey>>> rows;

  // Places the keys for a window of W x H pixels; false when the size is the one of the last
  // layout or no row has keys.
  bool layout(float width, float height);
};

// The user key table: key definitions by 16-bit character code.
class ZelUserKeyTable {
 public:
  // Reads the table's text (the "[user...]" section); false when it has no user section.
  bool parse(const std::string &text);
  const std::string *find(int code) const;
  bool empty() const { return entries_.empty(); }

 private:
  std::map<uint16_t, std::string> entries_;
};

// The process's table: read once from the file that the setting names (see osk_window.h), none
// when the setting is empty or the file has no user section.
const ZelUserKeyTable *ZelUserKeyTableLoad(const std::string &path);
void ZelUserKeyTableForget();  // tests: read the table again next time

class ZelKeyboardFile {
 public:
  std::vector<std::unique_ptr<ZelKeyboardModel>> keyboards;

  ZelKeyboardFile() = default;
  // Reads the file and applies the table (none: every key sends its own text).
  ZelKeyboardFile(const std::string &fileName, const ZelUserKeyTable *table);
  // 0, or -1 when the file cannot be opened.
  int parseFile(const std::string &fileName);
  // The same over the file's text.
  void parseText(const std::string &text);
  void applyUserTable(const ZelUserKeyTable *table);
  // The first keyboard of exactly that name (null: none).
  ZelKeyboardModel *find(const char *name) const;

 private:
  void line(const std::string &l);
  void setting(const std::string &text);
  void row(const std::string &text);
  ZelKeyboardSettings current_;
};

// Parses a key definition (the text inside the brackets) onto a key.
void ZelKeyboardDefine(ZelKeyboardKey &key, const std::string &definition, const ZelKeyboardModel *keyboard);
// The value of a colour setting: "#RRGGBB" is opaque, more digits are the number as written;
// anything else leaves `colour` as it is.
bool ZelKeyboardColour(const std::string &value, uint32_t &colour);
// The text that a key sends, with its escapes converted (\b \e \n \r \t, \ooo, \xHHHH).
std::string KeyboardUnescape(const std::string &text);
