// Window surfaces, the recording backend and PNG output.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/draw/objects.h"

namespace plat {

void DrawRecorder::add(const DrawOp &op) {
  std::lock_guard<std::mutex> g(lock_);
  ops_.push_back(op);
}
// Returns a copy made under the lock, so the caller can walk it while other threads go on adding.
std::vector<DrawOp> DrawRecorder::ops() const {
  std::lock_guard<std::mutex> g(lock_);
  return ops_;
}
std::vector<DrawOp> DrawRecorder::textRuns() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<DrawOp> out;
  for (const DrawOp &op : ops_)
    if (op.kind == DrawOp::Text) out.push_back(op);
  return out;
}
void DrawRecorder::clear() {
  std::lock_guard<std::mutex> g(lock_);
  ops_.clear();
}

Surface::Surface(int width, int height) : pixmap_(std::make_shared<Pixmap>()) { resize(width, height); }
// takeSpareDC empties the slot as it reads it, so a kept context is deleted once, and pixmap_
// still exists while this body runs.
Surface::~Surface() {
  if (HDC kept = takeSpareDC()) {
    if (draw::DcObj *dc = draw::asDc(kept)) dc->spare = false;
    DeleteDC(kept);
  }
}

void Surface::resize(int width, int height) {
  // A refused size becomes 0 x 0, which leaves no rows to copy and makes both calls at the end do
  // nothing.
  if (!draw::validBitmapSize(width, height)) width = height = 0;
  Pixmap &p = *pixmap_;
  if (p.width == width && p.height == height) return;
  // Keep what overlaps, so a resize repaints only the new parts.
  Pixmap old = p;
  p.resize(width, height, 0xFFFFFF);
  // Copied row by row because the row stride is the width: going from 100 to 80 pixels wide, row 1
  // moves from word 100 to word 80.
  for (int y = 0; y < std::min(old.height, height); ++y)
    std::memcpy(p.row(y), old.row(y), sizeof(uint32_t) * static_cast<size_t>(std::min(old.width, width)));
  invalidate(nullptr);
  addDamage(RECT{0, 0, width, height});
}

// Clips to the surface first, so a rectangle wholly outside neither grows the damage nor advances
// the shared counter.
void Surface::addDamage(const RECT &rect) {
  RECT r = draw::intersect(rect, RECT{0, 0, width(), height()});
  if (draw::empty(r)) return;
  damageGen_.fetch_add(1, std::memory_order_relaxed);
  if (draw::empty(damage_))
    damage_ = r;
  else
    UnionRect(&damage_, &damage_, &r);
}

bool Surface::takeDamage(RECT *out) {
  const bool any = !draw::empty(damage_);
  if (out) *out = any ? damage_ : RECT{};
  damage_ = RECT{};
  return any;
}

// Does nothing for a hidden caret, so callers run it before a change that hides or moves the caret
// and after one that shows or moves it.
void Surface::damageCaret() {
  if (caretVisible())
    addDamage(RECT{caret_.x, caret_.y, caret_.x + std::max(1, caret_.width), caret_.y + caret_.height});
}

void Surface::invalidate(const RECT *rect) {
  RECT all{0, 0, width(), height()};
  RECT r = rect ? draw::intersect(*rect, all) : all;
  if (draw::empty(r)) return;
  // While dirty_ is false update_ may hold an old rectangle, so it is replaced here, not joined.
  if (!dirty_) {
    update_ = r;
    dirty_ = true;
  } else {
    UnionRect(&update_, &update_, &r);
  }
}

void Surface::validate(const RECT *rect) {
  if (!rect) {
    dirty_ = false;
    update_ = RECT{};
    return;
  }
  if (!dirty_) return;
  // The remainder must be one rectangle: {0,0,100,100} less {0,0,100,40} leaves {0,40,100,100},
  // but less {0,0,50,40} it stays whole.
  RECT rest{};
  SubtractRect(&rest, &update_, rect);
  update_ = rest;
  dirty_ = !draw::empty(update_);
}

