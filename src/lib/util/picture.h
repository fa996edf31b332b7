// In-memory pictures (frames of device-independent pixels with colour maps), the buffered picture
// stream over files and host resources, and the readers for BMP, PCX, ICO and JPEG (GIF: gif.h).
//
// Every reader checks what a file declares before it allocates: width and height are bounded by
// PIC_MAX_SIDE and PIC_MAX_PIXELS, every size product is checked for overflow, and run-length runs
// and deltas are clipped to the frame. A corrupt file is refused (null, with the reason in
// PicLastError) and never read past its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"

constexpr int PIC_MAX_SIDE = 16384;
constexpr int64_t PIC_MAX_PIXELS = int64_t(1) << 26;

struct PictureRGB {
  BYTE red, green, blue;
};

struct PictureColorMap {
  int seq = 0;    // from one process-wide counter; 0 is the fixed 256-colour palette
  int count = 0;  // at most 256
  PictureRGB entries[256] = {};
};

struct PictureFrame {
  std::vector<BYTE> data;  // pixel rows, each rowSize bytes
  size_t dataSize = 0;
  int rowSize = 0;
  int packed = 0;    // rows hold packed pixels of the frame's depth (0: one byte per pixel)
  int topDown = 0;   // row 0 is the top row (GIF); else row 0 is the bottom row
  int dithered = 0;  // already reduced to the fixed 256-colour palette
  int depth = 0;     // 1, 2, 3, 4, 8 or 24
  int x = 0, y = 0;
  int width = 0, height = 0;
  int hasTransparent = 0;
  COLORREF transparent = 0;
  int disposal = 0;
  PictureColorMap *colourMap = nullptr;
  int delay = 0;  // milliseconds
  PictureFrame *mask = nullptr;

  BYTE *row(int r) { return data.data() + static_cast<size_t>(r) * static_cast<size_t>(rowSize); }
  const BYTE *row(int r) const { return data.data() + static_cast<size_t>(r) * static_cast<size_t>(rowSize); }
};

class PicStream;

struct Picture {
  PicStream *stream = nullptr;
  int width = 0, height = 0;
  int colours = 0;
  int bits = 0;
  COLORREF background = 0;
  int count = 0;
  int current = 0;
  int loops = 0;
  int loopsLeft = 0;
  int restart = 0;
  int last = 0;
  std::vector<PictureFrame *> frames;                    // in file order
  std::vector<std::unique_ptr<PictureFrame>> frameList;  // every frame, masks included
  std::vector<std::unique_ptr<PictureColorMap>> colourMapList;
  int drawFlags = 0;  // bit 0: disabled look
};

// ---- pictures -------------------------------------------------------------------------------------
// Name: a file path; a resource name holding "#"; or a resource number (a pointer value of 0xFFFF
// or less), the last two resolved by the host's resource table (objhost.h).
Picture *PicOpen(const char *name);
HBITMAP PicLoadBitmap(const char *name);
void PicFree(Picture *picture);
// Why the last PicOpen on this thread failed ("" after a success).
const char *PicLastError();

PictureFrame *PicNewFrame(Picture *picture);
// Allocates (height + 1) rows of the row size for width and depth; false when the size is refused.
bool PicAllocFrameBits(PictureFrame *frame, int width, int height, int depth);
// Row size rules: 1 bit (w+7)/8; 2-4 bits (4w+7)/8; 5-8 w; 9-16 2w; 17-24 3w; else 4w; then up to a
// multiple of 4. -1 on overflow.
int PicRowSize(int width, int depth);
PictureColorMap *PicAddColorMap(Picture *picture, const PictureRGB *entries, int count);
int PicNextColorMapSeq();
void PicCopyRowIn(PictureFrame *frame, const BYTE *row, int n);
void PicCopyRowOut(PictureFrame *frame, BYTE *row, int n);

// ---- readers ------------------------------------------------------------------------------------
int PicReadBMP(PicStream *stream, Picture *picture);
int PicReadPCX(PicStream *stream, Picture *picture);
int PicReadICO(PicStream *stream, Picture *picture);
int PicReadJPEG(PicStream *stream, Picture *picture);

// ---- streams ------------------------------------------------------------------------------------
struct PicStreamFuncs {
  void *(*open)(const char *name, const char *mode, const char *type);
  int (*read)(void *handle, void *buffer, int size);
  int (*write)(void *handle, const void *buffer, int size);
  long (*seek)(void *handle, long offset, int origin);
  int (*close)(void *handle);
};

constexpr int PIC_STREAM_READ = 0x1, PIC_STREAM_WRITE = 0x2, PIC_STREAM_EOF = 0x10, PIC_STREAM_ERROR = 0x20;

class PicStream {
 public:
  long pos = 0;   // position of buf[0] in the underlying file
  int left = 0;   // bytes left in buf (reading) or pending (writing)
  int index = 0;  // next byte in buf
  int flags = 0;
  void *handle = nullptr;
  const PicStreamFuncs *funcs = nullptr;
  BYTE buf[512] = {};
};

PicStream *PicStreamOpen(const char *name, const char *mode, const char *type);
int PicStreamGetc(PicStream *s);
int PicStreamGetWord(PicStream *s);  // little-endian; -1 at the end
size_t PicStreamRead(void *buffer, size_t size, size_t count, PicStream *s);
int PicStreamPutc(int c, PicStream *s);
size_t PicStreamWrite(const void *buffer, size_t size, size_t count, PicStream *s);
long PicStreamSeek(PicStream *s, long offset, int origin);
long PicStreamTell(PicStream *s);
int PicStreamClose(PicStream *s);

void *PicFileOpen(const char *name, const char *mode, const char *type);
int PicFileRead(void *handle, void *buffer, int size);
int PicFileWrite(void *handle, const void *buffer, int size);
long PicFileSeek(void *handle, long offset, int origin);
int PicFileClose(void *handle);

// ---- drawing helpers for the controls --------------------------------------------------------------
void Draw3DFrame(HDC hdc, int x, int y, int width, int height, COLORREF light, COLORREF dark);
void Draw3DFrameInner(HDC hdc, int x, int y, int width, int height, COLORREF light, COLORREF dark);
void FillRectColor(HDC hdc, int x, int y, int width, int height, COLORREF colour);
void FillRectSolid(HDC hdc, const RECT *rect, COLORREF colour);

// Internal: records the reason a reader refused a file.
void PicSetError(const char *format, ...) __attribute__((format(printf, 1, 2)));
