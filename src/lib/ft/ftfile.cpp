// File access of the transfer engines: opening received and sent files, the text conversions of
// the option letters, the close-and-reopen cycle of ReceiveSync, and the LZW record compression
// of the older CRC protocols and ZMODEM (the classic compress coding: 9 to 12 bit codes, block
// mode with a clear code, adaptive reset when the ratio falls; magic bytes 0x1C 0x92).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ft/ftctx.h"
#include "util/strings.h"
#include "util/trace.h"

namespace {

// In block mode code 256 is reserved for the clear, so new strings are numbered from 257. Without
// block mode they start at 256.
constexpr int kClear = 256;
constexpr int kFirst = 257;
constexpr int kCheckGap = 10000;
constexpr unsigned char kMagic1 = 0x1C, kMagic2 = 0x92;
// The decoder's output stack lies in the hash table's bytes from 4096 on.
constexpr size_t kStackOffset = 4096;
// The decoder's suffix table needs 4096 bytes, one for each 12-bit code, which leaves 5003 * 4 -
// 4096 = 15916 bytes for the stack. Raising FT_MAXBITS would make the two overlap.
constexpr size_t kStackBytes = FT_HSIZE * sizeof(int32_t) - kStackOffset;

// Indexed by a bit count n: kRmask[n] keeps the low n bits of a byte and kLmask[n] clears them.
// For n = 3 these are 0x07 and 0xf8.
const unsigned char kRmask[9] = {0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff};
const unsigned char kLmask[9] = {0xff, 0xfe, 0xfc, 0xf8, 0xf0, 0xe0, 0xc0, 0x80, 0x00};

// Coder and decoder state beside the context's fields, one per context: transfers of two
// sessions compress at the same time without sharing groups or pending input.
struct LzwState {
  // A group is eight codes of equal width, so it takes exactly nbits bytes, at most 12.
  unsigned char cgroup[FT_MAXBITS] = {};
  unsigned char dgroup[FT_MAXBITS] = {};
  // Both count bits: doffset is where the next code starts in dgroup, and dsize is the limit below
  // which a whole code can still start.
  int doffset = 0, dsize = 0;
  bool dresume = false;   // the code after a clear is still to come
  bool dstarted = false;  // the header of the received stream was taken
  bool dfailed = false;   // the stream was found corrupt
  std::vector<unsigned char> dinput;  // received compressed bytes not decoded yet
  size_t dpos = 0;
};

std::mutex g_lzwLock;
std::map<const FTCTX *, std::unique_ptr<LzwState>> g_lzw;
// The state of the context whose file routine runs on this thread.
thread_local LzwState *t_lzw = nullptr;

// Valid only while an LzwScope lives on this thread, because t_lzw is null otherwise. Any new
// routine that reaches the coder or decoder has to open a scope first.
LzwState &L() { return *t_lzw; }

// Makes the context's state the current one for the length of a file routine.
class LzwScope {
 public:
  // The lock covers only the map lookup. The state lies behind a unique_ptr, so its address stays
  // put when other contexts are added to the map. Saving the previous pointer lets scopes nest, as
  // when FTwriteblock calls itself.
  explicit LzwScope(const FTCTX *ctx) : previous_(t_lzw) {
    std::lock_guard g(g_lzwLock);
    auto &state = g_lzw[ctx];
    if (!state) state = std::make_unique<LzwState>();
    t_lzw = state.get();
  }
  ~LzwScope() { t_lzw = previous_; }
  LzwScope(const LzwScope &) = delete;
  LzwScope &operator=(const LzwScope &) = delete;

