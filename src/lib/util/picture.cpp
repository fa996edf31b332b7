// Picture model, picture streams, format detection and the BMP, PCX, ICO and JPEG readers.
#include "util/picture.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util/gif.h"
#include "util/objhost.h"
#include "util/picrender.h"
#include "util/trace.h"

namespace {
// One buffer per thread, so a message belongs to the last failure on the calling thread and the
// pointer from PicLastError sees the next message written there.
thread_local char lastError[200];
// Atomic, because pictures may be decoded on several threads and two maps must not get the same
// number.
std::atomic<int> colourMapSeq{0};

// Windows resource names can be small integers stored in the pointer itself. Such a value, null
// included, must not be read as a string.
bool isResourceNumber(const char *name) { return reinterpret_cast<uintptr_t>(name) <= 0xFFFF; }

// Checked little-endian reads from a header block.
struct HeaderBytes {
  // Reads outside the n available bytes return 0 instead of failing, so a short header shows up as
  // zero fields that the readers then check.
  const BYTE *p;
  size_t n;
  // Testing `off` first keeps `n - off` from wrapping around, which `off + len <= n` would not
  // guarantee for large values.
  bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
  uint32_t u8(size_t off) const { return has(off, 1) ? p[off] : 0; }
  uint32_t u16(size_t off) const { return has(off, 2) ? uint32_t(p[off]) | (uint32_t(p[off + 1]) << 8) : 0; }
  uint32_t u32(size_t off) const { return has(off, 4) ? u16(off) | (u16(off + 2) << 16) : 0; }
  int32_t i32(size_t off) const { return static_cast<int32_t>(u32(off)); }
};

bool sizeAllowed(int64_t w, int64_t h) {
  // The sides are checked before the product, and 64-bit arguments let callers pass unfiltered
  // header values, including negative ones.
  return w > 0 && h > 0 && w <= PIC_MAX_SIDE && h <= PIC_MAX_SIDE && w * h <= PIC_MAX_PIXELS;
}
}  // namespace

// Formats the message into the thread's buffer, cut to its size if necessary, and writes it to the
// trace as well.
void PicSetError(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(lastError, sizeof lastError, format, ap);
  va_end(ap);
  TraceLog(TRACE_DRIVER, "Picture: %s\n", lastError);
}
const char *PicLastError() { return lastError; }

// ---- model --------------------------------------------------------------------------------------

PictureFrame *PicNewFrame(Picture *picture) {
  // The picture owns the frame through frameList from here on, even if decoding fails. The readers
  // add it to `frames`, the list that is shown, when it is complete. Growing the list moves the
  // owning pointers and not the frames, so the returned address stays valid.
  picture->frameList.push_back(std::make_unique<PictureFrame>());
  return picture->frameList.back().get();
}

// Computes the bytes of a row, rounded up to a multiple of 4 as DIB rows require, or -1 for a
// width out of range. Ten pixels at 24 bits need 30 bytes and take 32. Depths 2 and 3 count as 4
// bits.
int PicRowSize(int width, int depth) {
  if (width <= 0 || width > PIC_MAX_SIDE) return -1;
  int64_t w = width, bytes;
  if (depth <= 1)
    bytes = (w + 7) / 8;
  else if (depth <= 4)
    bytes = (4 * w + 7) / 8;
  else if (depth <= 8)
    bytes = w;
  else if (depth <= 16)
    bytes = 2 * w;
  else if (depth <= 24)
    bytes = 3 * w;
  else
    bytes = 4 * w;
  return static_cast<int>((bytes + 3) & ~int64_t(3));
}

// Sets up size, layout and zeroed pixels. The checks come first, so a refused size leaves the
// frame as it was.
bool PicAllocFrameBits(PictureFrame *frame, int width, int height, int depth) {
  if (!sizeAllowed(width, height)) {
    PicSetError("frame size %dx%d refused", width, height);
    return false;
  }
  int row = PicRowSize(width, depth);
  if (row < 0) return false;
  frame->width = width;
  frame->height = height;
  frame->depth = depth;
  frame->rowSize = row;
  frame->packed = 1;
  frame->dataSize = static_cast<size_t>(row) * static_cast<size_t>(height);
  // One spare row, as decoders may finish a row past the last.
  frame->data.assign(frame->dataSize + static_cast<size_t>(row), 0);
  return true;
}

int PicNextColorMapSeq() { return ++colourMapSeq; }

// Copies the entries into a map owned by the picture and gives it a number of its own. Counts
// outside 0 to 256 return null; null entries leave the colours of the new map as constructed.
PictureColorMap *PicAddColorMap(Picture *picture, const PictureRGB *entries, int count) {
  if (count < 0 || count > 256) return nullptr;
  auto map = std::make_unique<PictureColorMap>();
  map->seq = PicNextColorMapSeq();
  map->count = count;
  if (entries) std::copy(entries, entries + count, map->entries);
  picture->colourMapList.push_back(std::move(map));
  return picture->colourMapList.back().get();
}

// Here n counts rows from the top while the storage is bottom-up, so row 0 of a frame of height 10
// goes to storage row 9. `row` must hold rowSize bytes, padding included. Rows outside the frame
// are ignored.
void PicCopyRowIn(PictureFrame *frame, const BYTE *row, int n) {
  if (n < 0 || n >= frame->height) return;
  std::memcpy(frame->row(frame->height - 1 - n), row, static_cast<size_t>(frame->rowSize));
}
void PicCopyRowOut(PictureFrame *frame, BYTE *row, int n) {
  if (n < 0 || n >= frame->height) return;
  std::memcpy(row, frame->row(frame->height - 1 - n), static_cast<size_t>(frame->rowSize));
}

void PicFree(Picture *picture) { delete picture; }

// ---- file functions -------------------------------------------------------------------------------

