// Copying screen text to the clipboard, pasting clipboard text to the host, the region text
// that scripts read, and the dispatch members of selection, copy, paste and the mouse.
#include "te/tecontrol/control/teselect.h"

#include <algorithm>
#include <cstring>

#include "platform/draw/gdi.h"
#include "platform/ui/sysui.h"
#include "platform/utf.h"
#include "platform/ui/window.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "util/escape.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {

constexpr size_t kLineEndingMax = 9;

// 8-bit texts of the control are Latin-1: a wide character beyond it becomes '?'.
std::string narrow(std::u16string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char16_t c : t) out += c < 256 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string widen(std::string_view t) {
  std::u16string out;
  out.reserve(t.size());
  for (char c : t) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// Reads a movable block as text up to its NUL or its end, never past it.
std::u16string blockUnits(HGLOBAL h, bool wide) {
  std::u16string out;
  SIZE_T size = GlobalSize(h);
  const auto *p = static_cast<const unsigned char *>(GlobalLock(h));
  if (!p) return out;
  if (wide) {
    for (SIZE_T i = 0; i + 1 < size; i += 2) {
      char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
      if (!u) break;
      out += u;
    }
  } else {
    for (SIZE_T i = 0; i < size && p[i]; ++i) out += static_cast<char16_t>(p[i]);
  }
  GlobalUnlock(h);
  return out;
}

// A movable zero-filled block holding the units (and a terminating NUL): one byte each, or
// two (little-endian) in wide mode. Null when it cannot be had.
HGLOBAL unitsBlock(const std::u16string &units, bool wide) {
  SIZE_T bytes = (units.size() + 1) * (wide ? 2 : 1);
  HGLOBAL h = GlobalAlloc(GHND, bytes);
  auto *p = static_cast<unsigned char *>(GlobalLock(h));
  if (!p) {
    if (h) GlobalFree(h);
    return nullptr;
  }
  for (size_t i = 0; i < units.size(); ++i) {
    if (wide) {
      p[2 * i] = static_cast<unsigned char>(units[i]);
      p[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    } else {
      p[i] = static_cast<unsigned char>(units[i]);
    }
  }
  GlobalUnlock(h);
  return h;
}

// Opens the clipboard for the life of the object.
class ClipboardLock {
 public:
  explicit ClipboardLock(HWND owner) : open_(OpenClipboard(owner)) {}
  ~ClipboardLock() {
    if (open_) CloseClipboard();
  }
  ClipboardLock(const ClipboardLock &) = delete;
  ClipboardLock &operator=(const ClipboardLock &) = delete;
  bool open() const { return open_; }

 private:
  bool open_;
};

HWND sessionWindow(CTecontrolCtrl &c) {
  TESession *s = c.Session();
  return s && s->hwnd ? s->hwnd : c.hwnd();
}

}  // namespace

TeSelection::TeSelection(CTecontrolCtrl &c) : c_(c) {}
TeSelection::~TeSelection() = default;

// The cell the screen is drawn in (the first font's cell once fitted to the window); the
// engine's own pixel conversions use the same one.
int TeSelection::CellWidth() const {
  TESession *s = c_.Session();
  if (!s) return 1;
  const TEVideo &v = s->vid;
  return std::max(1, v.cellWidth);
}

int TeSelection::CellHeight() const {
  TESession *s = c_.Session();
  if (!s) return 1;
  const TEVideo &v = s->vid;
  return std::max(1, v.cellHeight);
}

std::string TeSelection::ParseLineEnding(const std::u16string &escaped) {
  std::string bytes = ParseEscapedText(narrow(escaped).c_str(), 0);
  // The ending is kept as a NUL-terminated text of at most 9 bytes.
  size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  if (bytes.size() > kLineEndingMax) bytes.resize(kLineEndingMax);
  return bytes;
}

// ---- region text ---------------------------------------------------------------------------------

std::u16string TeSelection::RegionText(long long x0, long long y0, long long w, long long h,
                                       int options) const {
  std::u16string out;
  TESession *s = c_.Session();
  if (!s || w <= 0 || h <= 0) return out;
  const bool bytes = options & 0x20;
  const bool trim = options & 0x10;
  // Only the cells on the screen are visited; the row count still decides the line endings.
  long long firstRow = std::max(0LL, y0), endRow = std::min<long long>(s->rows, y0 + h);
  long long firstCol = std::max(0LL, x0), endCol = std::min<long long>(s->cols, x0 + w);
  for (long long r = firstRow; r < endRow; ++r) {
    size_t trimPoint = out.size();
    for (long long c = firstCol; c < endCol; ++c) {
      int col = static_cast<int>(c), row = static_cast<int>(r);
      bool blank;
      if (bytes) {
        auto b = static_cast<unsigned char>(TECellAttr(TEGetCell(s, col, row)) & 0xFF);
        out += static_cast<char16_t>(b);
        blank = b == ' ';
      } else {
        // Characters beyond the 16-bit range are kept whole in the cell's Unicode word; the
        // 16-bit reader would cut them.
        uint32_t cp = TECellUnicode(TEGetCell(s, col, row)) & TE_UNI_MASK;
        if (cp <= 0xFFFF || cp > 0x10FFFF) cp = static_cast<uint32_t>(TEGetUnicodeChar(s, col, row));
        if (!cp) continue;
        plat::appendUtf16(out, cp);
        blank = cp == ' ';
      }
      if (!blank || !trim) trimPoint = out.size();
    }
    if (h > 1) {
      out.resize(trimPoint);
      for (char b : m_copyLineEnding) out += static_cast<char16_t>(static_cast<unsigned char>(b));
    }
  }
  return out;
}

// ---- copy ----------------------------------------------------------------------------------------

int TeSelection::CopySelection(int x, int y, int w, int h) {
  CopySelectionWithOptions(x, y, w, h, 1);
  return 0;
}

void TeSelection::CopySelectionWithOptions(int x, int y, int w, int h, int options) {
  TESession *s = c_.Session();
  if (!s) return;
  long long x0, y0, W, H;
  POINT origin{0, 0};
  if ((w != 0 && h != 0) || !s->vid.selShown) {
    if (w == -1 && h == -1) {
      x0 = y0 = 0;
      W = s->cols;
      H = s->rows;
    } else {
      x0 = static_cast<long long>(x) - 1;
      y0 = static_cast<long long>(y) - 1;
      W = w;
      H = h;
      origin =
          POINT{static_cast<LONG>(std::clamp<long long>(x0 * CellWidth(), -0x7FFFFFFFLL, 0x7FFFFFFFLL)),
                static_cast<LONG>(std::clamp<long long>(y0 * CellHeight(), -0x7FFFFFFFLL, 0x7FFFFFFFLL))};
    }
  } else {
    RECT cells, pixels;
    TEGetSelectionCells(&cells, s);
    TEGetSelectionPixels(&pixels, s);
    x0 = cells.left;
    y0 = cells.top;
    W = cells.right - cells.left + 1;
    H = cells.bottom - cells.top + 1;
    origin = POINT{pixels.left, pixels.top};
  }
  // Nothing is copied for an empty region (nor for a negative size, which has no cells).
  if (W <= 0 || H <= 0) return;

  const bool bytes = options & 0x20;
  HGLOBAL text = unitsBlock(RegionText(x0, y0, W, H, options), !bytes);
  if (!text) return;
  {
    ClipboardLock clip(sessionWindow(c_));
    if (clip.open()) {
      EmptyClipboard();
      if ((options & 0x01) && SetClipboardData(bytes ? CF_OEMTEXT : CF_UNICODETEXT, text)) text = nullptr;
      if (options & 0x40) PlaceBitmap(s, W, H, origin);
    }
  }
  if (text) GlobalFree(text);
  if (c_.Session()) TESelectClear(c_.Session());
}

// Paints the screen into a memory bitmap, cuts the region out of it and puts that on the open
// clipboard as a device-independent bitmap.
void TeSelection::PlaceBitmap(TESession *s, long long w, long long h, POINT origin) {
  // The region's picture never exceeds the screen's: cells beyond it have no pixels.
  int regionW = static_cast<int>(std::min<long long>(w, s->cols)) * CellWidth();
  int regionH = static_cast<int>(std::min<long long>(h, s->rows)) * CellHeight();
  if (regionW <= 0 || regionH <= 0) return;
  HGLOBAL dib = c_.ScreenPictureBlock(origin.x, origin.y, regionW, regionH);
  if (dib && !SetClipboardData(CF_DIB, dib)) GlobalFree(dib);
}

std::u16string TeSelection::GetSelection(int x, int y, int w, int h, int) {
  TESession *s = c_.Session();
  if (!s) return {};
  long long x0, y0, W = w, H = h;
  if (w == 0 || h == 0) {
    if (!s->vid.selShown) return {};
    RECT cells;
    TEGetSelectionCells(&cells, s);
    x0 = cells.left;
    y0 = cells.top;
    W = cells.right - cells.left + 1;
    H = cells.bottom - cells.top + 1;
  } else if (w == -1 && h == -1) {
    x0 = y0 = 0;
    W = s->cols;
    H = s->rows;
  } else {
    x0 = static_cast<long long>(x) - 1;
    y0 = static_cast<long long>(y) - 1;
  }
  // 8-bit characters, no trimming; the bytes read as Latin-1 text.
  return RegionText(x0, y0, W, H, 0x21);
}

// ---- paste ---------------------------------------------------------------------------------------

int TeSelection::Paste(int) {
  std::u16string text;
  {
    ClipboardLock clip(sessionWindow(c_));
    if (!clip.open() || !IsClipboardFormatAvailable(CF_UNICODETEXT)) return 0;
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    if (!h) return 0;
    text = blockUnits(h, true);
  }
  // The clipboard is closed again before anything is sent: sending may run the message loop
  // (paced output), and a script may change the ending meanwhile.
  PasteText(text);
  return 0;
}

int TeSelection::PastePrimary() {
  std::u16string text;
  if (!plat::primarySelection(text)) return 0;
  PasteText(text);
  return 1;
}

void TeSelection::OfferPrimary() {
  TESession *s = c_.Session();
  if (!s || !s->vid.selShown) return;
  RECT cells;
  TEGetSelectionCells(&cells, s);
  if (cells.left < 0 || cells.top < 0) return;
  // The rectangle's rows, their trailing blanks dropped, joined by line feeds as X text is.
  std::u16string text = RegionText(cells.left, cells.top, cells.right - cells.left + 1, cells.bottom - cells.top + 1, 0x10);
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == u'\n') out.pop_back();
  plat::setPrimarySelection(out);
}