 private:
  LzwState *previous_;
};

// For these protocols a compressed block may run a little over the requested size and ends on a
// complete code group. The others get blocks cut to the exact size, with the excess carried into
// the next one.
bool streaming(const FTCTX *ctx) { return ctx->protocol == FT_WWEXOCRC || ctx->protocol == FT_ZMODEM; }

bool isText(const FTCTX *ctx) { return ctx->ftype == 2 && (ctx->flags & FTF_C); }

// ---- file names ----

// A name from the peer keeps only its last component: no folder of the peer's choosing, no "..".
std::string safeName(const std::string &name) {
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  // The drive prefix goes before the test for dots, so "c:.." also ends up empty. Both opening
  // routines treat an empty name as a refusal when the name is needed for the path.
  if (base.size() >= 2 && base[1] == ':') base.erase(0, 2);
  if (base == "." || base == "..") base.clear();
  return base;
}

// ---- coder ----

void putBytes(FTCTX *ctx, const unsigned char *p, int n) {
  // There is no bounds check here. The room comes from FTreadblock, which keeps the block end 24
  // bytes short of the end of buf.
  std::memcpy(ctx->cptr, p, static_cast<size_t>(n));
  ctx->cptr += n;
  ctx->outcount += n;
}

// Packs a code into the group, lowest bits first; a negative code flushes what is left at the end
// of the input. With 9-bit codes the second one starts at bit 9: seven of its bits go into byte 1
// and two into byte 2.
void output(FTCTX *ctx, int code) {
  if (code >= 0) {
    int rOff = ctx->bitoffset, bits = ctx->nbits;
    unsigned char *bp = L().cgroup + (rOff >> 3);
    rOff &= 7;
    *bp = static_cast<unsigned char>((*bp & kRmask[rOff]) | ((code << rOff) & kLmask[rOff]));
    ++bp;
    bits -= 8 - rOff;
    code >>= 8 - rOff;
    if (bits >= 8) {
      *bp++ = static_cast<unsigned char>(code);
      code >>= 8;
      bits -= 8;
    }
    // The test matters for the last code of a 12-bit group: it ends exactly on byte 11, and an
    // unconditional store would write past cgroup.
    if (bits) *bp = static_cast<unsigned char>(code);
    ctx->bitoffset += ctx->nbits;
    if (ctx->bitoffset == ctx->nbits * 8) {
      putBytes(ctx, L().cgroup, ctx->nbits);
      ctx->bitoffset = 0;
    }
    if (ctx->freeent > ctx->maxcode || ctx->clearflag) {
      // The width changes: a partly filled group goes out whole.
      if (ctx->bitoffset > 0) putBytes(ctx, L().cgroup, ctx->nbits);
      // The decoder also reads whole groups and drops the rest of one when the width changes.
      // Three 9-bit codes therefore still go out as 9 bytes here, or both sides would lose step.
      ctx->bitoffset = 0;
      if (ctx->clearflag) {
        ctx->nbits = 9;
        ctx->maxcode = 511;
        ctx->clearflag = 0;
      } else {
        ++ctx->nbits;
        // At the full width maxcode becomes 4096 instead of 4095. As freeent stops at 4096, it
        // never exceeds maxcode again and the width stays at 12.
        ctx->maxcode = ctx->nbits == ctx->maxbits ? ctx->maxmaxcode : (1 << ctx->nbits) - 1;
      }
    }
  } else {
    // At the end only the bytes holding bits are written: 27 bits give (27 + 7) / 8 = 4 bytes.
    if (ctx->bitoffset > 0) putBytes(ctx, L().cgroup, (ctx->bitoffset + 7) / 8);
    ctx->bitoffset = 0;
  }
}

void clearHash(FTCTX *ctx) { std::fill(ctx->htab, ctx->htab + FT_HSIZE, -1); }

// Compares input to output with eight fraction bits: 20000 bytes in and 8000 out give 640, that is
// 2.5. While the ratio still improves the table is kept; otherwise it is emptied and a clear code
// tells the decoder to do the same.
void ratioCheck(FTCTX *ctx) {
  ctx->checkpoint = ctx->incount + kCheckGap;
  int32_t rat;
  // Above this count a shift by 8 would overflow 32 bits, so the output count is scaled down
  // instead.
  if (ctx->incount > 0x007fffff) {
    const int32_t d = ctx->outcount >> 8;
    rat = d == 0 ? 0x7fffffff : ctx->incount / d;
  } else {
    rat = ctx->outcount ? (ctx->incount << 8) / ctx->outcount : 0x7fffffff;
  }
  if (rat > ctx->ratio) {
    ctx->ratio = rat;
  } else {
    ctx->ratio = 0;
    clearHash(ctx);
    ctx->freeent = kFirst;
    // Set before the call, so that output writes the clear code itself at the old width and only
    // then returns to 9 bits.
    ctx->clearflag = 1;
    output(ctx, kClear);
  }
}

// Writes the three header bytes and reads the first input byte as the initial string. Needs the
// tables and maxbits that FTcinit sets up.
void coderStart(FTCTX *ctx, FILE *fp) {
  ctx->maxmaxcode = 1 << ctx->maxbits;
  ctx->cptr = ctx->buf;
  ctx->cptr[0] = kMagic1;
  ctx->cptr[1] = kMagic2;
  ctx->cptr[2] = static_cast<unsigned char>(ctx->maxbits | ctx->blockmode);
  ctx->cptr += 3;
  ctx->cdone = 0;
  ctx->bitoffset = 0;
  ctx->outcount = 3;
  ctx->clearflag = 0;
  ctx->ratio = 0;
  ctx->incount = 1;
  ctx->checkpoint = kCheckGap;
  ctx->nbits = 9;
  ctx->maxcode = 511;
  ctx->freeent = ctx->blockmode ? kFirst : 256;
  const int c = FTreadchar(ctx, fp);
  if (c < 0) {
    ctx->ent = -1;  // an empty file: only the header goes out
    // With cdone set coderFill does nothing, so the -1 in ent is never taken for a code.
    ctx->cdone = 1;
  } else {
    ctx->ent = c;
    ++ctx->bytes;
  }
  // Doubling 5003 four times passes 65536, so shift is 4 and hshift is 4. A slot (c << 4) ^ ent
  // then stays below 4096 and inside the table.
  int shift = 0;
  for (long f = FT_HSIZE; f < 65536; f *= 2) ++shift;
  ctx->hshift = 8 - shift;
  clearHash(ctx);
}

// Codes input bytes into buf at cptr until `end` is reached (and, for the streaming protocols,
// the last group is complete) or the input ends.
void coderFill(FTCTX *ctx, FILE *fp, const unsigned char *end) {
  const bool stream = streaming(ctx);
  while (!ctx->cdone) {
    if (ctx->cptr >= end && (!stream || ctx->bitoffset == 0)) return;
    const int c = FTreadchar(ctx, fp);
    if (c < 0) {
      // The string matched so far has not been sent yet; its code goes out first, then the partly
      // filled group.
      output(ctx, ctx->ent);
      output(ctx, -1);
      ctx->cdone = 1;
      return;
    }
    ++ctx->incount;
    ++ctx->bytes;
    // The key joins the next byte and the code of the string before it, so each pair is unique.
    // For 'b' after 'a' it is (98 << 12) + 97 = 401505, looked up first in slot (98 << 4) ^ 97 =
    // 1601.
    const int32_t fcode = (static_cast<int32_t>(c) << ctx->maxbits) + ctx->ent;
    int i = (c << ctx->hshift) ^ ctx->ent;
    bool hit = false;
    if (ctx->htab[i] == fcode) {
      hit = true;
    } else if (ctx->htab[i] >= 0) {
      // On a collision the probe steps back by a fixed distance. 5003 is prime, so the steps reach
      // every slot, and with at most 4096 codes a free one is left to end the loop.
      int disp = FT_HSIZE - i;
      if (i == 0) disp = 1;
      for (;;) {
        if ((i -= disp) < 0) i += FT_HSIZE;
        if (ctx->htab[i] == fcode) {
          hit = true;
          break;
        }
        if (ctx->htab[i] <= 0) break;
      }
    }
    // The longer string is already known: nothing is sent and matching goes on from its code.
    if (hit) {
      ctx->ent = ctx->codetab[i];
      continue;
    }
    output(ctx, ctx->ent);
    ctx->ent = c;
    // A new string is stored in the free slot the probe ended on. Once all codes are used the
    // table stays as it is, and only then is the ratio checked.
    if (ctx->freeent < ctx->maxmaxcode) {
      ctx->codetab[i] = static_cast<uint16_t>(ctx->freeent++);
      ctx->htab[i] = fcode;
    } else if (ctx->incount >= ctx->checkpoint && ctx->blockmode) {
      ratioCheck(ctx);
    }
  }
}

// ---- decoder ----

unsigned char *suffixTab(FTCTX *ctx) { return reinterpret_cast<unsigned char *>(ctx->htab); }
unsigned char *deStack(FTCTX *ctx) { return reinterpret_cast<unsigned char *>(ctx->htab) + kStackOffset; }

// The next code; -2 more input is needed, -1 the input ended.
int getCode(FTCTX *ctx, bool final) {
  if (ctx->clearflag || L().doffset >= L().dsize || ctx->freeent > ctx->maxcode) {
    // The new width is worked out in locals and stored only when enough input is there. A return
    // of -2 thus leaves the state untouched, and the next call repeats the same step.
    int nbits = ctx->nbits, maxcode = ctx->maxcode;
    if (ctx->freeent > maxcode) {
      ++nbits;
      maxcode = nbits == ctx->maxbits ? ctx->maxmaxcode : (1 << nbits) - 1;
    }
    if (ctx->clearflag) {
      nbits = 9;
      maxcode = 511;
    }
    const size_t left = L().dinput.size() - L().dpos;
    if (!final && left < static_cast<size_t>(nbits)) return -2;
    const size_t take = std::min(left, static_cast<size_t>(nbits));
    ctx->nbits = nbits;
    ctx->maxcode = maxcode;
    ctx->clearflag = 0;
    if (take == 0) {
      L().dsize = 0;
      L().doffset = 0;
      return -1;
    }
    std::memcpy(L().dgroup, L().dinput.data() + L().dpos, take);
    L().dpos += take;
    ctx->incount += static_cast<int32_t>(take);
    L().doffset = 0;
    // Nine bytes of 9-bit codes give 72 - 8 = 64, so codes start at bits 0 to 63, eight in all. A
    // final piece of 4 bytes gives 24, which allows starts at 0, 9 and 18, the three codes that
    // output flushed.
    L().dsize = static_cast<int>(take * 8) - (nbits - 1);
    if (L().dsize <= 0) {
      L().dsize = 0;
      return -1;
    }
  }
  // The reverse of the packing in output: low bits from the first byte, then a whole middle byte
  // if the code spans three, then the rest.
  int rOff = L().doffset, bits = ctx->nbits;
  const unsigned char *bp = L().dgroup + (rOff >> 3);
  rOff &= 7;
  int code = *bp++ >> rOff;
  bits -= 8 - rOff;
  rOff = 8 - rOff;
  if (bits >= 8) {
    code |= *bp++ << rOff;
    rOff += 8;
    bits -= 8;
  }
  if (bits > 0) code |= (*bp & kRmask[bits]) << rOff;
  L().doffset += ctx->nbits;
  return code;
}

// Writes go to the caller's file, or to the context's current one when the caller gave that (the
// ReceiveSync cycle replaces it while the decoder runs).
int putDecoded(FTCTX *ctx, FILE *fp, bool own, int c) {
  // The count goes by decoded bytes, before the text conversion in FTwritechar drops or adds any.
  ++ctx->bytes;
  ++ctx->outcount;
  return FTwritechar(ctx, c, own ? ctx->fp : fp);
}

// Takes the three header bytes; false when more input is needed (*bad set on a wrong header).
bool dcomp1(FTCTX *ctx, bool *bad, bool final) {
  *bad = false;
  if (L().dinput.size() - L().dpos < 3) {
    if (final && L().dinput.size() - L().dpos > 0) *bad = true;
    return false;
  }
  // A wrong header is not consumed, so FTwriteblock can still store these bytes as plain data.
  const unsigned char *h = L().dinput.data() + L().dpos;
  if (h[0] != kMagic1 || h[1] != kMagic2) {
    *bad = true;
    return false;
  }
  L().dpos += 3;
  ctx->incount = 3;
  ctx->outcount = 1;
  ctx->blockmode = h[2] & 0x80;
  ctx->maxbits = h[2] & 0x1f;
  // The tables are sized for 12-bit codes and decoding starts at 9 bits, so a width outside 9 to
  // 12 ends the stream. The failed mark makes later FTwriteblock calls answer 271.
  if (ctx->maxbits > FT_MAXBITS || ctx->maxbits < 9) {
    TraceLog(0x40, "%s:%d error %d\n", "dcomp1", 537, 1145);
    OutError(1145, ctx->maxbits, FT_MAXBITS);
    L().dfailed = true;
    return false;
  }
  ctx->maxmaxcode = 1 << ctx->maxbits;
  ctx->nbits = 9;
  ctx->maxcode = 511;
  for (int code = 255; code >= 0; --code) {
    ctx->codetab[code] = 0;
    suffixTab(ctx)[code] = static_cast<unsigned char>(code);
  }
  ctx->freeent = ctx->blockmode ? kFirst : 256;
  ctx->clearflag = 0;
  // Tells decode that no code has been read yet, so the first one must be a literal.
  ctx->oldcode = -1;
  L().doffset = L().dsize = 0;
  L().dresume = false;
  L().dstarted = true;
  return true;
}

// Decodes what the input holds. 0, 1300 for a file error, 271 for a corrupt stream.
int decode(FTCTX *ctx, FILE *fp, bool own, bool final) {
  unsigned char *const stack = deStack(ctx);
  for (;;) {
    int code = getCode(ctx, final);
    if (code == -2 || code == -1) return 0;
    if (ctx->oldcode < 0 || L().dresume) {
      // The first code of the stream, or the first after a clear: a literal.
      if (code >= 256) return 271;
      // After a clear the coder's next free code is the first one again.
      if (L().dresume) ctx->freeent = kFirst;
      L().dresume = false;
      ctx->finchar = ctx->oldcode = code;
      if (putDecoded(ctx, fp, own, code)) return 1300;
      continue;
    }
    // The clear flag makes getCode drop the rest of the group and return to 9 bits, matching what
    // output did after sending this code.
    if (code == kClear && ctx->blockmode) {
      for (int c = 255; c >= 0; --c) ctx->codetab[c] = 0;
      ctx->clearflag = 1;
      ctx->freeent = kFirst - 1;
      L().dresume = true;
      continue;
    }
    const int incode = code;
    size_t depth = 0;
    if (code > ctx->freeent) return 271;
    // The coder can use a string the moment it is created, one step before the decoder has it. For
    // "aaa" it sends 97 and 257: 257 equals freeent here, so the text is the previous string plus
    // its own first byte, "aa".
    if (code == ctx->freeent) {
      stack[depth++] = static_cast<unsigned char>(ctx->finchar);
      code = ctx->oldcode;
    }
    // Following the prefixes yields the bytes last to first, and the stack turns them round. The
    // limits keep a corrupt chain from overrunning the stack or the tables.
    while (code >= 256) {
      if (depth >= kStackBytes - 1 || code >= ctx->maxmaxcode) return 271;
      stack[depth++] = suffixTab(ctx)[code];
      code = ctx->codetab[code];
    }
    ctx->finchar = suffixTab(ctx)[code];
    stack[depth++] = static_cast<unsigned char>(ctx->finchar);
    while (depth > 0)
      if (putDecoded(ctx, fp, own, stack[--depth])) return 1300;
    // The entry completed now is the previous string plus the first byte of this one. The coder
    // made it earlier, when it sent the previous code.
    if (ctx->freeent < ctx->maxmaxcode) {
      ctx->codetab[ctx->freeent] = static_cast<uint16_t>(ctx->oldcode);
      suffixTab(ctx)[ctx->freeent] = static_cast<unsigned char>(ctx->finchar);
      ++ctx->freeent;
    }
    ctx->oldcode = incode;
  }
}

// Clears only the state in LzwState; the context's own fields, such as cdone, are left to the
// callers.
void resetDecoder() {
  L().dinput.clear();
  L().dpos = 0;
  L().doffset = L().dsize = 0;
  L().dresume = L().dstarted = L().dfailed = false;
}

}  // namespace