void *PicFileOpen(const char *name, const char *mode, const char *) {
  if (!name || !mode) return nullptr;
  bool plus = std::strchr(mode, '+') != nullptr;
  int flags = 0;
  // The first letter selects the access and a '+' adds the other direction; further letters such
  // as 'b' make no difference.
  switch (mode[0]) {
    case 'r':
      flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return nullptr;
  }
  int fd = ::open(name, flags | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Opening a directory for reading succeeds on POSIX systems, so it is turned away here and not
  // at the first read.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Descriptor 0 is valid but would look like a null handle, so handles are the descriptor plus 1.
  // fdOf undoes this.
  return reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1);
}
static int fdOf(void *h) { return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1); }
// Returns the bytes read, which may be fewer than asked for, 0 at the end of the file and -1 on an
// error. refill tells its two flags apart by this.
int PicFileRead(void *handle, void *buffer, int size) {
  if (size <= 0) return 0;
  ssize_t n = ::read(fdOf(handle), buffer, static_cast<size_t>(size));
  return n < 0 ? -1 : static_cast<int>(n);
}
int PicFileWrite(void *handle, const void *buffer, int size) {
  if (size <= 0) return 0;
  ssize_t n = ::write(fdOf(handle), buffer, static_cast<size_t>(size));
  return n < 0 ? -1 : static_cast<int>(n);
}
long PicFileSeek(void *handle, long offset, int origin) {
  // The numbers 0, 1 and 2 are translated to the system's constants; another origin gives -1.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return static_cast<long>(::lseek(fdOf(handle), offset, whence));
}
int PicFileClose(void *handle) { return ::close(fdOf(handle)) == 0 ? 0 : -1; }

namespace {
// The stream code below reaches files and resources through one of these two tables and needs no
// knowledge of which it has.
const PicStreamFuncs fileFuncs = {PicFileOpen, PicFileRead, PicFileWrite, PicFileSeek, PicFileClose};

void *resOpen(const char *name, const char *mode, const char *type) {
  return ObjResourceOpen(name, type, mode);
}
int resRead(void *h, void *buf, int size) { return ObjResourceRead(h, buf, size); }
int resWrite(void *, const void *, int) { return -1; }  // resources are read-only
long resSeek(void *h, long off, int origin) { return ObjResourceSeek(h, off, origin); }
int resClose(void *h) { return ObjResourceClose(h); }
const PicStreamFuncs resourceFuncs = {resOpen, resRead, resWrite, resSeek, resClose};

// Writes out the buffered bytes. For a stream without write access, or with nothing pending, it
// succeeds at once, so PicStreamSeek and PicStreamClose can call it for any stream.
bool flush(PicStream *s) {
  if (!(s->flags & PIC_STREAM_WRITE) || s->left == 0) return true;
  int done = 0;
  // A write may accept part of the data, so it is repeated for the rest. A result of 0 counts as
  // an error, as the loop would otherwise not end.
  while (done < s->left) {
    int n = s->funcs->write(s->handle, s->buf + done, s->left - done);
    if (n <= 0) {
      s->flags |= PIC_STREAM_ERROR;
      return false;
    }
    done += n;
  }
  s->pos += s->left;
  s->left = 0;
  return true;
}

// Fetches the next block once the current one is used up. The end and error flags stick until a
// successful seek, so repeated reads at the end do not reach the source again.
bool refill(PicStream *s) {
  if (s->flags & (PIC_STREAM_EOF | PIC_STREAM_ERROR)) return false;
  // `pos` is the source offset of buf[0]. The consumed bytes are added before the index returns to
  // 0, which keeps PicStreamTell right even when the read then fails.
  s->pos += s->index;
  s->index = 0;
  int n = s->funcs->read(s->handle, s->buf, sizeof s->buf);
  if (n <= 0) {
    s->left = 0;
    s->flags |= n < 0 ? PIC_STREAM_ERROR : PIC_STREAM_EOF;
    return false;
  }
  s->left = n;
  return true;
}
}  // namespace

PicStream *PicStreamOpen(const char *name, const char *mode, const char *type) {
  if (!mode) return nullptr;
  // A resource needs a type and a name that is a number or contains '#'. The number test comes
  // first because strchr must not be given such a pointer.
  bool resource = type && (isResourceNumber(name) || std::strchr(name, '#'));
  // A resource number is no file name: without a type it cannot be opened at all.
  if (!resource && isResourceNumber(name)) return nullptr;
  const PicStreamFuncs *funcs = resource ? &resourceFuncs : &fileFuncs;
  void *h = funcs->open(name, mode, type);
  if (!h) return nullptr;
  auto *s = new PicStream;
  s->funcs = funcs;
  s->handle = h;
  // Modes starting with 'w' or 'a' write, 'r' reads, and a '+' permits both.
  s->flags = mode[0] == 'r' ? PIC_STREAM_READ : PIC_STREAM_WRITE;
  if (std::strchr(mode, '+')) s->flags |= PIC_STREAM_READ | PIC_STREAM_WRITE;
  return s;
}

// Returns a value from 0 to 255, or -1 at the end, on an error or when the stream is not readable.
// A byte of 0xFF is 255 and stays distinct from -1.
int PicStreamGetc(PicStream *s) {
  if (!s || !(s->flags & PIC_STREAM_READ)) return -1;
  if (s->index >= s->left && !refill(s)) return -1;
  return s->buf[s->index++];
}

// Reads two bytes, low byte first. If either is missing the result is -1, so half a word is not
// returned.
int PicStreamGetWord(PicStream *s) {
  int lo = PicStreamGetc(s);
  int hi = PicStreamGetc(s);
  if (lo < 0 || hi < 0) return -1;
  return lo | (hi << 8);
}