void TeSelection::PasteText(const std::u16string &text) {
  const std::string ending = m_pasteLineEnding;
  for (size_t i = 0; i < text.size() && c_.Session(); ++i) {
    char16_t u = text[i];
    if (u == '\r' || u == '\n') {
      if (u == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      for (char b : ending) {
        char16_t one = static_cast<unsigned char>(b);
        c_.SendWide(&one, 1, false);
      }
      continue;
    }
    // A surrogate pair is one character: its halves go to the send path together.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c_.SendWide(&text[i], 2, false);
      ++i;
      continue;
    }
    c_.SendWide(&u, 1, false);
  }
}

BOOL TeSelection::IsClipboardEmpty() {
  ClipboardLock clip(sessionWindow(c_));
  return clip.open() && IsClipboardFormatAvailable(CF_OEMTEXT) && GetClipboardData(CF_OEMTEXT) ? TRUE : FALSE;
}

std::string TeSelection::ClipboardOemText() {
  ClipboardLock clip(sessionWindow(c_));
  if (!clip.open() || !IsClipboardFormatAvailable(CF_OEMTEXT)) return {};
  HANDLE h = GetClipboardData(CF_OEMTEXT);
  return h ? narrow(blockUnits(h, false)) : std::string();
}

// ---- selection -----------------------------------------------------------------------------------

