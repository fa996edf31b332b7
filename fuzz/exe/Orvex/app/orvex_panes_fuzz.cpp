// Texts the file panes take from outside: the transfer list of the private clipboard format
// (any block another program left there), the date and time texts of a host's listing entry, a
// command line's session file and a destination built from a host's path. A list that is read
// gives back the same block when written again; a destination never leads out of its folder.
#include <cstdint>
#include <string>
#include <vector>

#include "filepane.h"
#include "fuzz_support.h"
#include "gridcb.h"
#include "mainframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint16_t> block(size / 2);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
  bool local = false;
  std::vector<std::wstring> paths;
  if (readClipboardTransferList(block.data(), block.size(), local, paths)) {
    std::vector<uint16_t> again = clipboardTransferList(local, paths);
    FUZZ_CHECK(again.size() <= block.size(), "a list longer than its block");
    for (size_t i = 1; i < again.size(); ++i) FUZZ_CHECK(again[i] == block[i], "list differs at %zu", i);
  } else {
    FUZZ_CHECK(paths.empty(), "a refused block left paths");
  }
  std::string bytes(reinterpret_cast<const char *>(data), size);
  std::wstring date = dateColumnText(bytes), time = timeColumnText(bytes);
  FUZZ_CHECK(date.empty() || date.size() == 10, "date text of %zu characters", date.size());
  FUZZ_CHECK(time.empty() || time.size() <= 11, "time text of %zu characters", time.size());
  std::wstring wide;
  for (uint8_t c : bytes) wide.push_back(static_cast<wchar_t>(c));
  std::wstring path = commandLineSessionPath(wide);
  FUZZ_CHECK(path.size() <= wide.size(), "a path longer than its command line");
  for (NqTransferWay way : {NqTransferWay::Download, NqTransferWay::Upload, NqTransferWay::LocalCopy}) {
    std::wstring destination;
    if (!transferDestination(way, 1, L"/target", wide, destination)) continue;
    FUZZ_CHECK(destination.rfind(L"/target/", 0) == 0, "destination outside the target");
    std::wstring name = destination.substr(8);
    FUZZ_CHECK(!name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos,
               "a name that leaves the target");
  }
  return 0;
}
