// Colour reduction of 24-bit picture frames to at most N palette colours by median cut, and grey
// conversion of any frame, for palette displays. Both replace the frame's pixels and colour map in
// place and keep the picture's other fields.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "util/picture.h"
#include "winio/colour.h"

namespace winio {

namespace {

// PicReduceMedianCut counts a frame's pixels in a histogram of 64 x 64 x 64 cells, lets
// medianCutPalette divide the occupied cells into boxes, and writes for each pixel the palette
// index of its cell's box. PicToGrey works without the histogram and handles 24-bit frames and
// colour maps separately. Both build the new pixels in a separate buffer and change the frame's
// pixel fields only after the last step that can fail, so a reply of 0 leaves the pixels as they
// were.
constexpr int kCells = 1 << 18;

// A block of histogram cells. Both bounds are inclusive, run from 0 to 63 and are ordered red,
// green, blue; count is the number of pixels inside, not of cells.
struct Box {
  uint16_t lo[3], hi[3];
  uint32_t count;
};

// Takes six-bit channels. For example (1, 2, 3) gives (64 + 2) * 64 + 3 = 4227, and (63, 63, 63)
// gives the last cell, 262143.
inline int cellIndex(int r, int g, int b) { return (r * 64 + g) * 64 + b; }

// The reduction's working state: one reduction at a time in the process.
struct Work {
  std::vector<uint32_t> histogram = std::vector<uint32_t>(kCells);
  std::vector<Box> boxes;
};
// Guards the static Work in PicReduceMedianCut. medianCutPalette needs no lock, as it works on its
// own copy of the histogram.
std::mutex g_workMu;

uint32_t &cell(std::vector<uint32_t> &h, const int c[3]) { return h[static_cast<size_t>(cellIndex(c[0], c[1], c[2]))]; }

// Shrinks a box to the smallest range of its non-empty cells.
void shrink(std::vector<uint32_t> &h, Box &b) {
  // The start values lie outside the cell range, so the first non-empty cell replaces them all,
  // and a hi still at -1 means that none was found.
  int lo[3] = {64, 64, 64}, hi[3] = {-1, -1, -1};
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl)
        if (h[static_cast<size_t>(cellIndex(r, g, bl))]) {
          int c[3] = {r, g, bl};
          for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
          }
        }
  if (hi[0] < 0) return;  // empty: left as it is
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = static_cast<uint16_t>(lo[a]);
    b.hi[a] = static_cast<uint16_t>(hi[a]);
  }
}

// Adds up the pixels of the box whose coordinate on the given axis is v.
uint32_t sliceCount(std::vector<uint32_t> &h, const Box &b, int axis, int v) {
  int o1 = axis == 0 ? 1 : 0, o2 = axis == 2 ? 1 : 2;  // the two other axes in ascending order
  uint32_t sum = 0;
  int c[3];
  c[axis] = v;
  for (c[o1] = b.lo[o1]; c[o1] <= b.hi[o1]; ++c[o1])
    for (c[o2] = b.lo[o2]; c[o2] <= b.hi[o2]; ++c[o2]) sum += cell(h, c);
  return sum;
}

// A box of a single cell cannot be divided. split relies on this test having passed, since it
// needs at least two slices on its longest axis.
bool spans(const Box &b) { return b.lo[0] != b.hi[0] || b.lo[1] != b.hi[1] || b.lo[2] != b.hi[2]; }

// Cuts a box across its longest axis near the median pixel; the lower part stays in place and the
// upper part becomes a new box. With slices of 5, 3 and 2 pixels, half is 5; the running sum
// passes it at the second slice, so 8 pixels stay and 2 move.
void split(std::vector<uint32_t> &h, std::vector<Box> &boxes, size_t which) {
  Box &b = boxes[which];
  int axis = 0;
  // The strict comparison settles ties in favour of red, then green.
  for (int a = 1; a < 3; ++a)
    if (b.hi[a] - b.lo[a] > b.hi[axis] - b.lo[axis]) axis = a;
  uint64_t half = b.count / 2, run = 0;
  int cut = b.lo[axis];
  for (int v = b.lo[axis]; v <= b.hi[axis]; ++v) {
    run += sliceCount(h, b, axis, v);
    cut = v;
    if (run > half) break;
  }
  // With slices of 1 and 9 pixels the sum passes half only at the last slice. Moving the cut back
  // by one leaves 1 pixel here and gives 9 to the new box.
  if (cut >= b.hi[axis]) cut = b.hi[axis] - 1;  // keep at least one slice for the new box
  Box nb = b;
  uint32_t kept = 0;
  // Counted afresh because the cut may have moved back after the running sum was taken.
  for (int v = b.lo[axis]; v <= cut; ++v) kept += sliceCount(h, b, axis, v);
  nb.lo[axis] = static_cast<uint16_t>(cut + 1);
  nb.count = b.count - kept;
  b.hi[axis] = static_cast<uint16_t>(cut);
  b.count = kept;
  // The cut can leave empty cells along the edges. Tight bounds keep the choice of the longest
  // axis and the spans test true to the pixels.
  shrink(h, b);
  shrink(h, nb);
  for (Box &slot : boxes)
    if (slot.count == 0 && &slot != &b) {
      slot = nb;
      return;
    }
  // Comes last, since growing the vector may move the boxes and invalidate the reference b.
  boxes.push_back(nb);
}

}  // namespace

