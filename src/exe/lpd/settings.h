// The print service's settings in the machine registry: the service key, one sub-key per print
// queue with its printer, forwarding and spool values, and the bits of a queue's Flags. The agent
// writes them; the service reads them when it starts listening and when it is told to reload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace lpd {

inline constexpr const char *kServiceKey = "Software\\Norvane Software\\Norvane lpd";
inline constexpr const char *kServiceName = "ZelLPD";
inline constexpr uint16_t kDefaultPort = 515;

// Flags of a queue sub-key.
enum : uint32_t {
  kDirectToPort = 0x1,
  kRedirect = 0x2,
  kBanner = 0x4,
  kWrapText = 0x8,
  kEnable = 0x10,
  kResume = 0x20,
  kBorders = 0x40,
  kLandscape = 0x80,
  kUseTempDir = 0x100,
  kCRLFTranslation = 0x200,
  kForceBinary = 0x400,
  kFlagBits = 0x7FF,      // bits 0-10, copied one by one
  kPagesMask = 0x1800,    // bits 11-12: the pages-per-sheet code
  kPagesShift = 11,
};

// Limits of the stored texts: the service reads each text value into 132 bytes.
inline constexpr size_t kQueueNameMax = 131;
inline constexpr size_t kTextValueBuffer = 132;

struct QueueSettings {
  std::string localPrinter, fontName, remoteHost, remoteQueue, spoolDir;
  uint8_t loggingLevel = 0;
  uint32_t minFree = 0;  // kilobytes that must stay free on the spool file system
  uint32_t flags = 0;    // bits 0-10 only
  int pagesCode = 0;     // 0 not set, 1 one, 2 two, 3 four logical pages per sheet
  // The folder the spool files live in: SpoolDir, or the temporary folder when UseTempDir is
  // set or SpoolDir is empty.
  std::string spoolDirectory;
};

// Reads a queue sub-key into the settings; a value that is missing, of another type or too long
// for its buffer leaves its field as it was.
void readQueueSettings(plat::HKEY queueKey, QueueSettings &s);
// The names of the queue sub-keys of the service key (empty when it cannot be opened).
std::vector<std::string> queueKeyNames();
// Opens a queue's sub-key for reading; nullptr when it cannot be opened.
plat::HKEY openQueueKey(const std::string &name);

// Who may talk to the service (values of the service key).
struct PeerPolicy {
  uint16_t port = kDefaultPort;       // "Port": 0 or missing means 515
  // "ListenAddress": the dotted IPv4 address to listen on; missing means every local address.
  uint32_t listenAddress = 0;
  // "AllowedHosts": IPv4 addresses or a.b.c.d/n ranges separated by blanks or commas, or "*" for
  // every host. Missing: only this machine (127.0.0.0/8).
  std::vector<std::pair<uint32_t, uint32_t>> allowed;  // address, mask (host byte order)
  bool everyHost = false;
  // "RequireReservedPort" not 0: peers must connect from a port below 1024.
  bool reservedPortOnly = false;
  bool allows(uint32_t address, uint16_t port) const;
};
PeerPolicy readPeerPolicy();
// Parses an "AllowedHosts" text; false (and nothing added) on a malformed item.
bool parseAllowedHosts(const std::string &text, PeerPolicy &p);

}  // namespace lpd