// ---- opening and closing ----

FILE *FTfopen(const char *name, const char *mode) {
  // Copies of the caller's texts, per thread: transfers on two workers open files at once.
  thread_local char s_name[FT_PATHSIZE], s_mode[8];
  // Longer names are cut to 259 characters. FileOpenWrite and FileOpenNamed refuse such paths
  // beforehand, so they never open a shortened one.
  std::snprintf(s_name, sizeof s_name, "%s", name ? name : "");
  std::snprintf(s_mode, sizeof s_mode, "%s", mode ? mode : "rb");
  return std::fopen(s_name, s_mode);
}

FILE *FileOpenRead(FTCTX *ctx, const char *path) {
  // Has to come before the status call, which takes the file's size from curfile.
  std::snprintf(ctx->curfile, FT_PATHSIZE, "%s", path ? path : "");
  FTstat(ctx, ST_SEND);
  // A null cptr makes the next compressed FTreadblock start a new stream with its own header.
  ctx->cptr = nullptr;
  ctx->pending = 0;
  ctx->touched = 0;
  FILE *fp = path && *path ? FTfopen(path, "rb") : nullptr;
  if (!fp && ctx->protocol != FT_KERMIT) FTstat(ctx, ST_ERR, 1232, path ? path : "");
  return fp;
}