void TeSelection::SelectRegion(int x, int y, int w, int h) {
  if (TESession *s = c_.Session()) TESelectRegion(s, x, y, w, h);
}

LONG TeSelection::SelectedRow() const { return m_anchorY / CellHeight(); }
LONG TeSelection::SelectedColumn() const { return m_anchorX / CellWidth(); }

void TeSelection::ClearSelection() {
  if (TESession *s = c_.Session()) TESelectClear(s);
}

bool TeSelection::OnMenuCommand(UINT id) {
  switch (id) {
    case 7022:
      CopySelection(0, 0, 0, 0);
      return true;
    case 7023:
      Paste(0);
      return true;
    default:
      return false;
  }
}

// ---- URL formatter -------------------------------------------------------------------------------

void TeSelection::CreateFormatter() {
  TESession *s = c_.Session();
  m_formatter = s ? std::make_unique<Tecontrol_URLFormatter>(s) : nullptr;
}

void TeSelection::DestroyFormatter() { m_formatter.reset(); }

Tecontrol_URLFormatter *TeSelection::Formatter() {
  TESession *s = c_.Session();
  if (!s) return nullptr;
  if (!m_formatter || m_formatter->session() != s) CreateFormatter();
  return m_formatter.get();
}

void TeSelection::ScanUrls() {
  m_scanPending = false;
  TESession *s = c_.Session();
  Tecontrol_URLFormatter *f = Formatter();
  if (!s || !f) return;
  f->resetChanges();
  POINT first{0, 0}, end{0, 0};
  RECT changed;
  if (URLFormatter::ScanScreen(f, &first, &end) && f->changedCells(&changed))
    vidRedrawRegion(s, changed.top, changed.left, changed.bottom + 1, changed.right + 1, 0, 0);
}

