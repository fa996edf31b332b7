/*
 * Turns frames into bytes and bytes back into frames. EncodeFrame builds a body and puts its
 * length in front; on the receiving end, feed() collects stream bytes and next() cuts out one body
 * at a time for DecodeBody, which reads it through a bounds-checked cursor. Encoder and decoder
 * list the fields of each kind separately, so a change to one needs the same change in the other.
 * A bad length or body marks the FrameReader failed, and nothing resets that state.
 */
#include "platform/dde/frame.h"

#include <cstring>

namespace plat::dde {

namespace {

// Checked reads over one body: every read that would pass the end fails the whole body.
class BodyReader {
 public:
  explicit BodyReader(std::string_view b) : b_(b) {}
  bool u8(uint8_t *v) {
    if (!need(1)) return false;
    *v = static_cast<uint8_t>(b_[pos_++]);
    return true;
  }
  bool u16(uint16_t *v) {
    if (!need(2)) return false;
    *v = static_cast<uint16_t>(byte(0) | (byte(1) << 8));
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t *v) {
    if (!need(4)) return false;
    *v = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    pos_ += 4;
    return true;
  }
  bool str(std::string *s) {
    uint16_t n;
    // The order matters: n is set only if u16 succeeds, and the limit is tested before the bytes
    // are looked for. A failed read may already have moved past the prefix, so the body cannot be
    // read further.
    if (!u16(&n) || n > kMaxName || !need(n)) return false;
    s->assign(b_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool data(std::string *s) {
    uint32_t n;
    if (!u32(&n) || n > kMaxData || !need(n)) return false;
    s->assign(b_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool flag(bool *v) {
    uint8_t b;
    if (!u8(&b) || b > 1) return false;
    *v = b != 0;
    return true;
  }
  bool atEnd() const { return pos_ == b_.size(); }

 private:
  // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could for a huge
  // n.
  bool need(size_t n) const { return b_.size() - pos_ >= n; }
  // Without the unsigned cast, a byte above 0x7F could be sign-extended and spoil the higher bits
  // of the assembled number.
  uint32_t byte(size_t i) const { return static_cast<uint8_t>(b_[pos_ + i]); }
  std::string_view b_;
  size_t pos_ = 0;
};

void put8(std::string &o, uint8_t v) { o += static_cast<char>(v); }
void put16(std::string &o, uint16_t v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>(v >> 8);
}
void put32(std::string &o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putStr(std::string &o, std::string_view s) {
  s = s.substr(0, kMaxName);
  put16(o, static_cast<uint16_t>(s.size()));
  o += s;
}
void putData(std::string &o, std::string_view s) {
  s = s.substr(0, kMaxData);
  put32(o, static_cast<uint32_t>(s.size()));
  o += s;
}

}  // namespace

std::string EncodeFrame(const Frame &f) {
  std::string b;
  put8(b, static_cast<uint8_t>(f.kind));
  put32(b, f.id);
  switch (f.kind) {
    case FrameKind::Connect: case FrameKind::WildConnect:
      putStr(b, f.service);
      putStr(b, f.topic);
      put8(b, f.hasContext ? 1 : 0);
      put32(b, f.flags);
      put32(b, f.codePage);
      put32(b, f.security);
      break;
    case FrameKind::Request: case FrameKind::AdviseStart: case FrameKind::AdviseStop:
      putStr(b, f.item);
      put16(b, f.format);
      break;
    case FrameKind::Poke:
      putStr(b, f.item);
      put16(b, f.format);
      putData(b, f.data);
      break;
    case FrameKind::Execute: putData(b, f.data); break;
    case FrameKind::AdviseData:
      putStr(b, f.item);
      put16(b, f.format);
      put8(b, f.hasData ? 1 : 0);
      putData(b, f.data);
      break;
    case FrameKind::Reply:
      put32(b, f.result);
      put8(b, f.hasData ? 1 : 0);
      putData(b, f.data);
      break;
    case FrameKind::Disconnect: break;
  }
  std::string out;
  // The length leaves out its own four bytes: a Disconnect has a 5-byte body, so the prefix is 05
  // 00 00 00 and 9 bytes go out.
  put32(out, static_cast<uint32_t>(b.size()));
  return out + b;
}

std::optional<Frame> DecodeBody(std::string_view body) {
  if (body.size() > kMaxBody) return std::nullopt;
  BodyReader r(body);
  Frame f;
  uint8_t kind;
  if (!r.u8(&kind) || !r.u32(&f.id)) return std::nullopt;
  bool ok = true;
  switch (kind) {
    case 1: case 2:
      ok = r.str(&f.service) && r.str(&f.topic) && r.flag(&f.hasContext) && r.u32(&f.flags) && r.u32(&f.codePage) &&
           r.u32(&f.security);
      break;
    case 3: case 4: case 5: ok = r.str(&f.item) && r.u16(&f.format); break;
    // Poke and Execute have no has-data byte on the wire, so the flag is set here.
    case 6: ok = r.str(&f.item) && r.u16(&f.format) && r.data(&f.data); f.hasData = true; break;
    case 7: ok = r.data(&f.data); f.hasData = true; break;
    case 8: ok = r.str(&f.item) && r.u16(&f.format) && r.flag(&f.hasData) && r.data(&f.data); break;
    case 9: ok = r.u32(&f.result) && r.flag(&f.hasData) && r.data(&f.data); break;
    case 10: break;
    default: return std::nullopt;
  }
  if (!ok || !r.atEnd()) return std::nullopt;
  // Only 1 to 10 get past the switch, so the cast always gives a named kind.
  f.kind = static_cast<FrameKind>(kind);
  return f;
}

bool FrameReader::feed(const void *data, size_t size) {
  if (failed_) return false;
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.append(static_cast<const char *>(data), size);
  // A peer that sends faster than frames are taken out cannot grow the buffer without bound:
  // more than one whole frame of the largest size waiting is refused.
  if (buffered() > 2 * (kMaxBody + 4)) failed_ = true;
  return !failed_;
}

std::optional<Frame> FrameReader::next() {
  if (failed_ || buffered() < 4) return std::nullopt;
  const auto *p = reinterpret_cast<const uint8_t *>(buf_.data() + pos_);
  uint32_t len = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  if (len > kMaxBody) {
    failed_ = true;
    return std::nullopt;
  }
  // An incomplete body is no failure: pos_ stays at the prefix and a later call tries again.
  if (buffered() - 4 < len) return std::nullopt;
  std::optional<Frame> f = DecodeBody(std::string_view(buf_).substr(pos_ + 4, len));
  if (!f) {
    failed_ = true;
    return std::nullopt;
  }
  pos_ += 4 + len;
  // Dropping consumed bytes only when they outnumber the rest keeps the moving cheap: at pos_
  // 70000 of 100000, 30000 bytes move to free 70000.
  if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return f;
}

}  // namespace plat::dde
