/*
 * Turns the service's registry values into queue settings and a peer policy. The readers change a
 * field only when its value passes the type and size checks, so whatever the caller put there
 * beforehand acts as the default. Queue sub-keys are listed by name, opened one at a time and
 * handed to the reader; the caller closes the opened key. The peer policy comes from the service
 * key itself, and its address list is stored already masked so that a later test is one AND and
 * one compare per range.
 */
#include "exe/lpd/settings.h"

#include <cstring>

#include "platform/folders.h"
#include "platform/net/net.h"

namespace lpd {

namespace {

// A text value into a 132-byte buffer, terminated by the reader: missing, not a text or too long
// leaves the field alone.
void readText(plat::HKEY key, const char *name, std::string &field) {
  BYTE buf[kTextValueBuffer];
  DWORD type = 0, size = sizeof buf;
  if (plat::RegQueryValueEx(key, name, &type, buf, &size) != ERROR_SUCCESS) return;
  if (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ) return;
  // The stored size may or may not include a terminator, so the search for one is bounded by the
  // size.
  size_t n = strnlen(reinterpret_cast<const char *>(buf), size);
  field.assign(reinterpret_cast<const char *>(buf), n);
}

bool readDword(plat::HKEY key, const char *name, uint32_t &out) {
  DWORD v = 0, type = 0, size = sizeof v;
  if (plat::RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE *>(&v), &size) != ERROR_SUCCESS) return false;
  // Rejecting other types and sizes here, before the copy, keeps a half-filled number from
  // reaching the caller's field.
  if (type != plat::REG_DWORD || size != sizeof v) return false;
  out = v;
  return true;
}

}  // namespace

void readQueueSettings(plat::HKEY key, QueueSettings &s) {
  readText(key, "LocalPrinter", s.localPrinter);
  readText(key, "FontName", s.fontName);
  readText(key, "RemoteHost", s.remoteHost);
  readText(key, "RemoteQueue", s.remoteQueue);
  readText(key, "SpoolDir", s.spoolDir);
  uint32_t v;
  if (readDword(key, "Flags", v)) {
    // For example 0x1014 gives flags 0x14 (banner and enable) and pages code 2, two logical pages
    // per sheet.
    s.flags = v & kFlagBits;
    s.pagesCode = static_cast<int>((v & kPagesMask) >> kPagesShift);
  }
  if (readDword(key, "LoggingLevel", v)) s.loggingLevel = static_cast<uint8_t>(v & 0xFF);
  if (readDword(key, "MinFree", v)) s.minFree = v;
  // Worked out last because it depends on both Flags and SpoolDir, each of which may have just
  // changed or kept its earlier value.
  s.spoolDirectory = (s.flags & kUseTempDir) || s.spoolDir.empty() ? plat::tempDir() : s.spoolDir;
}

std::vector<std::string> queueKeyNames() {
  std::vector<std::string> names;
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kServiceKey, 0, plat::KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  std::string name;
  for (DWORD i = 0; plat::RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  plat::RegCloseKey(key);
  return names;
}

plat::HKEY openQueueKey(const std::string &name) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(kServiceKey) + "\\" + name, 0, plat::KEY_READ,
                         &key) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

bool PeerPolicy::allows(uint32_t address, uint16_t peerPort) const {
  // Tested before the host rules, so "*" does not lift the port requirement; 1023 is the highest
  // port that passes.
  if (reservedPortOnly && peerPort >= 1024) return false;
  if (everyHost) return true;
  for (auto [net, mask] : allowed)
    if ((address & mask) == net) return true;
  return false;
}

bool parseAllowedHosts(const std::string &text, PeerPolicy &p) {
  // Ranges and the "*" mark are collected aside and merged after the whole text has parsed, so an
  // error in the last item leaves the policy untouched.
  std::vector<std::pair<uint32_t, uint32_t>> items;
  bool every = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',' || text[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = text.find_first_of(" ,\t", i);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(i, end - i);
    i = end;
    if (item == "*") {
      every = true;
      continue;
    }
    int bits = 32;
    if (size_t slash = item.find('/'); slash != std::string::npos) {
      std::string b = item.substr(slash + 1);
      // At most two digits get through, so stoi can neither throw nor overflow; 33 to 99 are
      // refused just below.
      if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos) return false;
      bits = std::stoi(b);
      if (bits > 32) return false;
      item.resize(slash);
    }
    uint8_t a[4];
    if (!plat::net::parseIPv4(item, a)) return false;
    uint32_t addr = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
    // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    items.emplace_back(addr & mask, mask);
  }
  p.allowed.insert(p.allowed.end(), items.begin(), items.end());
  p.everyHost = p.everyHost || every;
  return true;
}

PeerPolicy readPeerPolicy() {
  PeerPolicy p;
  bool haveHosts = false;
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kServiceKey, 0, plat::KEY_READ, &key) == ERROR_SUCCESS) {
    uint32_t v;
    // 0 or a number above 65535 leaves the default port in place.
    if (readDword(key, "Port", v) && v != 0 && v <= 0xFFFF) p.port = static_cast<uint16_t>(v);
    if (readDword(key, "RequireReservedPort", v)) p.reservedPortOnly = v != 0;
    std::string listen;
    readText(key, "ListenAddress", listen);
    uint8_t a[4];
    if (!listen.empty()) {
      // An address that cannot be read keeps the service to this machine.
      p.listenAddress = plat::net::parseIPv4(listen, a)
                            ? (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3]
                            : 0x7F000001u;
    }
    DWORD type = 0, size = 0;
    // The first query asks only for type and size, so the buffer can be sized and the limit
    // applied before the text is read.
    if (plat::RegQueryValueEx(key, "AllowedHosts", &type, nullptr, &size) == ERROR_SUCCESS &&
        type == plat::REG_SZ && size <= 4096) {
      std::string text(size, '\0');
      if (plat::RegQueryValueEx(key, "AllowedHosts", &type, reinterpret_cast<BYTE *>(text.data()), &size) ==
          ERROR_SUCCESS) {
        text.resize(strnlen(text.data(), size));
        // A malformed list lets nobody in rather than guessing what was meant.
        haveHosts = true;
        if (!parseAllowedHosts(text, p)) {
          p.allowed.clear();
          p.everyHost = false;
        }
      }
    }
    plat::RegCloseKey(key);
  }
  // Reached when the key or the value could not be read, is not a plain text or exceeds 4096
  // bytes. A list that was read but holds no items does not come here and admits no peer.
  if (!haveHosts) p.allowed.emplace_back(0x7F000000u, 0xFF000000u);
  return p;
}

}  // namespace lpd