// ---- dispatch ------------------------------------------------------------------------------------

HRESULT TeSelection::invoke(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  auto arg = [&](size_t i) { return i < args.size() ? static_cast<int>(args[i].asLong()) : 0; };
  if (m.kind == MemberKind::Property) {
    switch (m.id) {
      case 144:    // CopyLineEnding
      case 145: {  // PasteLineEnding
        std::string &field = m.id == 144 ? m_copyLineEnding : m_pasteLineEnding;
        if (put) {
          if (args.empty()) return DISP_E_BADPARAMCOUNT;
          field = ParseLineEnding(args[0].asText16());
        } else {
          result = Variant::fromText16(widen(field));
        }
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  if (m.kind != MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
  switch (m.id) {
    case 187:
      CopySelection(arg(0), arg(1), arg(2), arg(3));
      return S_OK;
    case 188:
      Paste(arg(0));
      return S_OK;
    case 189:
      result = Variant::fromText16(GetSelection(arg(0), arg(1), arg(2), arg(3), arg(4)));
      return S_OK;
    case 192: {  // MouseFunction
      const char16_t *text = nullptr;
      std::u16string held;
      if (args.size() > 2 && args[2].type() == VT_BSTR && args[2].get()->bstrVal) {
        held = args[2].asText16();
        text = held.c_str();
      }
      MouseFunction(args.size() > 0 ? args[0].asLong() : -1, args.size() > 1 ? args[1].asLong() : -1, text);
      return S_OK;
    }
    case 234:
      result = Variant::fromBool(IsClipboardEmpty());
      return S_OK;
    case 248:
      SelectRegion(arg(0), arg(1), arg(2), arg(3));
      return S_OK;
    case 265:
      CopySelectionWithOptions(arg(0), arg(1), arg(2), arg(3), arg(4));
      return S_OK;
    case 266:
      result = Variant::fromLong(SelectedRow());
      return S_OK;
    case 267:
      result = Variant::fromLong(SelectedColumn());
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
