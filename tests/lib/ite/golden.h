// Goldens of the recording backend: a text log of the draw operations and the PNG of the
// painted pixels, kept under data/. ITE_UPDATE_GOLDENS=1 writes them anew for review instead
// of comparing; every run also leaves the PNG it painted in the build folder.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/draw/surface.h"

namespace ite_test {

// Only the presence of the variable counts: any value, even 0, switches to writing.
inline bool updatingGoldens() { return std::getenv("ITE_UPDATE_GOLDENS") != nullptr; }
inline std::string goldenPath(const std::string &name) { return std::string(ZEL_TEST_DATA_DIR) + "/" + name; }

inline std::string opsLog(const std::vector<plat::DrawOp> &ops) {
  // Indexed by op.kind, so the names must stand in the order of the DrawOp kinds; a kind added
  // there without a name here would read past the array.
  static const char *kinds[] = {"fill", "text", "blit", "patblt", "line", "scroll", "invert", "selpal", "realize", "pixel"};
  std::ostringstream o;
  for (const plat::DrawOp &op : ops) {
    char head[160];
    std::snprintf(head, sizeof head, "%s [%ld,%ld,%ld,%ld] %d,%d-%d,%d c=%06lx", kinds[op.kind],
                  static_cast<long>(op.rect.left), static_cast<long>(op.rect.top), static_cast<long>(op.rect.right),
                  static_cast<long>(op.rect.bottom), op.x, op.y, op.x2, op.y2, static_cast<unsigned long>(op.colour));
    o << head;
    if (op.kind == plat::DrawOp::Text) {
      char bg[32];
      std::snprintf(bg, sizeof bg, " bg=%06lx", static_cast<unsigned long>(op.background));
      o << bg << " font=" << op.face << "/" << op.fontHeight << "/" << op.fontWeight << (op.italic ? "i" : "")
        << " text=";
      // Printable ASCII goes in as it is and any other unit as its code, so U+4E2D becomes <4E2D>
      // and a line feed <000A>. That keeps the log ASCII with one line per operation.
      for (char16_t c : op.text) {
        if (c >= 0x20 && c < 0x7F) {
          o << static_cast<char>(c);
        } else {
          char u[16];
          std::snprintf(u, sizeof u, "<%04X>", static_cast<unsigned>(c));
          o << u;
        }
      }
      o << " adv=";
      for (int a : op.advances) o << a << ",";
    }
    o << "\n";
  }
  return o.str();
}

// ASSERT_TRUE returns from this function only, so after a missing golden the calling test carries
// on with its next line.
inline void expectTextGolden(const std::string &name, const std::string &got) {
  std::string path = goldenPath(name);
  if (updatingGoldens()) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "missing golden " << path << " (ITE_UPDATE_GOLDENS=1 writes it)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "golden " << name;
}

inline bool readPng(const std::string &path, plat::Pixmap &out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // The format has to be set between the two read calls: PNG_IMAGE_SIZE computes the buffer from
  // it, and the finishing call converts to it, giving three bytes per pixel.
  img.format = PNG_FORMAT_RGB;
  std::vector<png_byte> buf(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return false;
  out.resize(static_cast<int>(img.width), static_cast<int>(img.height));
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Rows are packed without padding: in an image 640 wide, pixel (2, 1) starts at byte (640 +
      // 2) * 3 = 1926.
      const png_byte *p = &buf[(static_cast<size_t>(y) * out.width + x) * 3];
      out.row(y)[x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  return true;
}

// Number of pixels that differ; -1 when the sizes differ.
inline long pixelDifference(const plat::Pixmap &a, const plat::Pixmap &b) {
  if (a.width != b.width || a.height != b.height) return -1;
  long n = 0;
  // The top byte is masked off because readPng leaves it zero, while painted pixels may hold
  // something there.
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) n += (a.at(x, y) & 0xFFFFFF) != (b.at(x, y) & 0xFFFFFF);
  return n;
}

inline void expectPngGolden(const std::string &name, const plat::Pixmap &got) {
  // Written before any check, so the painted picture is there to look at even when the golden is
  // missing or differs.
  plat::writePng(got, std::string(ZEL_BIN_DIR) + "/../" + name);
  std::string path = goldenPath(name);
  if (updatingGoldens()) {
    ASSERT_TRUE(plat::writePng(got, path));
    return;
  }
  plat::Pixmap want;
  ASSERT_TRUE(readPng(path, want)) << "missing golden " << path << " (ITE_UPDATE_GOLDENS=1 writes it)";
  // Sizes that differ give -1, which fails this check just as a count above zero does.
  EXPECT_EQ(pixelDifference(got, want), 0) << "golden " << name;
}

}  // namespace ite_test
