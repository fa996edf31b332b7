// A test packer of compiled resource files: string blocks, menus, raw data, dialog templates,
// the forms' object data ("ZELOBJDLGDATA", version 129) and tab-dialog templates
// ("ZELTABDIALOG", version 128), written through the platform's own image writer.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/res.h"
#include "platform/utf.h"

namespace formstest {

// Builds a compiled resource image in memory from chained calls and can save it to a file. The
// typed builders serialise their arguments into a byte buffer, low byte first and with text as
// UTF-16, and pass it to raw(), which queues an entry. Strings take another path: they wait in a
// map by id, because sixteen neighbours share one entry, and image() groups them only when the
// output is wanted. image() then gives the queued entries and the string blocks to
// plat::res::write, and write() stores that result on disk.
class ResPacker {
 public:
  using Bytes = std::vector<uint8_t>;

  static void put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  // Low word first, so 0x00010081 becomes the bytes 81 00 01 00.
  static void put32(Bytes &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
  }
  // The closing zero is always written, so an empty text still takes two bytes.
  static void putText(Bytes &b, const std::string &s) {
    for (char16_t c : plat::utf8ToUtf16(s)) put16(b, c);
    put16(b, 0);
  }
  // Pads relative to the start of the buffer, so the buffer has to begin where the resource's data
  // begins. Five bytes grow to eight; eight stay eight.
  static void align4(Bytes &b) {
    while (b.size() % 4) b.push_back(0);
  }