size_t PicStreamRead(void *buffer, size_t size, size_t count, PicStream *s) {
  if (!s || !buffer || size == 0 || !(s->flags & PIC_STREAM_READ)) return 0;
  // Refuses a request whose total size would overflow, since the product below decides how much is
  // copied.
  if (count > SIZE_MAX / size) return 0;
  BYTE *out = static_cast<BYTE *>(buffer);
  size_t want = size * count, got = 0;
  while (got < want) {
    if (s->index >= s->left && !refill(s)) break;
    size_t n = std::min(want - got, static_cast<size_t>(s->left - s->index));
    std::memcpy(out + got, s->buf + s->index, n);
    s->index += static_cast<int>(n);
    got += n;
  }
  // Counts whole elements, like fread. With 10 bytes left and elements of 4, a request for 3
  // returns 2, although all 10 bytes were copied and consumed.
  return got / size;
}

int PicStreamPutc(int c, PicStream *s) {
  if (!s || !(s->flags & PIC_STREAM_WRITE)) return -1;
  // The buffer is emptied when the next byte finds it full, so a write error can surface later
  // than the byte that caused it, at the latest in PicStreamClose.
  if (s->left >= static_cast<int>(sizeof s->buf) && !flush(s)) return -1;
  s->buf[s->left++] = static_cast<BYTE>(c);
  return c & 0xFF;
}

size_t PicStreamWrite(const void *buffer, size_t size, size_t count, PicStream *s) {
  if (!s || !buffer || size == 0 || count > SIZE_MAX / size) return 0;
  const BYTE *in = static_cast<const BYTE *>(buffer);
  size_t n = size * count, i = 0;
  for (; i < n; ++i)
    if (PicStreamPutc(in[i], s) < 0) break;
  // Elements that were written in part are not counted.
  return i / size;
}

long PicStreamSeek(PicStream *s, long offset, int origin) {
  if (!s) return -1;
  if (!flush(s)) return -1;
  // The source is ahead of the caller by the bytes still buffered, so a relative seek is turned
  // into an absolute one. With 100 bytes buffered from offset 0 and 10 consumed, moving by 5 must
  // lead to 15 and not to 105.
  if (origin == 1) offset += s->pos + s->index;  // relative to the logical position
  long r = s->funcs->seek(s->handle, offset, origin == 1 ? 0 : origin);
  if (r < 0) return -1;
  s->pos = r;
  // The buffered bytes belong to the old position and are dropped. Clearing the flags lets reading
  // resume after the end was reached.
  s->left = 0;
  s->index = 0;
  s->flags &= ~(PIC_STREAM_EOF | PIC_STREAM_ERROR);
  return r;
}

long PicStreamTell(PicStream *s) {
  if (!s) return -1;
  // For a stream that only writes, the pending bytes lie after `pos`; for the others the consumed
  // bytes do.
  return (s->flags & PIC_STREAM_WRITE) && !(s->flags & PIC_STREAM_READ) ? s->pos + s->left
                                                                        : s->pos + s->index;
}

int PicStreamClose(PicStream *s) {
  if (!s) return -1;
  // The handle is closed and the stream deleted even when the flush fails. The result is -1 if
  // either step failed, and the pointer is invalid in both cases.
  bool ok = flush(s);
  int r = s->funcs->close(s->handle);
  delete s;
  return ok && r >= 0 ? 0 : -1;
}

// ---- BMP ------------------------------------------------------------------------------------------

namespace {
// Decodes RLE8 (nibbles = false) or RLE4 bitmap data into bottom-up rows of one byte (RLE8) or
// packed 4-bit pixels (RLE4). Every run, literal and delta is clipped to the frame.
void decodeRle(PicStream *s, PictureFrame *f, bool nibbles) {
  int x = 0, y = 0;  // y counts rows from the bottom, as stored
  auto put = [&](int v) {
    if (x < f->width && y < f->height) {
      BYTE *row = f->row(y);
      if (nibbles) {
        // Two pixels share a byte, so the other nibble must be preserved.
        BYTE &b = row[x >> 1];
        b = (x & 1) ? static_cast<BYTE>((b & 0xF0) | (v & 0x0F))
                    : static_cast<BYTE>((b & 0x0F) | ((v & 0x0F) << 4));
      } else {
        row[x] = static_cast<BYTE>(v);
      }
    }
    // The position advances for clipped pixels too.
    ++x;
  };
  // Data comes in byte pairs. A first byte above 0 is a run length and the second its value; a
  // first byte of 0 makes the second a command or the length of a literal run.
  while (y < f->height) {
    int count = PicStreamGetc(s);
    int value = PicStreamGetc(s);
    if (count < 0 || value < 0) return;  // truncated: keep the rows decoded so far
    if (count > 0) {
      for (int i = 0; i < count && x < f->width; ++i)
        put(nibbles ? ((i & 1) ? value & 0x0F : value >> 4) : value);
      continue;
    }
    switch (value) {
      case 0:  // end of row
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2: {  // delta: move right and up (towards the top) within the frame
        int dx = PicStreamGetc(s), dy = PicStreamGetc(s);
        if (dx < 0 || dy < 0) return;
        x = std::min(x + dx, f->width);
        // This may move y past the last row, which ends the outer loop.
        y += dy;
        break;
      }
      default: {  // literal run, padded to a 16-bit boundary
        int n = value;
        // Five RLE4 pixels occupy 3 bytes plus 1 of padding.
        int bytes = nibbles ? (n + 1) / 2 : n;
        int pad = (bytes & 1) ? 1 : 0;
        int b = 0;
        // Runs through the whole literal even beyond the row's end. Its bytes must be consumed, or
        // the next pair would be read from the middle of the data.
        for (int i = 0; i < n; ++i) {
          if (!nibbles || (i & 1) == 0) {
            b = PicStreamGetc(s);
            if (b < 0) return;
          }
          put(nibbles ? ((i & 1) ? b & 0x0F : b >> 4) : b);
        }
        if (pad && PicStreamGetc(s) < 0) return;
        break;
      }
    }
  }
}
}  // namespace

