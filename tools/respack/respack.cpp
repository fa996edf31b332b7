// Packs a small text description into a compiled resource file (.res) and, on request, into a
// C++ source that embeds the image and registers it as the bundle of the library or program it
// is linked into.
//
//   respack DESCRIPTION OUT.res [--cpp OUT.cpp]
//
// Description lines ("#" starts a comment; NAME is a number for an ordinal, else a text):
//   string ID "text"               strings, grouped 16 to a string-table block
//   rcdata NAME "text"             raw bytes
//   menu NAME                      a menu template: items until "end"
//     item ID "text" [grayed] [checked]  |  separator  |  popup "text" ... end
//   bitmap NAME | icon NAME | cursor NAME HOTX HOTY
//     colour C RRGGBB              one character per colour; in icons and cursors "." is clear
//     row "...."                   pixel rows from the top, all of one width
//   end
// Texts take \n, \t, \" and \\ escapes and are stored as UTF-16.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/res.h"
#include "platform/utf.h"

namespace {

using plat::res::Entry;
using plat::res::Id;

// Not a std::exception, so main catches it separately from what std::stoul and std::stoi throw on
// a word that is no number.
struct Error {
  std::string what;
};

[[noreturn]] void fail(int line, const std::string &why) { throw Error{"line " + std::to_string(line) + ": " + why}; }

// Splits a line into words and quoted texts.
std::vector<std::string> words(const std::string &line, int n) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    // A "#" counts only where a word would begin: a#b stays one word, and inside quotes it is
    // plain text. For the same reason it cannot be a colour's character.
    if (line[i] == '#') break;
    if (line[i] == '"') {
      // The opening quote is kept as a marker, so isText can tell the text "end" from the keyword
      // end; textOf takes it off again. An empty text is thus a word of one character, never an
      // empty word.
      std::string t = "\"";
      ++i;
      for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          char c = line[++i];
          // After a backslash, n and t become newline and tab; another character stands for
          // itself, which covers \" and \\.
          t += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
          t += line[i];
        }
      }
      if (i >= line.size()) fail(n, "text without its closing quote");
      ++i;
      out.push_back(t);
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool isText(const std::string &w) { return !w.empty() && w[0] == '"'; }
std::string textOf(const std::string &w) { return w.substr(1); }

// Digits up to 65535 make an ordinal: 007 is 7. 70000 becomes a text name, and so does a quoted
// "12", whose kept quote is no digit. Only the text branch clears the ordinal flag, so this relies
// on a fresh Id being an ordinal.
Id idOf(const std::string &w) {
  Id id;
  if (!w.empty() && w.find_first_not_of("0123456789") == std::string::npos && std::stoul(w) <= 0xFFFF) {
    id.ord = static_cast<WORD>(std::stoul(w));
    return id;
  }
  id.ordinal = false;
  id.text = plat::utf8ToUtf16(isText(w) ? textOf(w) : w);
  return id;
}

Id ord(WORD n) {
  Id id;
  id.ord = n;
  return id;
}

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12. put32 builds on it,
// low half first.
void put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, static_cast<uint16_t>(x));
  put16(v, static_cast<uint16_t>(x >> 16));
}
// Ends the text with a zero unit, as menu templates need; string tables store a length instead, so
// finishStrings does not use this.
void putText(std::vector<uint8_t> &v, const std::string &s) {
  for (char16_t c : plat::utf8ToUtf16(s)) put16(v, c);
  put16(v, 0);
}

struct Picture {
  std::map<char, uint32_t> colours;
  std::vector<std::string> rows;
  // The first row speaks for all: run refuses a row of another length, which lets dib index each
  // row up to this width.
  int width() const { return rows.empty() ? 0 : static_cast<int>(rows[0].size()); }
  int height() const { return static_cast<int>(rows.size()); }
};