  // Any entry; a name or type of digits is an ordinal.
  ResPacker &raw(const std::string &type, const std::string &name, const Bytes &data) {
    plat::res::Entry e;
    e.type = id(type);
    e.name = id(name);
    e.language = 0x409;
    e.data = data;
    entries_.push_back(std::move(e));
    return *this;
  }
  ResPacker &rcdata(const std::string &name, const std::string &bytes) {
    return raw("10", name, Bytes(bytes.begin(), bytes.end()));
  }
  // Strings are gathered into their blocks (16 a block, block id / 16 + 1) by write().
  ResPacker &string(unsigned id, const std::string &text) {
    // A second text for the same id replaces the first.
    strings_[id] = text;
    return *this;
  }
  // A one-level menu of (id, text) items.
  ResPacker &menu(const std::string &name, const std::vector<std::pair<unsigned, std::string>> &items) {
    Bytes d;
    put16(d, 0);
    put16(d, 0);
    for (size_t i = 0; i < items.size(); ++i) {
      // 0x80 marks the last item, which is how a reader knows where the menu ends, since no item
      // count is stored. With three items the flags are 0, 0 and 0x80.
      put16(d, i + 1 == items.size() ? 0x80 : 0);
      put16(d, items[i].first);
      putText(d, items[i].second);
    }
    return raw("4", name, d);
  }
  struct DialogItem {
    std::string cls;  // "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX" or any class name
    std::string text;
    unsigned id;
    uint32_t style;
    int x, y, cx, cy;
  };
  // A plain dialog template (DLGTEMPLATE with DS_SETFONT, 8-point "MS Shell Dlg").
  ResPacker &dialog(unsigned id, const std::string &caption, int cx, int cy, const std::vector<DialogItem> &items,
                    uint32_t style = 0x80C800C0) {
    Bytes d;
    // The flag is forced on whatever style the caller gives, because the point size and face name
    // are always written after the caption and a reader looks for them only when it is set.
    put32(d, style | 0x40);  // DS_SETFONT
    put32(d, 0);
    put16(d, items.size());
    put16(d, 0);
    put16(d, 0);
    put16(d, cx);
    put16(d, cy);
    put16(d, 0);  // no menu
    put16(d, 0);  // default class
    putText(d, caption);
    put16(d, 8);
    putText(d, "MS Shell Dlg");
    static const std::map<std::string, unsigned> atoms{
        {"BUTTON", 0x80}, {"EDIT", 0x81}, {"STATIC", 0x82}, {"LISTBOX", 0x83}, {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
    for (const DialogItem &it : items) {
      // Each item header must start on a four-byte boundary, while the texts before it can end on
      // any even offset. Padding comes before an item, so the last one gets none after it.
      align4(d);
      put32(d, it.style);
      put32(d, 0);
      put16(d, it.x);
      put16(d, it.y);
      put16(d, it.cx);
      put16(d, it.cy);
      put16(d, it.id);
      auto a = atoms.find(it.cls);
      // A predefined class is stored as 0xFFFF and its atom, any other as text. The lookup is by
      // exact spelling: "EDIT" gives 0xFFFF 0x81, while "Edit" is written out as a name.
      if (a != atoms.end()) {
        put16(d, 0xFFFF);
        put16(d, a->second);
      } else {
        putText(d, it.cls);
      }
      putText(d, it.text);
      // Zero bytes of creation data follow the item's text.
      put16(d, 0);
    }
    return raw("5", std::to_string(id), d);
  }
  // The text flag chooses which of value and number objectData() writes; the other is ignored.
  struct ObjProp {
    std::string name;
    bool text;
    int32_t number;
    std::string value;
  };
  struct ObjControl {
    unsigned id;
    std::string cls, name;
    std::vector<ObjProp> props;
  };
  ResPacker &objectData(unsigned formId, unsigned formControlId, const std::string &formName,
                        const std::vector<ObjControl> &controls) {
    Bytes d;
    put16(d, 129);
    put16(d, 0xFFFF);
    put16(d, controls.size());
    put16(d, formControlId);
    putText(d, formName);
    for (const ObjControl &c : controls) {
      put16(d, c.id);
      putText(d, c.cls);
      putText(d, c.name);
      put16(d, c.props.size());
      for (const ObjProp &p : c.props) {
        // The kind goes before the name and value, so a reader knows whether a zero-ended text or
        // four bytes follow.
        put16(d, p.text ? 1 : 0);
        putText(d, p.name);
        if (p.text) putText(d, p.value);
        else put32(d, static_cast<uint32_t>(p.number));
      }
    }
    return raw("ZELOBJDLGDATA", std::to_string(formId), d);
  }
  ResPacker &tabDialog(unsigned formId, const std::string &title, unsigned defaultPage, bool wizard,
                       const std::vector<std::pair<unsigned, std::string>> &pages) {
    Bytes d;
    put16(d, 128);
    put16(d, 0xFFFF);
    put16(d, pages.size());
    put16(d, defaultPage);
    put16(d, wizard ? 1 : 0);
    putText(d, title);
    for (auto &p : pages) {
      put16(d, p.first);
      put16(d, 0);
      putText(d, p.second);
    }
    return raw("ZELTABDIALOG", std::to_string(formId), d);
  }

  // Works on a copy of the queued entries, so it can be called repeatedly and more can be added in
  // between.
  Bytes image() const {
    std::vector<plat::res::Entry> all = entries_;
    std::map<unsigned, Bytes> blocks;
    std::map<unsigned, std::map<unsigned, std::string>> byBlock;
    // Id 17 lands in block 2 at place 1, id 15 in block 1 at place 15.
    for (auto &[id, text] : strings_) byBlock[id / 16 + 1][id % 16] = text;
    for (auto &[block, strs] : byBlock) {
      Bytes d;
      // All sixteen places are written, since a string is found by walking over those before it.
      // An absent one is a bare zero length, and the texts carry a length in front instead of a
      // closing zero.
      for (unsigned i = 0; i < 16; ++i) {
        auto it = strs.find(i);
        std::u16string w = it == strs.end() ? std::u16string() : plat::utf8ToUtf16(it->second);
        put16(d, w.size());
        for (char16_t c : w) put16(d, c);
      }
      plat::res::Entry e;
      e.type = id("6");
      e.name = id(std::to_string(block));
      e.data = d;
      all.push_back(std::move(e));
    }
    return plat::res::write(all);
  }
  void write(const std::string &path) const {
    Bytes b = image();
    // The stream is a temporary that closes at the end of this statement, so the file can be
    // opened as soon as write() returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }

 private:
  // Digits alone make an ordinal cut to 16 bits, anything else a name: "12" is ordinal 12, "dial1"
  // and the empty string are texts.
  static plat::res::Id id(const std::string &s) {
    plat::res::Id i;
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) {
      i.ord = static_cast<WORD>(std::stoul(s));
      return i;
    }
    i.ordinal = false;
    i.text = plat::utf8ToUtf16(s);
    return i;
  }
  std::vector<plat::res::Entry> entries_;
  std::map<unsigned, std::string> strings_;
};

}  // namespace formstest
