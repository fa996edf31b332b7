// Picture readers: BMP (core and info headers, RLE4, RLE8), PCX (24-bit, 4-plane, 256-colour),
// ICO with mask, JPEG; hostile headers; resource names without a host table.
#include "util/picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/objhost.h"
#include "util/picrender.h"
#include "util/trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string dataFile(const char *name) { return std::string(ZEL_TEST_DATA_DIR) + "/pictures/" + name; }

// Gives each test its own folder, named after the process and the test, so runs at the same time
// do not share files. TearDown removes it with its contents.
class PictureFiles : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("zelpic-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Writes b to a file in the test's folder and returns its path. An existing file is replaced, so
  // loops can reuse one name, and the temporary stream has closed it before the path is handed to
  // PicOpen.
  std::string write(const char *name, const Bytes &b) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
  }
};

// Stores the low 16 bits of v at an offset, low byte first, so 0x0102 becomes 02 01. The buffer
// grows when the offset lies past its end, and the bytes in between are zero.
void put16(Bytes &b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A BMP with the given header size (12 or 40), depth, compression, colour table and pixel bytes.
Bytes makeBmp(int headerSize, int32_t width, int32_t height, int depth, int compression,
              const std::vector<uint32_t> &palette, const Bytes &pixels) {
  Bytes b(14 + static_cast<size_t>(headerSize), 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 14, static_cast<uint32_t>(headerSize));
  if (headerSize == 12) {
    // The 12-byte header has 16-bit sizes, so width and height are cut to their low halves here;
    // the 40-byte one below keeps 32 bits, which the test with the most negative height needs.
    put16(b, 18, static_cast<uint32_t>(width));
    put16(b, 20, static_cast<uint32_t>(height));
    put16(b, 22, 1);
    put16(b, 24, static_cast<uint32_t>(depth));
  } else {
    put32(b, 18, static_cast<uint32_t>(width));
    put32(b, 22, static_cast<uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, static_cast<uint32_t>(depth));
    put32(b, 30, static_cast<uint32_t>(compression));
    put32(b, 46, static_cast<uint32_t>(palette.size()));
  }
  for (uint32_t rgb : palette) {  // stored blue, green, red (and a zero byte for info headers)
    b.push_back(static_cast<uint8_t>(rgb));
    b.push_back(static_cast<uint8_t>(rgb >> 8));
    b.push_back(static_cast<uint8_t>(rgb >> 16));
    if (headerSize != 12) b.push_back(0);
  }
  // The pixel offset is known only once the colour table is in place, and the file size only after
  // the pixels, so both are filled in late.
  put32(b, 10, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

// Colours are written 0xRRGGBB; makeBmp emits the low byte first, which gives the blue, green, red
// order of the file.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

TEST_F(PictureFiles, BmpCoreAndInfoHeadersReadTheirColourEntrySizes) {
  // 2x2, 1 bit: bottom row (first in the file) red green, top row green red.
  Bytes px = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
  // The colour entries take three bytes after the 12-byte header and four after the 40-byte one.
  // Reading them with the wrong size would shift the second entry and spoil green.
  for (int header : {12, 40}) {
    SCOPED_TRACE(header);
    Picture *p = PicOpen(write("a.bmp", makeBmp(header, 2, 2, 1, 0, {kRed, kGreen}, px)).c_str());
    ASSERT_NE(p, nullptr) << PicLastError();
    ASSERT_EQ(p->count, 1);
    PictureFrame *f = p->frames[0];
    EXPECT_EQ(f->depth, 1);
    // PicFramePixel counts rows from the top, so the first row in the file is y = 1. Its byte 0x40
    // starts with the bits 0 and 1, that is red, then green.
    EXPECT_EQ(PicFramePixel(f, 0, 1), RGB(255, 0, 0));
    EXPECT_EQ(PicFramePixel(f, 1, 1), RGB(0, 255, 0));
    EXPECT_EQ(PicFramePixel(f, 0, 0), RGB(0, 255, 0));
    EXPECT_EQ(PicFramePixel(f, 1, 0), RGB(255, 0, 0));
    PicFree(p);
  }
}

TEST_F(PictureFiles, BmpRunLengthRowsDecodeAndHostileRunsAreClipped) {
  // RLE8 4x2: bottom row 1 1 1 2, top row literal 2 1 2 1.
  Bytes rle8 = {3, 1, 1, 2, 0, 0, 0, 4, 2, 1, 2, 1, 0, 1};
  // The stream reads as three pixels of 1, one of 2, end of row, four literal pixels, end of
  // picture.
  Picture *p = PicOpen(write("r8.bmp", makeBmp(40, 4, 2, 8, 1, {0, kRed, kBlue}, rle8)).c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  PictureFrame *f = p->frames[0];
  EXPECT_EQ(PicFramePixel(f, 0, 1), RGB(255, 0, 0));
  EXPECT_EQ(PicFramePixel(f, 3, 1), RGB(0, 0, 255));
  EXPECT_EQ(PicFramePixel(f, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(PicFramePixel(f, 1, 0), RGB(255, 0, 0));
  PicFree(p);

  // RLE4 4x1: a run of 4 alternating the two nibbles.
  Bytes rle4 = {4, 0x12, 0, 1};
  p = PicOpen(write("r4.bmp", makeBmp(40, 4, 1, 4, 2, {0, kRed, kBlue}, rle4)).c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(PicFramePixel(p->frames[0], 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(PicFramePixel(p->frames[0], 1, 0), RGB(0, 0, 255));
  EXPECT_EQ(PicFramePixel(p->frames[0], 2, 0), RGB(255, 0, 0));
  PicFree(p);

  // Literals, runs and deltas far past the frame, then a truncated stream: nothing is written
  // outside the frame and the rows decoded so far stay.
  Bytes hostile = {0, 255};
  for (int i = 0; i < 255; ++i) hostile.push_back(2);
  // The first 0 pads the odd literal count. A run of 255 then falls past the end of the full
  // bottom row, 0 0 ends that row, and 2 1 sets two pixels of the middle one. The delta jumps 200
  // columns and rows away, and the final 7 is a run without its value.
  hostile.insert(hostile.end(), {0, 255, 1, 0, 0, 2, 1, 0, 2, 200, 200, 7});
  p = PicOpen(write("rh.bmp", makeBmp(40, 3, 3, 8, 1, {0, kRed, kBlue}, hostile)).c_str());
  ASSERT_NE(p, nullptr) << "a truncated run-length stream keeps what was decoded";
  EXPECT_EQ(PicFramePixel(p->frames[0], 2, 2), RGB(0, 0, 255));
  EXPECT_EQ(PicFramePixel(p->frames[0], 1, 1), RGB(255, 0, 0));
  // The middle row got only two pixels, so the third keeps index 0, which is black.
  EXPECT_EQ(PicFramePixel(p->frames[0], 2, 1), RGB(0, 0, 0));
  PicFree(p);
}

TEST_F(PictureFiles, HostileHeadersAreRefusedWithAReason) {
  Bytes row = {0, 0, 0, 0};
  // Each file is meant to fail for the reason in its label. The most negative height is a case of
  // its own because it has no positive counterpart in 32 bits, so it cannot simply be negated.
  struct Case {
    const char *what;
    Bytes file;
  } cases[] = {
      {"zero width", makeBmp(40, 0, 1, 8, 0, {kRed}, row)},
      {"huge width", makeBmp(40, 100000, 1, 24, 0, {}, row)},
      {"overflowing size", makeBmp(40, 16384, 16384, 24, 0, {}, row)},
      {"most negative height", makeBmp(40, 1, INT32_MIN, 24, 0, {}, row)},
      {"depth 7", makeBmp(40, 1, 1, 7, 0, {}, row)},
      {"RLE8 with 4 bits", makeBmp(40, 1, 1, 4, 1, {kRed}, row)},
      {"short pixel rows", makeBmp(40, 4, 4, 24, 0, {}, row)},
      {"short header", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}},
      {"unknown signature", Bytes{'X', 'Y', 'Z', 'W', 0, 0}},
      {"GIF without an image", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}},
      {"GIF with a zero-sized image", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0,    0, 0, ',', 0,
                                            0,   0,   0,   0,   0,   0,   0, 0, 2, 2, 0x4C, 1, 0, ';'}},
      {"GIF screen of more pixels than a picture may have",
       Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0x40, 0, 0x40, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0,
             ';'}},
      {"PCX with xmax below xmin",
       [] {
         Bytes b(128, 0);
         b[0] = 0x0A;
         b[1] = 5;
         b[2] = 1;
         b[3] = 8;
         b[65] = 1;
         // With xmin 10 and xmax 2 the width would be 2 - 10 + 1 = -7.
         put16(b, 4, 10);
         put16(b, 8, 2);
         put16(b, 66, 4);
         return b;
       }()},
      {"PCX with too few bytes per line",
       [] {
         Bytes b(128, 0);
         b[0] = 0x0A;
         b[1] = 5;
         b[2] = 1;
         b[3] = 8;
         b[65] = 1;
         // An xmax of 99 means 100 pixels of one byte each, but the next line declares only 4
         // bytes per line.
         put16(b, 8, 99);
         put16(b, 66, 4);
         return b;
       }()},
      {"ICO cut short", Bytes{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 22, 0, 0, 0, 40, 0}},
      {"JPEG with a corrupt header", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x99, 0xFF, 0xD9}},
  };
  for (const Case &c : cases) {
    Picture *p = PicOpen(write("h.bin", c.file).c_str());
    EXPECT_EQ(p, nullptr) << c.what;
    EXPECT_STRNE(PicLastError(), "") << c.what;
    // The pointer is expected to be null here, so PicFree has to accept null.
    PicFree(p);
  }
}

TEST_F(PictureFiles, PcxPlanesAndPalettesGiveTheExpectedPixels) {
  Picture *p = PicOpen(dataFile("rgb24.pcx").c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(p->frames[0]->depth, 24);
  EXPECT_EQ(PicFramePixel(p->frames[0], 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(PicFramePixel(p->frames[0], 1, 0), RGB(0, 0, 255));
  EXPECT_EQ(PicFramePixel(p->frames[0], 2, 1), RGB(0, 255, 0));
  PicFree(p);

  p = PicOpen(dataFile("pal8.pcx").c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(p->frames[0]->depth, 8);
  EXPECT_EQ(PicFramePixel(p->frames[0], 1, 0), RGB(0, 0, 255)) << "trailing 768-byte palette";
  EXPECT_EQ(PicFramePixel(p->frames[0], 2, 1), RGB(0, 255, 0));
  PicFree(p);

  // 8x1, four 1-bit planes: plane j gives bit j of each pixel.
  Bytes b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = 1;
  b[65] = 4;
  // The header holds the last column, not the width, so 7 means eight pixels; the rows left at 0
  // mean a height of one.
  put16(b, 8, 7);
  put16(b, 66, 1);
  // One byte for each plane. They are all below 0xC0, the value from which PCX bytes are run
  // counts, so they stand for themselves.
  b.insert(b.end(), {0x81, 0x40, 0x20, 0x11});
  p = PicOpen(write("p4.pcx", b).c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  PictureFrame *f = p->frames[0];
  EXPECT_EQ(f->depth, 4);
  EXPECT_EQ(f->packed, 0);
  // Plane 0 is 0x81 and sets bit 0 in pixels 0 and 7; plane 3 is 0x11 and sets bit 3 in pixels 3
  // and 7. Pixel 7 therefore gets 1 + 8 = 9.
  const BYTE want[8] = {1, 2, 4, 8, 0, 0, 0, 9};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(f->row(0)[x], want[x]) << x;
  PicFree(p);

  // 2-bit pixels (four a byte) become one byte per pixel.
  Bytes two(128, 0);
  two[0] = 0x0A;
  two[1] = 5;
  two[2] = 1;
  two[3] = 2;
  two[65] = 1;
  put16(two, 8, 3);
  put16(two, 66, 2);
  // 0x1B is 00 01 10 11 in binary, which gives the pixels 0, 1, 2 and 3; the second byte only
  // fills the line to its declared two bytes.
  two.insert(two.end(), {0x1B, 0x00});
  p = PicOpen(write("p2.pcx", two).c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  for (int x = 0; x < 4; ++x) EXPECT_EQ(p->frames[0]->row(0)[x], x) << x;
  PicFree(p);

  // 256 colours, version 5, no palette marker at 769 bytes from the end: the header palette.
  Bytes c(128, 0);
  c[0] = 0x0A;
  c[1] = 5;
  c[2] = 1;
  c[3] = 8;
  c[65] = 1;
  put16(c, 8, 1);
  put16(c, 66, 2);
  // The header palette starts at byte 16 with three bytes per entry, so this is entry 1, the index
  // of the first pixel.
  c[16 + 3] = 10;
  c[16 + 4] = 20;
  c[16 + 5] = 30;
  c.insert(c.end(), {0x01, 0x00});
  // The padding makes the file 930 bytes long, so the place 769 bytes from the end exists, at
  // offset 161, but holds zero instead of a marker.
  c.resize(c.size() + 800, 0);
  p = PicOpen(write("h8.pcx", c).c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(PicFramePixel(p->frames[0], 0, 0), RGB(10, 20, 30));
  PicFree(p);
}

TEST_F(PictureFiles, IconGivesOneFrameWithItsMask) {
  Picture *p = PicOpen(dataFile("icon.ico").c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  ASSERT_EQ(p->count, 1);
  PictureFrame *f = p->frames[0];
  EXPECT_EQ(f->width, 16);
  ASSERT_NE(f->mask, nullptr);
  EXPECT_EQ(f->mask->depth, 1);
  // The mask is a frame of its own: it is kept in frameList but not in frames, so count stays 1.
  EXPECT_EQ(p->frameList.size(), 2u);
  EXPECT_EQ(PicFramePixel(f, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(PicFramePixel(f, 5, 5), RGB(0, 0, 255));
  PicFree(p);  // frees the mask frame too (checked by the leak checker)
}

TEST_F(PictureFiles, JpegDecodesColourAndGreyAndCorruptFilesFailOnAnyThread) {
  Picture *p = PicOpen(dataFile("rgb.jpg").c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(p->frames[0]->depth, 24);
  // JPEG is lossy, so the colours are compared with limits, and the samples lie well away from the
  // middle, where blue meets red.
  COLORREF left = PicFramePixel(p->frames[0], 2, 8), right = PicFramePixel(p->frames[0], 13, 8);
  EXPECT_LT(GetRValue(left), 40);
  EXPECT_GT(GetBValue(left), 215);
  EXPECT_GT(GetRValue(right), 215);
  PicFree(p);
  p = PicOpen(dataFile("grey.jpg").c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(p->frames[0]->depth, 8);
  EXPECT_NEAR(GetGValue(PicFramePixel(p->frames[0], 3, 3)), 128, 3);
  PicFree(p);

  // Cut short in the middle of its scan data, a JPEG still decodes (the rest is filled in) or is
  // refused; it never ends the process.
  std::ifstream whole(dataFile("rgb.jpg"), std::ios::binary);
  Bytes jpeg((std::istreambuf_iterator<char>(whole)), {});
  // The cuts fall at half the file, just before its end, so that the two-byte end marker is lost,
  // and at 200 bytes, which requires the sample to be at least that long.
  for (size_t cut : {jpeg.size() / 2, jpeg.size() - 3, size_t(200)}) {
    Picture *q =
        PicOpen(write("cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(cut))).c_str());
    // Both results are accepted, but a picture that does come back must have its full width.
    if (q) {
      EXPECT_EQ(q->frames[0]->width, 16);
    }
    PicFree(q);
  }

  // Decoders on several threads each have their own error return.
  std::string bad = write("bad.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xC0, 0x00});
  std::string good = dataFile("rgb.jpg");
  std::vector<std::thread> threads;
  // The threads only count results, in atomics because two threads add to each counter; the checks
  // wait until the threads are joined.
  std::atomic<int> goodOk{0}, badRefused{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Odd threads open the corrupt file and even ones the good file, so failures and successes
        // overlap. Two threads with 20 rounds give the 40 expected of each kind.
        Picture *q = PicOpen((t % 2 ? bad : good).c_str());
        if (t % 2)
          badRefused += q == nullptr;
        else
          goodOk += q != nullptr;
        PicFree(q);
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(goodOk, 40);
  EXPECT_EQ(badRefused, 40);
}

TEST_F(PictureFiles, ResourceNamesNeedTheHostTable) {
  std::string log = (dir / "trace.log").string();
  TraceSetFile(log.c_str());
  // Both setters return the previous value, which is put back below so that later tests trace as
  // before.
  int oldRoute = TraceSetRoute(TRACE_ROUTE_FILE), oldMask = TraceSetMask(TRACE_DRIVER);
  ObjSetHostTable(nullptr);
  EXPECT_EQ(PicOpen("#12"), nullptr);
  EXPECT_EQ(PicOpen("buttons.res#OK"), nullptr);
  // A small integer passed as a pointer is a resource number. It has to be recognised by its
  // value, because reading a name at address 7 would crash.
  EXPECT_EQ(PicOpen(reinterpret_cast<const char *>(static_cast<uintptr_t>(7))), nullptr);
  // The trace file is closed before it is read back, so that its text is complete.
  TraceCloseFile();
  TraceSetRoute(oldRoute);
  TraceSetMask(oldMask);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("ObjResourceOpen called"), std::string::npos) << text;

  // With a table, the resource is read through its callbacks.
  static Bytes resource;
  resource = makeBmp(40, 1, 1, 24, 0, {}, Bytes{0x00, 0x00, 0xFF, 0});
  static size_t at;
  ObjHostTable table{};
  // Opening rewinds the position and gives out the resource's address as the handle, but only for
  // type PICTURE and name #5; otherwise it returns null.
  table.resourceOpen = [](const char *name, const char *type, const char *) -> void * {
    at = 0;
    return (std::string(type) == "PICTURE" && std::string(name) == "#5") ? &resource : nullptr;
  };
  table.resourceRead = [](void *, void *buf, int size) {
    // A read is cut to the bytes that are left and returns 0 at the end. The position must not
    // pass the end, because the subtraction is unsigned.
    int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(size), resource.size() - at));
    std::memcpy(buf, resource.data() + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return n;
  };
  table.resourceSeek = [](void *, long off, int origin) -> long {
    // Origin 0 counts from the start, 1 from the current position and other values from the end.
    // The resource has 14 + 40 + 4 = 58 bytes, so offset 0 from the end returns 58.
    long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(at) : static_cast<long>(resource.size());
    at = static_cast<size_t>(base + off);
    return static_cast<long>(at);
  };
  table.resourceClose = [](void *) { return 0; };
  ObjSetHostTable(&table);
  Picture *p = PicOpen("#5");
  // The table is a local variable, so it is taken out before the ASSERT could leave the test. The
  // picture is already read by then, and its pixels stay usable.
  ObjSetHostTable(nullptr);
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(PicFramePixel(p->frames[0], 0, 0), RGB(255, 0, 0));
  PicFree(p);
}

}  // namespace