std::vector<PictureRGB> medianCutPalette(const std::vector<uint32_t> &histogramIn, int n, std::vector<int> *boxOfCell) {
  std::vector<uint32_t> h = histogramIn;
  std::vector<Box> boxes;
  uint64_t total = 0;
  for (uint32_t c : h) total += c;
  std::vector<PictureRGB> palette;
  if (total == 0 || n <= 0) return palette;
  Box first{{0, 0, 0}, {63, 63, 63}, static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX))};
  shrink(h, first);
  boxes.push_back(first);
  // At most 256 boxes, because an index has to fit into one byte of an 8-bit row.
  while (static_cast<int>(boxes.size()) < std::min(n, 256)) {
    size_t best = boxes.size();
    // Picks the box with the most pixels among those that can still be divided; the earlier box
    // wins a tie.
    for (size_t i = 0; i < boxes.size(); ++i)
      if (spans(boxes[i]) && (best == boxes.size() || boxes[i].count > boxes[best].count)) best = i;
    // Only single-cell boxes are left. A picture with three different six-bit colours gives three
    // entries even when n is 16.
    if (best == boxes.size()) break;
    split(h, boxes, best);
  }
  // Colours: the pixel-weighted mean of each box's cells.
  struct Entry {
    int rgb[3];
    size_t box;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box &b = boxes[i];
    // A channel value times a pixel count can exceed 32 bits, hence the wide sums.
    uint64_t sum[3] = {0, 0, 0}, weight = 0;
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          uint64_t c = h[static_cast<size_t>(cellIndex(r, g, bl))];
          sum[0] += c * static_cast<uint64_t>(r);
          sum[1] += c * static_cast<uint64_t>(g);
          sum[2] += c * static_cast<uint64_t>(bl);
          weight += c;
        }
    Entry e{{0, 0, 0}, i};
    if (weight)
      for (int a = 0; a < 3; ++a) e.rgb[a] = static_cast<int>(std::min<uint64_t>(sum[a] / weight, 255));
    entries.push_back(e);
  }
  // Orders by weighted brightness. Each entry carries its box number, because after the sort its
  // position no longer matches the box list.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    return 30 * a.rgb[0] + 59 * a.rgb[1] + 11 * a.rgb[2] < 30 * b.rgb[0] + 59 * b.rgb[1] + 11 * b.rgb[2];
  });
  if (boxOfCell) {
    // Has to follow the sort: the index stored for a cell is the position that its colour takes in
    // the returned palette.
    boxOfCell->assign(kCells, -1);
    for (size_t k = 0; k < entries.size(); ++k) {
      const Box &b = boxes[entries[k].box];
      for (int r = b.lo[0]; r <= b.hi[0]; ++r)
        for (int g = b.lo[1]; g <= b.hi[1]; ++g)
          for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) (*boxOfCell)[static_cast<size_t>(cellIndex(r, g, bl))] = static_cast<int>(k);
    }
  }
  // The stretch: the largest channel becomes 255. An all-black palette stays black.
  int top = 0;
  // One factor for all channels keeps their proportions and also brings six-bit values to eight
  // bits. With a largest value of 50, a channel of 25 becomes 25 * 255 / 50 = 127.
  for (const Entry &e : entries) top = std::max({top, e.rgb[0], e.rgb[1], e.rgb[2]});
  for (const Entry &e : entries) {
    PictureRGB c{};
    if (top > 0) {
      c.red = static_cast<BYTE>(e.rgb[0] * 255 / top);
      c.green = static_cast<BYTE>(e.rgb[1] * 255 / top);
      c.blue = static_cast<BYTE>(e.rgb[2] * 255 / top);
    }
    palette.push_back(c);
  }
  return palette;
}

// Takes the palette as flat triples and compares squared distances. The lower index wins a tie,
// and an empty list gives 0.
int nearestEntry(const std::vector<int> &sixBit, int r, int g, int b) {
  int best = -1;
  long bestD = 0;
  for (size_t i = 0; i + 2 < sixBit.size(); i += 3) {
    long dr = r - sixBit[i], dg = g - sixBit[i + 1], db = b - sixBit[i + 2];
    long d = dr * dr + dg * dg + db * db;
    if (best < 0 || d < bestD) best = static_cast<int>(i / 3), bestD = d;
  }
  return best < 0 ? 0 : best;
}

}  // namespace winio