// Reads an uncompressed, RLE4 or RLE8 bitmap. As in the other readers here, the stream is closed
// on every path, success or not, and the frame joins `frames` at the end.
int PicReadBMP(PicStream *s, Picture *p) {
  BYTE hdr[54] = {};
  size_t got = PicStreamRead(hdr, 1, sizeof hdr, s);
  HeaderBytes h{hdr, got};
  // 14 bytes of file header and 12 of the smallest info header are the least that can be parsed.
  if (got < 14 + 12 || hdr[0] != 'B' || hdr[1] != 'M') {
    PicSetError("BMP header too short");
    PicStreamClose(s);
    return 0;
  }
  uint32_t headerSize = h.u32(14);
  // The 12-byte header has 16-bit sizes, no compression or colour count, and 3-byte colour
  // entries. The longer ones need at least 40 bytes.
  bool core = headerSize == 12;
  if (!core && (headerSize < 40 || got < 54)) {
    PicSetError("BMP info header of %u bytes not supported", headerSize);
    PicStreamClose(s);
    return 0;
  }
  int64_t width = core ? int64_t(h.u16(18)) : int64_t(h.i32(18));
  int64_t height = core ? int64_t(h.u16(20)) : int64_t(h.i32(22));
  int depth = static_cast<int>(core ? h.u16(24) : h.u16(28));
  uint32_t compression = core ? 0 : h.u32(30);
  uint32_t used = core ? 0 : h.u32(46);
  // A negative height marks rows stored from the top down. The value is 64 bits wide, so even the
  // lowest 32-bit number can be negated.
  bool topDown = height < 0;
  if (topDown) height = -height;
  // RLE data is tied to its depth, 8 bits for type 1 and 4 bits for type 2, and is accepted for
  // bottom-up bitmaps alone, since decodeRle counts its rows from the bottom.
  if (!sizeAllowed(width, height) || (depth != 1 && depth != 4 && depth != 8 && depth != 24) ||
      compression > 2 || (compression == 1 && depth != 8) || (compression == 2 && depth != 4) ||
      (topDown && compression != 0)) {
    PicSetError("BMP of %lldx%lld, %d bits, compression %u refused", static_cast<long long>(width),
                static_cast<long long>(height), depth, compression);
    PicStreamClose(s);
    return 0;
  }
  PictureFrame *f = PicNewFrame(p);
  if (!PicAllocFrameBits(f, static_cast<int>(width), static_cast<int>(height), depth)) {
    PicStreamClose(s);
    return 0;
  }
  f->topDown = topDown ? 1 : 0;
  if (depth <= 8) {
    int entries = 1 << depth;
    // The header may announce fewer colours than the depth allows. The rest stay black, and the
    // map gets the full number, so each possible pixel value has an entry.
    if (used > 0 && used < static_cast<uint32_t>(entries)) entries = static_cast<int>(used);
    int size = core ? 3 : 4;
    PictureRGB rgb[256] = {};
    // Reading the 54 header bytes may have gone into the colour table, or stopped short of it when
    // the info header is longer, so its position is computed from the header size.
    if (PicStreamSeek(s, 14 + static_cast<long>(headerSize), 0) < 0) {
      PicStreamClose(s);
      return 0;
    }
    for (int i = 0; i < entries; ++i) {
      BYTE e[4];
      if (PicStreamRead(e, 1, static_cast<size_t>(size), s) != static_cast<size_t>(size)) {
        PicSetError("BMP colour table truncated");
        PicStreamClose(s);
        return 0;
      }
      // File entries are stored as blue, green, red.
      rgb[i] = PictureRGB{e[2], e[1], e[0]};
    }
    f->colourMap = PicAddColorMap(p, rgb, 1 << depth);
  }
  // The pixels start where the file header says, which need not be right behind the colour table.
  if (PicStreamSeek(s, static_cast<long>(h.u32(10)), 0) < 0) {
    PicStreamClose(s);
    return 0;
  }
  if (compression == 0) {
    // File rows have the same padding as frame rows and are read in file order; topDown records
    // which end comes first.
    for (int y = 0; y < f->height; ++y) {
      if (PicStreamRead(f->row(y), 1, static_cast<size_t>(f->rowSize), s) !=
          static_cast<size_t>(f->rowSize)) {
        PicSetError("BMP pixel rows truncated");
        PicStreamClose(s);
        return 0;
      }
    }
  } else {
    decodeRle(s, f, compression == 2);
  }
  PicStreamClose(s);
  p->frames.push_back(f);
  return 1;
}

// ---- PCX ------------------------------------------------------------------------------------------