// A 32-bit device-independent bitmap, bottom-up; with `mask` the height is doubled and the AND
// mask (1 for a clear pixel) follows the colour rows.
std::vector<uint8_t> dib(const Picture &p, bool mask, int line) {
  int w = p.width(), h = p.height();
  if (w <= 0 || h <= 0) fail(line, "a picture needs rows");
  std::vector<uint8_t> v;
  // The 40-byte BITMAPINFOHEADER: its own size, width, height, one plane, 32 bits per pixel, then
  // six zero fields, the first of which means uncompressed.
  put32(v, 40);
  put32(v, static_cast<uint32_t>(w));
  // A 16 x 16 icon states a height of 32: 16 colour rows and 16 mask rows.
  put32(v, static_cast<uint32_t>(mask ? 2 * h : h));
  put16(v, 1);
  put16(v, 32);
  for (int i = 0; i < 6; ++i) put32(v, 0);
  // A positive height means the last row is stored first. Rows of 4-byte pixels need no padding.
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      char c = p.rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
      uint32_t rgb = 0;
      // In icons and cursors "." needs no colour and is written as black, even if one was given.
      // In a bitmap it is an ordinary character that must have its colour.
      if (!(mask && c == '.')) {
        auto it = p.colours.find(c);
        if (it == p.colours.end()) fail(line, std::string("no colour for '") + c + "'");
        rgb = it->second;
      }
      v.push_back(static_cast<uint8_t>(rgb));        // blue
      v.push_back(static_cast<uint8_t>(rgb >> 8));   // green
      v.push_back(static_cast<uint8_t>(rgb >> 16));  // red
      // Stays zero for opaque pixels too; which pixels are clear is told by the mask alone.
      v.push_back(0);
    }
  if (mask) {
    // One bit per pixel, each row padded to a multiple of 4 bytes: width 16 takes 4 bytes, width
    // 33 takes 8.
    size_t stride = ((static_cast<size_t>(w) + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
      std::vector<uint8_t> row(stride, 0);
      for (int x = 0; x < w; ++x)
        if (p.rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '.')
          row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      v.insert(v.end(), row.begin(), row.end());
    }
  }
  return v;
}

struct Packer {
  std::vector<Entry> entries;
  // Kept apart from entries until the whole description is read, since strings of one block may
  // stand anywhere in it.
  std::map<WORD, std::vector<std::string>> strings;  // block id -> 16 strings
  // Icons and cursors draw their image numbers from this one counter.
  WORD nextImage = 1;

  void add(Id type, Id name, std::vector<uint8_t> data) {
    Entry e;
    e.type = std::move(type);
    e.name = std::move(name);
    e.language = 0x409;
    e.data = std::move(data);
    entries.push_back(std::move(e));
  }

  // Makes two entries: the image under a generated number, and a group of one image under the
  // description's name. The group holds that number, which is how a lookup by name reaches the
  // pixels.
  void iconOrCursor(const Id &name, const Picture &p, bool cursor, int hx, int hy, int line) {
    std::vector<uint8_t> img;
    // The hot spot goes in front of a cursor's bitmap and counts towards the size stated in the
    // group.
    if (cursor) {
      put16(img, static_cast<uint16_t>(hx));
      put16(img, static_cast<uint16_t>(hy));
    }
    std::vector<uint8_t> d = dib(p, true, line);
    img.insert(img.end(), d.begin(), d.end());
    WORD id = nextImage++;
    std::vector<uint8_t> group;
    put16(group, 0);
    put16(group, cursor ? 2 : 1);
    put16(group, 1);
    // The two directory forms differ: a cursor has 16-bit sizes with the doubled height (32 x 32
    // gives 32 and 64), an icon has single bytes with the plain height, where 256 becomes 0, the
    // format's way to say 256.
    if (cursor) {
      put16(group, static_cast<uint16_t>(p.width()));
      put16(group, static_cast<uint16_t>(2 * p.height()));
    } else {
      group.push_back(static_cast<uint8_t>(p.width()));
      group.push_back(static_cast<uint8_t>(p.height()));
      group.push_back(0);
      group.push_back(0);
    }
    put16(group, 1);
    put16(group, 32);
    // Has to be taken before img is moved away into its entry below.
    put32(group, static_cast<uint32_t>(img.size()));
    put16(group, id);
    add(ord(cursor ? RT_CURSOR : RT_ICON), ord(id), std::move(img));
    add(ord(cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON), name, std::move(group));
  }

  // Writes each block as 16 counted strings without terminators. An unset slot still gets its zero
  // length, because a reader finds a string by stepping over those before it. Call it once, after
  // the last line: the map is not emptied, so a second call would add the blocks again.
  void finishStrings() {
    for (auto &[block, texts] : strings) {
      std::vector<uint8_t> d;
      for (auto &t : texts) {
        std::u16string w = plat::utf8ToUtf16(t);
        put16(d, static_cast<uint16_t>(w.size()));
        for (char16_t c : w) put16(d, c);
      }
      add(ord(RT_STRING), ord(block), std::move(d));
    }
  }
};