// Gets the file name from the peer's header or name text, joins it to the destination and opens
// the result, resuming or appending if asked. The path is put in curfile, which putRaw uses to
// reopen the file.
FILE *FileOpenWrite(FTCTX *ctx, char *text, int form) {
  LzwScope lzw(ctx);
  ctx->append = 0;
  std::string name;
  switch (form) {
    case 2: {
      name = text ? text : "";
      if (!ctx->toupper)
        for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (!name.empty() && name.back() == '.') name.pop_back();
      ctx->ftype = 999;
      break;
    }
    case 1: {
      // Byte 0 is the type and bytes 1 to 14 the name. If byte 18 is set, bytes 27 to 30 hold the
      // size, lowest byte first: 0x10 0x27 0 0 is 10000. Above 1 it also lets bit 0 of byte 31 ask
      // for a restart.
      const auto *h = reinterpret_cast<const unsigned char *>(text);
      ctx->ftype = static_cast<signed char>(h[0]);
      const char *n = reinterpret_cast<const char *>(h + 1);
      name.assign(n, strnlen(n, 14));
      if (ctx->toupper)
        for (char &c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (h[18]) {
        ctx->fsize = static_cast<uint32_t>(h[27] | h[28] << 8 | h[29] << 16 | static_cast<uint32_t>(h[30]) << 24);
        if (h[18] > 1) {
          ctx->crcbyte = 1;
          if (h[31] & 1) ctx->restart = 1;
        }
      }
      break;
    }
    default: {
      const auto *h = reinterpret_cast<const unsigned char *>(text);
      ctx->ftype = ctx->deftype;
      // Eight name bytes and three of extension, padded with blanks and with the top bit masked
      // off: "README  TXT" becomes "readme.txt" unless toupper is set.
      for (int i = 1; i <= 8 && (h[i] & 0x7f) != ' '; ++i) name += static_cast<char>(h[i] & 0x7f);
      if ((h[9] & 0x7f) != ' ') name += '.';
      for (int i = 9; i <= 11 && (h[i] & 0x7f) != ' '; ++i) name += static_cast<char>(h[i] & 0x7f);
      if (!ctx->toupper)
        for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      break;
    }
  }
  const uint32_t headerSize = form == 1 ? ctx->fsize : 0;
  // Going through c_str cuts the name at the first NUL, which masked header bytes may contain.
  name = safeName(std::string(name.c_str()));

  std::string path;
  const char *dest = ctx->destdir ? ctx->destdir : "";
  if (ctx->destisfile) {
    path = dest;
  } else {
    if (*dest && std::strcmp(dest, ".") != 0) {
      path = dest;
      if (ctx->destisdir && !path.empty() && !std::strchr("/:\\", path.back())) path += '/';
    }
    // The name is added only for a folder or when there is no destination; otherwise the
    // destination text is itself the path.
    if (ctx->destisdir || path.empty()) path += name;
  }
  const bool refused = path.size() >= FT_PATHSIZE || (!ctx->destisfile && name.empty());
  std::snprintf(ctx->curfile, FT_PATHSIZE, "%s", path.c_str());
  FTstat(ctx, ST_SENDNS);
  ctx->fsize = headerSize;
  if (ctx->destisdir) ++ctx->npaks;
  // A colon at the end asks for appending: "log:" opens "log" at its end and cancels a restart.
  // The length test leaves a bare drive such as "C:" alone.
  if (path.size() >= 3 && path.back() == ':') {
    path.pop_back();
    ctx->append = 1;
    ctx->restart = 0;
  }
  if (ctx->restart && (ctx->flags & FTF_C) && ctx->ftype != ctx->deftype) {
    FTstat(ctx, ST_ERR, 274);
    ctx->restart = 0;
  }
  // The size already on disk becomes the position to resume from. The "a+b" mode below keeps those
  // bytes, where "w+b" would empty the file.
  if (ctx->restart) ctx->startpos = static_cast<int32_t>(FTfilesize(ctx, path.c_str()));
  FILE *fp = refused ? nullptr : FTfopen(path.c_str(), ctx->append || ctx->restart ? "a+b" : "w+b");
  // Drops undecoded input and failure marks of an earlier file, which would otherwise run into
  // this one.
  resetDecoder();
  ctx->cdone = 0;
  ctx->pending = 0;
  ctx->touched = 0;
  if (!fp) {
    if (form == 2 && text)
      std::snprintf(text, FT_PATHSIZE, "%s", path.c_str());
    else
      FTstat(ctx, ST_ERR, 1117, path.c_str());
    return nullptr;
  }
  if (ctx->restart) {
    std::fseek(fp, 0, SEEK_END);
    const long at = std::ftell(fp);
    if (at != ctx->startpos) FTstat(ctx, ST_MSG, 275, at, static_cast<long>(ctx->startpos));
  }
  FTstat(ctx, ST_MSG, 276, path.c_str());
  return fp;
}

FILE *FileOpenNamed(FTCTX *ctx, const char *name) {
  LzwScope lzw(ctx);
  ctx->append = 0;
  // Unlike FileOpenWrite this does not look at destisfile, destisdir or restart: the destination
  // always counts as a folder.
  const std::string base = safeName(name ? name : "");
  std::string path;
  const char *dest = ctx->destdir ? ctx->destdir : "";
  if (*dest && std::strcmp(dest, ".") != 0) {
    path = dest;
    if (!std::strchr("/:\\", path.back())) path += '/';
  }
  path += base;
  std::snprintf(ctx->curfile, FT_PATHSIZE, "%s", path.c_str());
  FTstat(ctx, ST_SENDNS);
  resetDecoder();
  ctx->cdone = 0;
  ctx->pending = 0;
  ctx->touched = 0;
  FILE *fp = base.empty() || path.size() >= FT_PATHSIZE ? nullptr : FTfopen(path.c_str(), "w+b");
  if (!fp) {
    FTstat(ctx, ST_ERR, 1117, path.c_str());
    return nullptr;
  }
  FTstat(ctx, ST_MSG, 276, path.c_str());
  return fp;
}

// When receiving, first decodes what was held back for want of a full group, then closes. Returns
// 0 or the first error: 1300 or 1304 for the file, 271 for a cut or corrupt stream.
int FileClose(FTCTX *ctx, FILE *fp, int receiving) {
  LzwScope lzw(ctx);
  int result = 0;
  // Noted before decoding, because ReceiveSync may close this handle and put another in ctx->fp;
  // fp is then read again from the context.
  const bool own = fp == ctx->fp;
  if (receiving) {
    if (ctx->compress && ctx->htab && L().dstarted && !L().dfailed) {
      ctx->cdone = 1;
      ctx->climit = ctx->uptr;
      const int r = decode(ctx, fp, own, true);
      if (r == 1300) result = 1300;
      if (r == 271 || L().dpos < L().dinput.size()) result = 271;
    } else if (ctx->compress && ctx->htab && !L().dstarted && !L().dfailed && L().dpos < L().dinput.size()) {
      // Fewer bytes than a header: a cut compressed stream, or a short file sent as it is.
      const size_t n = L().dinput.size() - L().dpos;
      const unsigned char *p = L().dinput.data() + L().dpos;
      // A remainder that begins like the magic bytes is a cut stream. Anything else is plain data
      // too short for a header and is written out.
      if (p[0] == kMagic1 && (n < 2 || p[1] == kMagic2)) {
        result = 271;
      } else {
        FTstat(ctx, ST_MSG, 272);
        for (size_t i = 0; i < n && !result; ++i) result = FTwritechar(ctx, p[i], own ? ctx->fp : fp);
      }
    }
    if (own) fp = ctx->fp;
    if (ctx->addeof && (ctx->flags & (FTF_M | FTF_T)) && fp) std::fputc(26, fp);
  }
  resetDecoder();
  if (fp) {
    // The error flag has to be read before fclose, after which the handle is gone.
    const bool failed = std::ferror(fp) != 0;
    if ((std::fclose(fp) != 0 || failed) && !ctx->append) {
      FTstat(ctx, ST_ERR, receiving ? 1300 : 1304);
      if (!result) result = receiving ? 1300 : 1304;
    }
  }
  if (own) ctx->fp = nullptr;
  ctx->append = 0;
  return result;
}

// ---- characters and blocks ----

int FTreadchar(FTCTX *ctx, FILE *fp) {
  if (ctx->pending) {
    // The held byte is stored plus one so that 0 can mean none: a held NUL is kept as 1.
    const int c = ctx->pending - 1;
    ctx->pending = 0;
    return c;
  }
  for (;;) {
    const int c = fp ? std::fgetc(fp) : EOF;
    if (c == EOF) return -1;
    ctx->touched = 1;
    // With both options set for these protocols, CR is skipped and ^Z is handed on as NUL.
    if ((ctx->protocol == FT_WEXOCRC || ctx->protocol == FT_MODEM7) && (ctx->flags & FTF_C) && (ctx->flags & FTF_M)) {
      if (c == 26) return 0;
      if (c == '\r') continue;
    }
    return c;
  }
}

namespace {

// One byte to the file, with the close-and-reopen cycle of ReceiveSync.
int putRaw(FTCTX *ctx, int c, FILE *&fp) {
  if (ctx->syncbytes && fp && fp == ctx->fp) {
    // With synccount at 3, three bytes are written and the fourth first closes and reopens the
    // file.
    if (--ctx->synccount < 0) {
      ctx->synccount = ctx->syncbytes;
      const bool failed = std::fclose(fp) != 0;
      // Cleared before reopening, so that a failure leaves a null handle and not a closed one that
      // FileClose would close again.
      ctx->fp = fp = nullptr;
      if (failed) return 1300;
      ctx->fp = fp = FTfopen(ctx->curfile, "a+b");
      if (!fp) return 258;
    }
  }
  if (!fp || std::fputc(c, fp) == EOF) return 1300;
  return 0;
}

}  // namespace

int FTwritechar(FTCTX *ctx, int c, FILE *fp) {
  c &= 0xff;
  if (!isText(ctx)) {
    if (ctx->flags & (FTF_M | FTF_U)) {
      // Under M "a\r\n" stays "a\r\n": the CR is dropped here and a new one is put before the LF.
      // Under U alone it becomes "a\n".
      if (c == 0 || c == '\r' || c == 26) return 0;
      if ((ctx->flags & FTF_M) && c == '\n') {
        ctx->touched = 1;
        // putRaw takes fp by reference, so if this write reopens the file, the LF that follows
        // goes to the new handle.
        if (int r = putRaw(ctx, '\r', fp)) return r;
      }
    }
  } else if (c == '\r') {
    ctx->touched = 1;
    if (int r = putRaw(ctx, '\r', fp)) return r;
    c = '\n';
  }
  ctx->touched = 1;
  return putRaw(ctx, c, fp);
}

// Without compression the data go into buffer, padded to count with the fill character, and the
// result is the number of real bytes. With compression buffer is not touched: the block lies in
// ctx->buf. 0 means the end.
int FTreadblock(FTCTX *ctx, FILE *fp, unsigned char *buffer, int count) {
  LzwScope lzw(ctx);
  if (count <= 0) return 0;
  if (!ctx->compress || !ctx->htab) {
    int n = 0;
    while (n < count) {
      const int c = FTreadchar(ctx, fp);
      if (c < 0) break;
      buffer[n++] = static_cast<unsigned char>(c);
    }
    ctx->bytes += static_cast<uint32_t>(n);
    if (n == 0) return 0;
    std::memset(buffer + n, ctx->fillchar & 0xff, static_cast<size_t>(count - n));
    return n;
  }
  // The coder writes at most one code group past the end of a block.
  count = std::min(count, FT_BUFSIZE - 2 * FT_MAXBITS);
  if (!ctx->cptr) {
    coderStart(ctx, fp);
  } else if (streaming(ctx)) {
    ctx->cptr = ctx->buf;
  } else {
    // Bytes produced beyond the last block begin this one.
    unsigned char *const blockEnd = ctx->buf + ctx->cblock;
    if (ctx->climit <= blockEnd) {
      ctx->cptr = ctx->buf;
      if (ctx->cdone) return 0;  // everything was sent
    } else {
      // The 3 header bytes and fourteen 9-byte groups make 129 bytes, so after a 128-byte block
      // one byte moves to the front. This uses the previous cblock, which is why the new size is
      // stored only afterwards.
      const size_t carry = static_cast<size_t>(ctx->climit - blockEnd);
      std::memmove(ctx->buf, blockEnd, carry);
      ctx->cptr = ctx->buf + carry;
    }
  }
  ctx->cblock = count;
  coderFill(ctx, fp, ctx->buf + count);
  ctx->climit = ctx->cptr;
  const int produced = static_cast<int>(ctx->cptr - ctx->buf);
  if (streaming(ctx)) return produced;
  return std::min(produced, count);
}

int FTwriteblock(FTCTX *ctx, FILE *fp, const unsigned char *data, int count) {
  LzwScope lzw(ctx);
  if (count < 0) return 0;
  const bool own = fp == ctx->fp;
  if (!ctx->compress || !ctx->htab) {
    // The handle is fetched from the context for every byte, as any write may have replaced it.
    for (int i = 0; i < count; ++i)
      if (int r = FTwritechar(ctx, data[i], own ? ctx->fp : fp)) return r;
    ctx->bytes += static_cast<uint32_t>(count);
    FILE *f = own ? ctx->fp : fp;
    return f && std::ferror(f) ? 1300 : 0;
  }
  // For this protocol a record under 128 bytes is the last one, so the decoder may use an
  // incomplete final group.
  if (ctx->protocol == FT_WEXOCRC && count < 128) ctx->cdone = 1;
  if (L().dfailed) return 271;
  // Keep what is not decoded yet, and take the record.
  L().dinput.erase(L().dinput.begin(), L().dinput.begin() + static_cast<long>(L().dpos));
  L().dpos = 0;
  L().dinput.insert(L().dinput.end(), data, data + count);
  if (!L().dstarted) {
    bool bad = false;
    if (!dcomp1(ctx, &bad, ctx->cdone != 0)) {
      if (L().dfailed) return 1145;
      if (bad) {
        // Not a compressed stream: the data are stored as they came.
        ctx->compress = 0;
        FTstat(ctx, ST_MSG, 272);
        // Copied because resetDecoder empties dinput. With compress now 0, the call below takes
        // the plain path and does not come back here.
        std::vector<unsigned char> raw(L().dinput.begin(), L().dinput.end());
        resetDecoder();
        return FTwriteblock(ctx, fp, raw.data(), static_cast<int>(raw.size()));
      }
      return 0;
    }
  }
  const int r = decode(ctx, fp, own, ctx->cdone != 0);
  if (r == 271) L().dfailed = true;
  // The record buffer starts over for the next record.
  ctx->uptr = ctx->cptr;
  return r;
}

// Returns 1 when the tables are ready, 0 when memory ran out. Existing tables are kept with their
// settings. Coder and decoder share htab, so a context can work in only one direction at a time.
int FTcinit(FTCTX *ctx) {
  if (ctx->htab && ctx->codetab) return 1;
  ctx->htab = static_cast<int32_t *>(std::calloc(FT_HSIZE, sizeof(int32_t)));
  ctx->codetab = static_cast<uint16_t *>(std::calloc(FT_HSIZE, sizeof(uint16_t)));
  if (!ctx->htab || !ctx->codetab) {
    FTstat(ctx, ST_ERR, 269);
    FTcfree(ctx);
    return 0;
  }
  ctx->maxbits = FT_MAXBITS;
  ctx->maxmaxcode = 1 << FT_MAXBITS;
  ctx->freeent = 0;
  ctx->blockmode = 0x80;
  ctx->clearflag = 0;
  ctx->ratio = 0;
  ctx->checkpoint = kCheckGap;
  ctx->incount = 1;
  return 1;
}

void FTdreset(FTCTX *ctx) {
  LzwScope lzw(ctx);
  resetDecoder();
  ctx->cdone = 0;
}

// The map is keyed by address, so without this a new context at the same address would inherit old
// state. It must not run while an LzwScope of the context is open, since t_lzw would then dangle.
void FTdroplzw(const FTCTX *ctx) {
  std::lock_guard g(g_lzwLock);
  g_lzw.erase(ctx);
}

void FTcfree(FTCTX *ctx) {
  std::free(ctx->htab);
  std::free(ctx->codetab);
  // Null tables send FTreadblock and FTwriteblock down the uncompressed path and let FTcinit
  // allocate again.
  ctx->htab = nullptr;
  ctx->codetab = nullptr;
}

void FTcrecords(FTCTX *ctx, int receiving, int records) {
  char text[FT_MSGSIZE];
  int n = std::snprintf(text, sizeof text, "%d records %s", records, receiving ? "received" : "transferred");
  if (ctx->compress) {
    const long num = receiving ? ctx->outcount - ctx->incount : ctx->incount - ctx->outcount;
    const long den = receiving ? ctx->outcount : ctx->incount;
    long pct = 0;
    // The factor is in hundredths of a percent: 20000 bytes sent as 8000 give 12000 * 10000 /
    // 20000 = 6000, shown as 60.00%. From 214749 on the product could overflow a 32-bit long, so
    // the divisor is reduced instead.
    if (den > 1) pct = std::labs(num) < 214749 ? num * 10000 / den : num / (den / 10000 ? den / 10000 : 1);
    // The sign is printed separately, since -50 / 100 is 0 and would lose it.
    const long a = std::labs(pct);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", compression factor %s%ld.%02ld%%",
                  pct < 0 ? "-" : "", a / 100, a % 100);
  }
  FTstat(ctx, ST_MSG, 268, text);
}

void FTidtext(FTCTX *, char *out) { std::memcpy(out, "12345678", 8); }

// Builds the 12-byte header that form 0 of FileOpenWrite reads: "readme.txt" gives a zero byte and
// "README  TXT", with no terminator. The extension starts at the last dot, and longer parts are
// cut to 8 and 3 characters.
void FTshortname(const char *name, char *out) {
  out[0] = 0;
  std::memset(out + 1, ' ', 11);
  const char *dot = std::strrchr(name, '.');
  const size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  for (size_t i = 0; i < stem && i < 8; ++i) out[1 + i] = static_cast<char>(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]);
  if (dot)
    for (size_t i = 0; dot[1 + i] && i < 3; ++i)
      out[9 + i] = static_cast<char>(dot[1 + i] >= 'a' && dot[1 + i] <= 'z' ? dot[1 + i] - 32 : dot[1 + i]);
}