extern "C" int PicReduceMedianCut(Picture *picture, PictureFrame *f, int n) {
  using namespace winio;
  if (!picture || !f || f->depth != 24 || f->data.empty() || f->width <= 0 || f->height <= 0) return 0;
  std::lock_guard<std::mutex> lock(g_workMu);
  try {
    // Static, so the cell array of one megabyte is allocated once. Being created inside the try
    // block, a failed allocation ends as a reply of 0 and is tried again on the next call.
    static Work work;
    std::vector<uint32_t> &h = work.histogram;
    // The counts of the previous call are still in the array.
    std::fill(h.begin(), h.end(), 0u);
    for (int y = 0; y < f->height; ++y) {
      const BYTE *row = f->row(y);
      for (int x = 0; x < f->width; ++x) {
        const BYTE *p = row + 3 * x;
        // Pixels are stored blue, green, red. Dropping two bits turns a channel of 200 into 50.
        ++h[static_cast<size_t>(cellIndex(p[2] >> 2, p[1] >> 2, p[0] >> 2))];
      }
    }
    std::vector<int> boxOf;
    std::vector<PictureRGB> palette = medianCutPalette(h, n, &boxOf);
    // The palette in the six-bit space, for pixels outside every box.
    std::vector<int> six;
    int rowSize = PicRowSize(f->width, 8);
    if (rowSize <= 0) return 0;
    // One zeroed row longer than the picture; dataSize below counts the picture's rows only.
    std::vector<BYTE> out(static_cast<size_t>(rowSize) * static_cast<size_t>(f->height + 1), 0);
    for (int y = 0; y < f->height; ++y) {
      const BYTE *row = f->row(y);
      BYTE *o = out.data() + static_cast<size_t>(y) * static_cast<size_t>(rowSize);
      for (int x = 0; x < f->width; ++x) {
        const BYTE *p = row + 3 * x;
        int r = p[2] >> 2, g = p[1] >> 2, b = p[0] >> 2;
        int k = boxOf[static_cast<size_t>(cellIndex(r, g, b))];
        if (k < 0) {
          if (six.empty())
            for (const PictureRGB &c : palette) six.insert(six.end(), {c.red >> 2, c.green >> 2, c.blue >> 2});
          k = nearestEntry(six, r, g, b);
        }
        o[x] = static_cast<BYTE>(k);
      }
    }
    // All 256 entries are written, so every possible byte value has a colour in the map.
    PictureRGB entries[256] = {};
    for (size_t i = 0; i < palette.size() && i < 256; ++i) entries[i] = palette[i];
    // An existing map is overwritten in place, so whatever else points to it shows the new colours
    // too.
    if (f->colourMap) {
      memcpy(f->colourMap->entries, entries, sizeof entries);
      f->colourMap->count = 256;
    } else {
      f->colourMap = PicAddColorMap(picture, entries, 256);
      if (!f->colourMap) return 0;
    }
    f->rowSize = rowSize;
    f->dataSize = static_cast<size_t>(rowSize) * static_cast<size_t>(f->height);
    f->data = std::move(out);
    f->depth = 8;
    f->packed = 1;
    f->dithered = 0;
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

extern "C" int PicToGrey(Picture *picture, PictureFrame *f) {
  if (!picture || !f) return 0;
  // The weights add up to 100, so white stays 255 and no result exceeds a byte. Pure red gives 30
  // * 255 / 100 = 76.
  auto grey = [](int r, int g, int b) { return static_cast<BYTE>((30 * r + 59 * g + 11 * b) / 100); };
  try {
    if (f->depth == 24) {
      int rowSize = PicRowSize(f->width, 8);
      if (rowSize <= 0) return 0;
      std::vector<BYTE> out(static_cast<size_t>(rowSize) * static_cast<size_t>(f->height + 1), 0);
      for (int y = 0; y < f->height; ++y) {
        const BYTE *row = f->row(y);
        BYTE *o = out.data() + static_cast<size_t>(y) * static_cast<size_t>(rowSize);
        for (int x = 0; x < f->width; ++x) o[x] = grey(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
      }
      PictureRGB ramp[256];
      // Entry i is grey level i, so the value computed for a pixel serves directly as its index.
      for (int i = 0; i < 256; ++i) ramp[i] = PictureRGB{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i)};
      PictureColorMap *map = PicAddColorMap(picture, ramp, 256);
      if (!map) return 0;
      f->colourMap = map;
      f->rowSize = rowSize;
      f->dataSize = static_cast<size_t>(rowSize) * static_cast<size_t>(f->height);
      f->data = std::move(out);
      f->depth = 8;
      f->packed = 1;
      f->dithered = 0;
      return 1;
    }
    if (f->colourMap) {
      PictureColorMap *m = f->colourMap;
      for (int i = 0; i < m->count && i < 256; ++i) {
        PictureRGB &c = m->entries[i];
        // The see-through entry keeps its colour, so see-through drawing still finds it.
        if (f->hasTransparent && RGB(c.red, c.green, c.blue) == f->transparent) continue;
        BYTE v = grey(c.red, c.green, c.blue);
        c = PictureRGB{v, v, v};
      }
    }
    // Also reached by a frame that is neither 24-bit nor has a colour map; it stays unchanged and
    // still counts as done.
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}