// Menus and pictures read their inner lines from the same stream, so those loops advance n as well
// to keep the line numbers in messages right.
void run(std::istream &in, Packer &pk) {
  std::string raw;
  int n = 0;
  while (std::getline(in, raw)) {
    ++n;
    auto w = words(raw, n);
    if (w.empty()) continue;
    const std::string &kind = w[0];
    if (kind == "string") {
      if (w.size() != 3 || !isText(w[2])) fail(n, "string ID \"text\"");
      unsigned long id = std::stoul(w[1]);
      if (id > 0xFFFF) fail(n, "string id above 65535");
      // ID 40 goes to block 3, slot 8. Blocks count from 1, and the highest ID, 65535, gives block
      // 4096.
      auto &block = pk.strings[static_cast<WORD>(id / 16 + 1)];
      // Changes nothing in a block that already has its 16 slots, so earlier strings stay. A
      // repeated ID replaces the former text.
      block.resize(16);
      block[id % 16] = textOf(w[2]);
    } else if (kind == "rcdata") {
      if (w.size() != 3 || !isText(w[2])) fail(n, "rcdata NAME \"text\"");
      std::string t = textOf(w[2]);
      // The bytes as they stand after escapes, neither turned into UTF-16 nor ended with a zero.
      pk.add(ord(RT_RCDATA), idOf(w[1]), std::vector<uint8_t>(t.begin(), t.end()));
    } else if (kind == "menu") {
      if (w.size() != 2) fail(n, "menu NAME");
      std::vector<uint8_t> d;
      // The menu template's header: version 0 and no extra header bytes.
      put16(d, 0);
      put16(d, 0);
      // Items are gathered per level; the last item of a level carries the end flag.
      struct Item {
        uint16_t flags;
        uint16_t id;
        std::string text;
        bool popup;
        std::vector<Item> kids;
      };
      // One list per open level, stack[0] being the menu itself; popups holds the headings of the
      // open pop-ups. It is always one shorter than stack, so an "end" at size 1 closes the menu
      // and any other finds a heading to close.
      std::vector<std::vector<Item>> stack(1);
      std::vector<Item> popups;
      for (;;) {
        if (!std::getline(in, raw)) fail(n, "menu without its end");
        ++n;
        auto m = words(raw, n);
        if (m.empty()) continue;
        if (m[0] == "end") {
          if (stack.size() == 1) break;
          // The finished level becomes the heading's kids and joins the level above. Nothing was
          // added there while the pop-up was open, so it keeps its place in the order.
          Item p = popups.back();
          popups.pop_back();
          p.kids = stack.back();
          stack.pop_back();
          stack.back().push_back(p);
        } else if (m[0] == "item") {
          if (m.size() < 3 || !isText(m[2])) fail(n, "item ID \"text\"");
          uint16_t flags = 0;
          // The values are MF_GRAYED and MF_CHECKED; both together give 9. Other words add
          // nothing.
          for (size_t i = 3; i < m.size(); ++i) flags |= m[i] == "grayed" ? 1 : m[i] == "checked" ? 8 : 0;
          stack.back().push_back({flags, static_cast<uint16_t>(std::stoul(m[1])), textOf(m[2]), false, {}});
        } else if (m[0] == "separator") {
          // A separator is an item with no flags, no id and an empty text.
          stack.back().push_back({0, 0, "", false, {}});
        } else if (m[0] == "popup") {
          if (m.size() != 2 || !isText(m[1])) fail(n, "popup \"text\"");
          popups.push_back({0x10, 0, textOf(m[1]), true, {}});
          stack.emplace_back();
        } else {
          fail(n, "unknown menu line '" + m[0] + "'");
        }
      }
      std::function<void(const std::vector<Item> &)> emit = [&](const std::vector<Item> &level) {
        for (size_t i = 0; i < level.size(); ++i) {
          const Item &it = level[i];
          // The template has no item counts; 0x80 (MF_END) tells a reader that the level stops
          // here. A pop-up that comes last gets 0x90.
          put16(d, static_cast<uint16_t>(it.flags | (i + 1 == level.size() ? 0x80 : 0)));
          // A pop-up has no id field: its text follows the flags directly, and its own items come
          // right after the text.
          if (!it.popup) put16(d, it.id);
          putText(d, it.text);
          if (it.popup) emit(it.kids);
        }
      };
      if (stack[0].empty()) fail(n, "an empty menu");
      emit(stack[0]);
      pk.add(ord(RT_MENU), idOf(w[1]), std::move(d));
    } else if (kind == "bitmap" || kind == "icon" || kind == "cursor") {
      bool cursor = kind == "cursor";
      if (w.size() != (cursor ? 4u : 2u)) fail(n, cursor ? "cursor NAME HOTX HOTY" : kind + " NAME");
      Picture p;
      // Errors found after the closing "end", such as a missing colour, are reported at the line
      // that opens the picture.
      int start = n;
      for (;;) {
        if (!std::getline(in, raw)) fail(start, "picture without its end");
        ++n;
        auto m = words(raw, n);
        if (m.empty()) continue;
        if (m[0] == "end") break;
        if (m[0] == "colour" && m.size() == 3 && m[1].size() == 1 && m[2].size() == 6) {
          // FF8000 becomes 0xFF8000, blue in the low byte as dib expects. Colours are looked up
          // only after "end", so they may follow the rows that use them.
          p.colours[m[1][0]] = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
        } else if (m[0] == "row" && m.size() == 2 && isText(m[1])) {
          std::string r = textOf(m[1]);
          if (!p.rows.empty() && r.size() != p.rows[0].size()) fail(n, "rows of different widths");
          p.rows.push_back(r);
        } else {
          fail(n, "expected colour, row or end");
        }
      }
      if (kind == "bitmap")
        pk.add(ord(RT_BITMAP), idOf(w[1]), dib(p, false, start));
      else
        pk.iconOrCursor(idOf(w[1]), p, cursor, cursor ? std::stoi(w[2]) : 0, cursor ? std::stoi(w[3]) : 0, start);
    } else {
      fail(n, "unknown line '" + kind + "'");
    }
  }
  pk.finishStrings();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && !(argc == 5 && strcmp(argv[3], "--cpp") == 0)) {
    std::cerr << "usage: respack DESCRIPTION OUT.res [--cpp OUT.cpp]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "respack: cannot read " << argv[1] << "\n";
    return 1;
  }
  Packer pk;
  try {
    // Outputs are opened only after the whole description has been read, so a mistake in it leaves
    // earlier files as they were.
    run(in, pk);
  } catch (const Error &e) {
    std::cerr << "respack: " << argv[1] << ": " << e.what << "\n";
    return 1;
  } catch (const std::exception &e) {
    std::cerr << "respack: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  std::vector<uint8_t> image = plat::res::write(pk.entries);
  std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char *>(image.data()),
                                                 static_cast<std::streamsize>(image.size()));
  if (argc == 5) {
    std::ofstream cpp(argv[4]);
    cpp << "// Made by respack from " << argv[1] << ".\n#include \"platform/ui/res.h\"\n\nnamespace {\n"
        << "// The bundle's own section lets the forms runtime read it from the file as data.\n"
        << "alignas(4) __attribute__((section(\"zelres\"), used)) const unsigned char kBundle[] = {";
    // The cast makes the stream print a number; an unsigned char would come out as a raw
    // character.
    for (size_t i = 0; i < image.size(); ++i) cpp << (i % 16 ? " " : "\n    ") << static_cast<int>(image[i]) << ",";
    // The anchor's name comes from the description's: "wctl32.resdesc" gives zelResourceBundle_wctl32.
    std::string stem = argv[1];
    // The directory has to go first: in "../a.resdesc" the first dot belongs to the path, and
    // cutting there would leave nothing.
    if (size_t slash = stem.find_last_of('/'); slash != std::string::npos) stem.erase(0, slash + 1);
    if (size_t dot = stem.find('.'); dot != std::string::npos) stem.erase(dot);
    // The stem becomes part of a C identifier, so "my-app" turns into my_app.
    for (char &c : stem)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    cpp << "\n};\n// The bundle belongs to the module this source is linked into.\n"
        << "struct Register {\n  Register() { plat::res::registerBundle(plat::res::moduleOf(kBundle), kBundle, "
           "sizeof kBundle); }\n} g_register;\n}  // namespace\n"
        << "// A program that takes the library's code from an archive links this source only when\n"
        << "// something names it: the library's entry calls this function, so its pictures come along.\n"
        << "extern \"C\" void zelResourceBundle_" << stem << "() {}\n";
  }
  return 0;
}