namespace {
// The standard 16-colour palette of PCX images without a usable palette of their own.
const PictureRGB pcxDefault16[16] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                     {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                     {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                     {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// One run-length coded scan line of n bytes; false at the end of the data. A run is clipped to
// the line.
bool PcxReadRow(PicStream *s, BYTE *out, int n) {
  int i = 0;
  while (i < n) {
    int c = PicStreamGetc(s);
    if (c < 0) return false;
    // Two set top bits mark a run, with its length in the lower six: 0xC5 followed by 7 yields
    // five bytes of 7. A plain byte stands for itself.
    if ((c & 0xC0) == 0xC0) {
      int count = c & 0x3F;
      int v = PicStreamGetc(s);
      if (v < 0) return false;
      for (int k = 0; k < count && i < n; ++k) out[i++] = static_cast<BYTE>(v);
    } else {
      out[i++] = static_cast<BYTE>(c);
    }
  }
  return true;
}
}  // namespace

// Reads a PCX image, whose scan lines come from the top down with the planes of a line one after
// the other. Each line is unpacked, rearranged into the frame's pixel layout and stored bottom-up
// by PicCopyRowIn.
int PicReadPCX(PicStream *s, Picture *p) {
  BYTE hdr[128];
  if (PicStreamRead(hdr, 1, sizeof hdr, s) != sizeof hdr) {
    PicSetError("PCX header too short");
    PicStreamClose(s);
    return 0;
  }
  HeaderBytes h{hdr, sizeof hdr};
  int version = hdr[1], bpp = hdr[3], planes = hdr[65];
  // The header stores the first and last column and row, both inclusive, hence the added 1.
  // Reversed limits give a size of 0 or less, which sizeAllowed refuses.
  int64_t width = int64_t(h.u16(8)) - int64_t(h.u16(4)) + 1;
  int64_t height = int64_t(h.u16(10)) - int64_t(h.u16(6)) + 1;
  int64_t bpl = h.u16(66);
  int depth;
  // Three 8-bit planes make a 24-bit frame; one to four 1-bit planes give one index bit each; a
  // single plane keeps its own depth. Other combinations become 0 and are refused.
  if (bpp == 8 && planes == 3)
    depth = 24;
  else if (bpp == 1 && planes >= 1 && planes <= 4)
    depth = planes;
  else if (planes == 1 && (bpp == 2 || bpp == 4 || bpp == 8))
    depth = bpp;
  else
    depth = 0;
  // A line must have enough bytes for the width in each plane. The loops below index `line` by
  // pixel and rely on this.
  if (!depth || !sizeAllowed(width, height) || bpl * 8 < width * bpp || bpl > 4 * PIC_MAX_SIDE) {
    PicSetError("PCX of %lldx%lld, %d bits in %d planes refused", static_cast<long long>(width),
                static_cast<long long>(height), bpp, planes);
    PicStreamClose(s);
    return 0;
  }
  int w = static_cast<int>(width), hgt = static_cast<int>(height);
  PictureFrame *f = PicNewFrame(p);
  // Several 1-bit planes are combined, and 2-bit pixels spread, into one byte per pixel.
  bool planar = (bpp == 1 && planes > 1) || bpp == 2;
  if (!PicAllocFrameBits(f, w, hgt, depth)) {
    PicStreamClose(s);
    return 0;
  }
  if (planar) {
    // Combined plane bits: one byte per pixel, packed later for display.
    f->packed = 0;
    // Replaces the layout PicAllocFrameBits chose for this depth with byte pixels, still rounded
    // to 4 bytes and with a spare row. The depth stays, and PicPackPixels uses it later.
    f->rowSize = (w + 3) & ~3;
    f->dataSize = static_cast<size_t>(f->rowSize) * static_cast<size_t>(hgt);
    f->data.assign(f->dataSize + static_cast<size_t>(f->rowSize), 0);
  }
  size_t lineBytes = static_cast<size_t>(bpl) * static_cast<size_t>(planes);
  std::vector<BYTE> line(lineBytes), out(static_cast<size_t>(f->rowSize));
  for (int y = 0; y < hgt; ++y) {
    if (!PcxReadRow(s, line.data(), static_cast<int>(lineBytes))) break;  // keep rows so far
    // Clears what the previous row left in the padding.
    std::fill(out.begin(), out.end(), 0);
    if (depth == 24) {
      for (int x = 0; x < w; ++x) {
        // The file holds a line's red, green and blue planes in that order, while frames store
        // blue first.
        out[3 * static_cast<size_t>(x)] = line[static_cast<size_t>(2 * bpl + x)];
        out[3 * static_cast<size_t>(x) + 1] = line[static_cast<size_t>(bpl + x)];
        out[3 * static_cast<size_t>(x) + 2] = line[static_cast<size_t>(x)];
      }
    } else if (bpp == 2) {
      for (int x = 0; x < w; ++x)
        out[static_cast<size_t>(x)] =
            static_cast<BYTE>((line[static_cast<size_t>(x >> 2)] >> (6 - 2 * (x & 3))) & 3);
    } else if (planar) {
      for (int x = 0; x < w; ++x) {
        int v = 0;
        for (int j = 0; j < planes; ++j)
          if (line[static_cast<size_t>(j * bpl + (x >> 3))] & (0x80 >> (x & 7))) v |= 1 << j;
        out[static_cast<size_t>(x)] = static_cast<BYTE>(v);
      }
    } else {
      // The two lengths can differ through padding, so the shorter one limits the copy.
      std::memcpy(out.data(), line.data(), std::min(out.size(), static_cast<size_t>(bpl)));
    }
    PicCopyRowIn(f, out.data(), y);
  }
  PictureRGB pal[256] = {};
  if (depth == 1) {
    pal[1] = PictureRGB{255, 255, 255};
    f->colourMap = PicAddColorMap(p, pal, 2);
  } else if (depth == 8) {
    bool trailing = false;
    // A 256-colour palette takes the last 768 bytes of the file behind a marker byte of 12, hence
    // the offset of 769 from the end. This seek leaves the pixel data, so it has to come after the
    // rows.
    if (version > 4 && PicStreamSeek(s, -769, 2) >= 0 && PicStreamGetc(s) == 12) {
      BYTE raw[768];
      if (PicStreamRead(raw, 1, sizeof raw, s) == sizeof raw) {
        for (int i = 0; i < 256; ++i) pal[i] = PictureRGB{raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
        trailing = true;
      }
    }
    // Without that palette the 16 colours in the header are used and the other entries stay black.
    if (!trailing)
      for (int i = 0; i < 16; ++i) pal[i] = PictureRGB{hdr[16 + 3 * i], hdr[17 + 3 * i], hdr[18 + 3 * i]};
    f->colourMap = PicAddColorMap(p, pal, 256);
  } else if (depth < 24) {
    f->colourMap = PicAddColorMap(p, pcxDefault16, 16);
  }
  PicStreamClose(s);
  p->frames.push_back(f);
  return 1;
}

// ---- ICO ------------------------------------------------------------------------------------------

int PicReadICO(PicStream *s, Picture *p) {
  BYTE dir[22];
  BYTE bih[40];
  if (PicStreamRead(dir, 1, sizeof dir, s) != sizeof dir) {
    PicSetError("ICO directory too short");
    PicStreamClose(s);
    return 0;
  }
  HeaderBytes d{dir, sizeof dir};
  // The directory stores a side in one byte, where 0 stands for 256.
  int width = dir[6] ? dir[6] : 256, height = dir[7] ? dir[7] : 256;
  uint32_t offset = d.u32(18);
  // An offset below 22 would point into the directory data just read.
  if (d.u16(4) == 0 || offset < 22 || PicStreamSeek(s, static_cast<long>(offset), 0) < 0 ||
      PicStreamRead(bih, 1, sizeof bih, s) != sizeof bih) {
    PicSetError("ICO image header missing");
    PicStreamClose(s);
    return 0;
  }
  HeaderBytes b{bih, sizeof bih};
  int depth = static_cast<int>(b.u16(14));
  if (b.u32(0) != 40 || (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) ||
      b.u32(16) != 0) {
    PicSetError("ICO image of %d bits refused", depth);
    PicStreamClose(s);
    return 0;
  }
  // The mask is a frame too, owned by the picture, but it is reached through `f->mask` and does
  // not join `frames`, so it is not counted as an image.
  PictureFrame *f = PicNewFrame(p);
  PictureFrame *m = PicNewFrame(p);
  // 32-bit pixels are kept as 24-bit ones; the fourth byte is dropped in the row loop.
  if (!PicAllocFrameBits(f, width, height, depth == 32 ? 24 : depth) ||
      !PicAllocFrameBits(m, width, height, 1)) {
    PicStreamClose(s);
    return 0;
  }
  if (depth <= 8) {
    PictureRGB rgb[256] = {};
    for (int i = 0; i < (1 << depth); ++i) {
      BYTE e[4];
      if (PicStreamRead(e, 1, 4, s) != 4) {
        PicSetError("ICO colour table truncated");
        PicStreamClose(s);
        return 0;
      }
      rgb[i] = PictureRGB{e[2], e[1], e[0]};
    }
    f->colourMap = PicAddColorMap(p, rgb, 1 << depth);
  }
  // The row length in the file depends on the file's depth. For 32 bits it is larger than the
  // frame's row, for the other depths the two are equal and the row is copied whole.
  int fileRow = PicRowSize(width, depth);
  std::vector<BYTE> row(static_cast<size_t>(fileRow));
  for (int y = 0; y < height; ++y) {
    if (PicStreamRead(row.data(), 1, row.size(), s) != row.size()) {
      PicSetError("ICO image rows truncated");
      PicStreamClose(s);
      return 0;
    }
    if (depth == 32) {
      BYTE *out = f->row(y);
      for (int x = 0; x < width; ++x) std::memcpy(out + 3 * x, row.data() + 4 * x, 3);
    } else {
      std::memcpy(f->row(y), row.data(), row.size());
    }
  }
  for (int y = 0; y < height; ++y) {
    if (PicStreamRead(m->row(y), 1, static_cast<size_t>(m->rowSize), s) != static_cast<size_t>(m->rowSize)) {
      PicSetError("ICO mask truncated");
      PicStreamClose(s);
      return 0;
    }
  }
  // With this map a mask bit of 1 is white, which is what PicDrawTransparent needs to keep the
  // destination there.
  PictureRGB bw[2] = {{0, 0, 0}, {255, 255, 255}};
  m->colourMap = PicAddColorMap(p, bw, 2);
  f->mask = m;
  PicStreamClose(s);
  p->frames.push_back(f);
  return 1;
}

// ---- JPEG -----------------------------------------------------------------------------------------

namespace {
// Error manager of one decoder: the error exit returns to this decoder's own jump buffer, so any
// number of JPEG pictures can be decoded at once on different threads.
struct JpegError {
  // Must stay the first member: the library hands back a pointer to `mgr`, and jpegErrorExit casts
  // it to the whole struct. JpegSource depends on the same layout.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
void jpegErrorExit(j_common_ptr cinfo) {
  auto *e = reinterpret_cast<JpegError *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  // The library does not expect its error exit to return. The text is formatted before the jump,
  // as PicReadJPEG reports it afterwards.
  longjmp(e->jump, 1);
}
// This and the next function replace the library's default handlers, which print to stderr.
void jpegSilent(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

struct JpegSource {
  jpeg_source_mgr mgr;
  PicStream *stream;
  JOCTET buf[4096];
};
void srcInit(j_decompress_ptr) {}
// Refills the decoder's input from the stream and always returns TRUE, so the decoder is not
// suspended for lack of data.
boolean srcFill(j_decompress_ptr cinfo) {
  auto *src = reinterpret_cast<JpegSource *>(cinfo->src);
  size_t n = PicStreamRead(src->buf, 1, sizeof src->buf, src->stream);
  if (n == 0) {
    // End of data: an end-of-image marker lets the decoder finish with what it has.
    src->buf[0] = 0xFF;
    src->buf[1] = JPEG_EOI;
    n = 2;
  }
  src->mgr.next_input_byte = src->buf;
  src->mgr.bytes_in_buffer = n;
  return TRUE;
}
void srcSkip(j_decompress_ptr cinfo, long count) {
  auto *src = reinterpret_cast<JpegSource *>(cinfo->src);
  // The skip can be longer than the buffered data. Skipping 5000 bytes with 1000 left drops those,
  // refills, and drops 4000 of the next block. Past the end of the data, srcFill still supplies 2
  // bytes at a time, so the loop ends.
  while (count > 0) {
    if (src->mgr.bytes_in_buffer == 0) srcFill(cinfo);
    size_t n = std::min(static_cast<size_t>(count), src->mgr.bytes_in_buffer);
    src->mgr.next_input_byte += n;
    src->mgr.bytes_in_buffer -= n;
    count -= static_cast<long>(n);
  }
}
void srcTerm(j_decompress_ptr) {}

// Everything a decode needs lives here, outside the frames the error exit jumps over.
struct JpegDecode {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JpegSource src;
  PictureFrame *frame = nullptr;
  // The row buffers are members so that their memory is released with the struct, even when the
  // decoder jumps out in the middle of a row.
  std::vector<JSAMPLE> line;
  std::vector<BYTE> row;
};

// The decoding steps; the error exit jumps back into PicReadJPEG, so this function keeps no
// object with a destructor of its own.
void jpegDecode(JpegDecode &d, Picture *p) {
  jpeg_decompress_struct &c = d.cinfo;
  jpeg_read_header(&c, TRUE);
  // The size is known after the header and is checked before jpeg_start_decompress allocates its
  // working memory.
  if (!sizeAllowed(c.image_width, c.image_height)) {
    std::snprintf(d.err.message, sizeof d.err.message, "JPEG size %ux%u refused", c.image_width,
                  c.image_height);
    // Own errors take the same way out as the library's: fill in the message, then jump.
    longjmp(d.err.jump, 1);
  }
  if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK) {
    std::snprintf(d.err.message, sizeof d.err.message, "JPEG colour space %d not supported",
                  c.jpeg_color_space);
    longjmp(d.err.jump, 1);
  }
  jpeg_start_decompress(&c);
  int w = static_cast<int>(c.output_width), h = static_cast<int>(c.output_height);
  PictureFrame *f = d.frame;
  PictureRGB map[256] = {};
  if (c.out_color_space == JCS_GRAYSCALE && c.output_components == 1) {
    // Grey samples serve directly as indices into a map whose entry i is the grey level i.
    for (int i = 0; i < 256; ++i) map[i] = PictureRGB{BYTE(i), BYTE(i), BYTE(i)};
    if (!PicAllocFrameBits(f, w, h, 8)) longjmp(d.err.jump, 1);
    f->colourMap = PicAddColorMap(p, map, 256);
  } else if (c.out_color_space == JCS_RGB && c.quantize_colors) {
    if (c.actual_number_of_colors > 256) {
      std::snprintf(d.err.message, sizeof d.err.message, "JPEG colour map of %d entries",
                    c.actual_number_of_colors);
      longjmp(d.err.jump, 1);
    }
    for (int i = 0; i < c.actual_number_of_colors; ++i) {
      // The library's colour map is indexed by component first and colour second.
      BYTE r = c.colormap[0][i];
      map[i] = c.out_color_components == 1 ? PictureRGB{r, r, r}
                                           : PictureRGB{r, c.colormap[1][i], c.colormap[2][i]};
    }
    if (!PicAllocFrameBits(f, w, h, 8)) longjmp(d.err.jump, 1);
    f->colourMap = PicAddColorMap(p, map, 256);
  } else if (c.out_color_space == JCS_RGB && c.output_components == 3) {
    if (!PicAllocFrameBits(f, w, h, 24)) longjmp(d.err.jump, 1);
  } else {
    std::snprintf(d.err.message, sizeof d.err.message, "JPEG output colour space %d not supported",
                  c.out_color_space);
    longjmp(d.err.jump, 1);
  }
  int comps = f->depth == 24 ? 3 : 1;
  std::vector<JSAMPLE> &line = d.line;
  std::vector<BYTE> &row = d.row;
  line.assign(static_cast<size_t>(w) * static_cast<size_t>(comps), 0);
  row.assign(static_cast<size_t>(f->rowSize), 0);
  while (c.output_scanline < c.output_height) {
    // The row number is taken before the read, because jpeg_read_scanlines advances
    // output_scanline.
    int n = static_cast<int>(c.output_scanline);
    JSAMPROW rows[1] = {line.data()};
    if (jpeg_read_scanlines(&c, rows, 1) != 1) break;
    std::fill(row.begin(), row.end(), 0);
    if (comps == 3) {
      for (int x = 0; x < w; ++x) {
        // The decoder delivers red first, frames store blue first.
        row[3 * static_cast<size_t>(x)] = line[3 * static_cast<size_t>(x) + 2];
        row[3 * static_cast<size_t>(x) + 1] = line[3 * static_cast<size_t>(x) + 1];
        row[3 * static_cast<size_t>(x) + 2] = line[3 * static_cast<size_t>(x)];
      }
    } else {
      std::memcpy(row.data(), line.data(), static_cast<size_t>(w));
    }
    PicCopyRowIn(f, row.data(), n);
  }
  jpeg_finish_decompress(&c);
}
}  // namespace

int PicReadJPEG(PicStream *s, Picture *p) {
  // Held on the heap and not reassigned after setjmp, so the pointer is still valid after a jump
  // and frees the whole state on both ways out.
  auto d = std::make_unique<JpegDecode>();
  d->cinfo.err = jpeg_std_error(&d->err.mgr);
  d->err.mgr.error_exit = jpegErrorExit;
  d->err.mgr.emit_message = jpegSilent;
  d->err.mgr.output_message = jpegNoOutput;
  d->frame = PicNewFrame(p);
  // Must be set before the first library call that can fail, jpeg_create_decompress included. A
  // failure anywhere in the decode arrives here a second time, with a nonzero result.
  if (setjmp(d->err.jump)) {
    PicSetError("JPEG: %s", d->err.message);
    jpeg_destroy_decompress(&d->cinfo);
    PicStreamClose(s);
    return 0;
  }
  jpeg_create_decompress(&d->cinfo);
  // The source is attached after jpeg_create_decompress, since that call clears the decompress
  // struct except for its error manager.
  d->src.stream = s;
  d->src.mgr.init_source = srcInit;
  d->src.mgr.fill_input_buffer = srcFill;
  d->src.mgr.skip_input_data = srcSkip;
  d->src.mgr.resync_to_restart = jpeg_resync_to_restart;
  d->src.mgr.term_source = srcTerm;
  // An empty buffer makes the decoder call srcFill for its first byte.
  d->src.mgr.bytes_in_buffer = 0;
  d->src.mgr.next_input_byte = nullptr;
  d->cinfo.src = &d->src.mgr;
  jpegDecode(*d, p);
  jpeg_destroy_decompress(&d->cinfo);
  PicStreamClose(s);
  p->frames.push_back(d->frame);
  return 1;
}

// ---- detection ------------------------------------------------------------------------------------

Picture *PicOpen(const char *name) {
  // Clears the message of an earlier picture, so that PicLastError speaks about this call.
  lastError[0] = 0;
  PicStream *s = PicStreamOpen(name, "rb", "PICTURE");
  if (!s) {
    PicSetError("cannot open picture");
    return nullptr;
  }
  // Picks the reader by the first four bytes of the content and not by the file name. The stream
  // is then rewound, as each reader parses its header from the start.
  BYTE sig[4];
  if (PicStreamRead(sig, 1, 4, s) != 4) {
    PicSetError("picture file too short");
    PicStreamClose(s);
    return nullptr;
  }
  int (*reader)(PicStream *, Picture *) = nullptr;
  unsigned first = (unsigned(sig[0]) << 8) | sig[1];
  if (first == 0x0A03 || first == 0x0A05)
    reader = PicReadPCX;
  else if (sig[0] == 'B' && sig[1] == 'M')
    reader = PicReadBMP;
  else if (first == 0xFFD8)
    reader = PicReadJPEG;
  else if (sig[0] == 0 && sig[1] == 0 && sig[2] == 1 && sig[3] == 0)
    reader = PicReadICO;
  else if (std::memcmp(sig, "GIF8", 4) == 0)
    reader = PicReadGIF;
  if (!reader || PicStreamSeek(s, 0, 0) != 0) {
    PicSetError("unknown picture format");
    PicStreamClose(s);
    return nullptr;
  }
  auto *p = new Picture;
  // The reader closes the stream itself, so it is not closed again here. Freeing the picture also
  // releases frames and maps of an unfinished decode.
  if (!reader(s, p)) {
    PicFree(p);
    return nullptr;
  }
  p->stream = nullptr;
  p->count = static_cast<int>(p->frames.size());
  p->last = p->count - 1;
  for (PictureFrame *f : p->frames) {
    // The picture has to enclose its frames including their offsets: one of width 50 at x = 20
    // requires a width of 70.
    p->width = std::max(p->width, f->x + f->width);
    p->height = std::max(p->height, f->y + f->height);
    p->bits = std::max(p->bits, f->depth);
  }
  // The shift is capped at 24 bits; 8 bits give 256.
  p->colours = p->bits >= 24 ? (1 << 24) : (1 << p->bits);
  if (p->count == 0) {
    PicSetError("picture has no frame");
    PicFree(p);
    return nullptr;
  }
  return p;
}

HBITMAP PicLoadBitmap(const char *name) {
  Picture *p = PicOpen(name);
  if (!p) return nullptr;
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  // The bitmap is independent of the picture, which can be freed right after. The caller has to
  // delete the bitmap.
  HBITMAP b = PicRealize(screen, p);
  DeleteDC(screen);
  PicFree(p);
  return b;
}

// ---- drawing helpers ------------------------------------------------------------------------------

void FillRectColor(HDC hdc, int x, int y, int width, int height, COLORREF colour) {
  // The right and bottom edges of a RECT are exclusive, so x + width covers exactly `width`
  // pixels.
  RECT r{x, y, x + width, y + height};
  FillRectSolid(hdc, &r, colour);
}

void FillRectSolid(HDC hdc, const RECT *rect, COLORREF colour) {
  if (!rect) return;
  // An opaque, clipped, empty text output paints the rectangle in the background colour.
  COLORREF old = SetBkColor(hdc, colour);
  ExtTextOutW(hdc, rect->left, rect->top, ETO_OPAQUE | ETO_CLIPPED, rect, u"", 0, nullptr);
  SetBkColor(hdc, old);
}

// The four lines overlap at the corners and the dark ones are drawn last, so the top right and
// bottom left corners turn out dark.
void Draw3DFrame(HDC hdc, int x, int y, int width, int height, COLORREF light, COLORREF dark) {
  FillRectColor(hdc, x, y, width, 1, light);              // top
  FillRectColor(hdc, x, y, 1, height, light);             // left
  FillRectColor(hdc, x + width - 1, y, 1, height, dark);  // right
  FillRectColor(hdc, x, y + height - 1, width, 1, dark);  // bottom
}

// Differs from Draw3DFrame in one corner: the top right pixel stays light.
void Draw3DFrameInner(HDC hdc, int x, int y, int width, int height, COLORREF light, COLORREF dark) {
  FillRectColor(hdc, x, y, width, 1, light);
  FillRectColor(hdc, x, y, 1, height, light);
  // The dark edges start one pixel below the top and end at the left edge.
  FillRectColor(hdc, x + width - 1, y + 1, 1, height - 1, dark);
  FillRectColor(hdc, x, y + height - 1, width, 1, dark);
}
