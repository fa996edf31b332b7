// Telephony and serial-port built-ins. The line devices are the configured modems of the serial
// layer (ZEL_MODEMS), in their list order; a device's configuration is its entry's settings
// ("device" or "device@baud") as bytes, written two upper-case hexadecimal digits a byte. There is
// no telephony service here, so there are no dialogs, countries or dialling locations: a
// configuration given to sl_ConfigureDevice is kept for the device for the rest of the run.
#include <map>
#include <string>
#include <vector>

#include "exe/JVQRun/syslib/slcommon.h"
#include "platform/serial/serialport.h"
#include "util/strhelp.h"

namespace jvqsys {

namespace {

constexpr int kLineErrOperationUnavail = static_cast<int>(0x80000048u);
constexpr int kMaxConfigBytes = 511;

std::string g_result;
std::string g_ports;
std::map<int, std::vector<unsigned char>> g_configured;

std::string hexOf(const std::vector<unsigned char> &bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < static_cast<size_t>(kMaxConfigBytes); ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Pairs of digits to bytes; a last, unpaired digit is dropped and any other character counts 0.
std::vector<unsigned char> bytesOf(const char *hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    int hi = _zelhexval(static_cast<unsigned char>(hex[i])), lo = _zelhexval(static_cast<unsigned char>(hex[i + 1]));
    out.push_back(static_cast<unsigned char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
  }
  return out;
}

std::vector<unsigned char> configOf(int device, const std::vector<plat::ModemEntry> &modems) {
  auto it = g_configured.find(device);
  if (it != g_configured.end()) return it->second;
  const plat::ModemEntry &m = modems[static_cast<size_t>(device)];
  std::string text = m.device + (m.baud ? "@" + std::to_string(m.baud) : std::string());
  return {text.begin(), text.end()};
}

int findDevice(const char *name, const std::vector<plat::ModemEntry> &modems) {
  for (size_t i = 0; i < modems.size(); ++i)
    if (strcasecmp(modems[i].name.c_str(), name) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

const char *sl_GetTapiNames() {
  std::string out;
  for (const plat::ModemEntry &m : plat::ModemDirectory()) out += m.name + "|";
  return Keep(g_result, out);
}

const char *sl_ConfigureDevice(int device, const char *config, int /*owner*/) {
  std::vector<plat::ModemEntry> modems = plat::ModemDirectory();
  if (device < 0 || static_cast<size_t>(device) >= modems.size()) return Keep(g_result, "");
  if (config && *config) g_configured[device] = bytesOf(config);
  return Keep(g_result, hexOf(configOf(device, modems)));
}

const char *sl_GetDeviceConfig(const char *name) {
  std::vector<plat::ModemEntry> modems = plat::ModemDirectory();
  int d = findDevice(name, modems);
  return Keep(g_result, d < 0 ? std::string() : hexOf(configOf(d, modems)));
}

// Ports COM1 to COM98 whose mapped device exists; no port is opened to find out.
const char *sl_GetCOMPortList() {
  std::string out;
  for (int n = 1; n <= 98; ++n) {
    if (!plat::SerialPortPresent(n - 1)) continue;
    if (!out.empty()) out += '|';
    out += "COM" + std::to_string(n);
  }
  return Keep(g_ports, out);
}

const char *sl_GetCountryList() { return Keep(g_result, ""); }
const char *sl_GetLocationList() { return Keep(g_result, ""); }
int sl_EditLocation(const char *, const char *, int) { return kLineErrOperationUnavail; }

namespace {
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_GetTapiNames, "S"),     SL_ROW(sl_ConfigureDevice, "SiSi"), SL_ROW(sl_GetDeviceConfig, "SS"),
    SL_ROW(sl_GetCOMPortList, "S"),   SL_ROW(sl_GetCountryList, "S"),     SL_ROW(sl_GetLocationList, "S"),
    SL_ROW(sl_EditLocation, "iSSi"),
};
}

RowTable TelephonyRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
