// Picture files (BMP, PCX, ICO, JPEG, GIF) opened from damaged bytes and, when they open, drawn
// at every display depth, reduced, dithered and scaled.
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "platform/draw/surface.h"
#include "util/picrender.h"
#include "util/picture.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const kNames[] = {"pic.bmp", "pic.pcx", "pic.ico", "pic.jpg", "pic.gif"};
  zelfuzz::Input in(data, size);
  const uint8_t opts = in.byte();
  const std::string path = zelfuzz::scratchPath(kNames[opts % 5]);
  const char *name = path.c_str();
  const std::string body = in.rest();
  {
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f << body;
  }
  Picture *p = PicOpen(name);
  if (!p) return 0;
  // A few bytes may declare a picture of millions of pixels (the readers allow up to
  // PIC_MAX_PIXELS); drawing one at every depth takes seconds without telling anything new.
  int64_t pixels = static_cast<int64_t>(p->width) * p->height;
  for (const PictureFrame *f : p->frames) pixels += static_cast<int64_t>(f->width) * f->height;
  if (pixels > (int64_t(1) << 20)) {
    PicFree(p);
    return 0;
  }
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  const int old = plat::displayBitsPerPixel();
  HDC dc = CreateCompatibleDC(nullptr);
  for (int depth : kDepths) {
    plat::setDisplayBitsPerPixel(depth);
    HBITMAP b = PicRealize(dc, p);
    if (b) DeleteObject(b);
    PicDraw(dc, p, 0, 0);
  }
  plat::setDisplayBitsPerPixel(old);
  DeleteDC(dc);
  if (opts & 0x10) PicScale(p, 1 + (opts >> 5), 1 + (opts & 7));
  PicFree(p);
  return 0;
}