bool Surface::updateRect(RECT *out) const {
  if (out) *out = dirty_ ? update_ : RECT{};
  return dirty_;
}

void Surface::scroll(int dx, int dy, const RECT *scrollRect, const RECT *clip, bool invalidateUncovered,
                     RECT *uncovered) {
  HDC dc = surfaceDC(*this);
  RECT unc{};
  ScrollDC(dc, dx, dy, scrollRect, clip, nullptr, &unc);
  DeleteDC(dc);
  // Pending updates move with the pixels.
  if (dirty_) {
    RECT moved = update_;
    OffsetRect(&moved, dx, dy);
    // Cleared so that invalidate replaces the old position. With dy = -10, {0,0,100,20} becomes
    // {0,-10,100,10} and is clipped to {0,0,100,10}.
    dirty_ = false;
    invalidate(&moved);
  }
  // Added after the move above, since this rectangle is already in its final place.
  if (invalidateUncovered) invalidate(&unc);
  if (uncovered) *uncovered = unc;
}

// The caret is inverted over the pixels when the display composes them: where it was and where
// it is now are damage.
void Surface::createCaret(int width, int height) {
  // Must run before the fields change, as it reads the old caret's place and size.
  damageCaret();
  caret_.exists = true;
  caret_.width = std::max(1, width);
  caret_.height = std::max(1, height);
  caret_.hideCount = 1;  // a new caret starts hidden
}
void Surface::destroyCaret() {
  damageCaret();
  caret_.exists = false;
}
void Surface::setCaretPos(int x, int y) {
  if (caret_.x == x && caret_.y == y) return;
  damageCaret();
  caret_.x = x;
  caret_.y = y;
  damageCaret();
}
// Hides nest: after two hideCaret calls on a shown caret the count is 2, and only the second
// showCaret brings it to 0 and causes damage.
void Surface::showCaret() {
  if (caret_.exists && caret_.hideCount > 0) --caret_.hideCount;
  damageCaret();
}
void Surface::hideCaret() {
  damageCaret();
  if (caret_.exists) ++caret_.hideCount;
}

namespace {
bool writePngRows(const Pixmap &p, const std::string &path) {
  if (p.width <= 0 || p.height <= 0) return false;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    return false;
  }
  // Constructed before setjmp, so a jump back from libpng does not skip its destructor.
  std::vector<png_byte> row(static_cast<size_t>(p.width) * 3);
  // Returns 0 at first; a libpng error in a later call lands here again with a nonzero value.
  if (setjmp(png_jmpbuf(png))) {  // libpng's own error path for this one writer
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y) {
    const uint32_t *src = p.row(y);
    for (int x = 0; x < p.width; ++x) {
      // PNG wants the bytes in red, green, blue order: the word 0x00123456 is stored as 0x12,
      // 0x34, 0x56.
      row[3 * static_cast<size_t>(x)] = static_cast<png_byte>(src[x] >> 16);
      row[3 * static_cast<size_t>(x) + 1] = static_cast<png_byte>(src[x] >> 8);
      row[3 * static_cast<size_t>(x) + 2] = static_cast<png_byte>(src[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered bytes, so a write that fails only now still makes the result false.
  return std::fclose(f) == 0;
}
}  // namespace

bool writePng(const Pixmap &pixmap, const std::string &path) { return writePngRows(pixmap, path); }
bool writePng(HDC hdc, const std::string &path) {
  // The shared pointer keeps the pixels alive until the file is written; a null one gives false.
  auto p = dcPixmap(hdc);
  return p && writePngRows(*p, path);
}
bool writePng(HBITMAP bitmap, const std::string &path) {
  auto p = bitmapPixmap(bitmap);
  return p && writePngRows(*p, path);
}

}  // namespace plat
