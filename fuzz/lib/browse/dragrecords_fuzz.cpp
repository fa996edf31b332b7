// The block a drop hands to the shell browser control: decoding refuses what is malformed, and
// what it accepts is inserted into a real control (both modes) without a walk that runs away.
#include <cstdint>
#include <vector>

#include "browse/browsectrl.h"
#include "browse/dragrecords.h"
#include "fuzz_support.h"

namespace {

class Host final : public plat::ctl::IControlContainer {
 public:
  HWND containerWindow() override { return window; }
  HWND window = nullptr;
};

Host g_host;
CZelShellBrowseCtrl *g_control = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "BrowseFuzzHost"};
  RegisterClass(&wc);
  g_host.window = CreateWindow("BrowseFuzzHost", "", WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr);
  g_control = new CZelShellBrowseCtrl;
  g_control->setContainer(&g_host);
  g_control->createControlWindow(0, 0, 300, 300);
  g_control->BecomeDropTarget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<browse::ShellBrowseDragRecord> records;
  std::string why;
  if (!browse::decodeDragRecords(data, size, records, &why)) {
    FUZZ_CHECK(records.empty(), "refused block left records");
    FUZZ_CHECK(!why.empty(), "refusal without a reason");
    return 0;
  }
  FUZZ_CHECK(!records.empty() && records.size() <= browse::kDragMaxRecords, "%zu records", records.size());
  FUZZ_CHECK(records.back().image == -1, "no end record");
  for (const auto &r : records) FUZZ_CHECK(r.text.size() <= browse::kDragTextMax, "text of %zu", r.text.size());
  // What was read writes back to a block that reads the same.
  std::vector<uint8_t> again = browse::encodeDragRecords(records);
  std::vector<browse::ShellBrowseDragRecord> back;
  FUZZ_CHECK(browse::decodeDragRecords(again.data(), again.size(), back), "re-encoded block refused");
  FUZZ_CHECK(back.size() == records.size(), "record count changed");
  // Each record is inserted at most once per walk.
  HWND tree = g_control->TreeWindow();
  for (BOOL list : {FALSE, TRUE}) {
    g_control->SetListMode(list);
    g_control->InsertDroppedItems(records, 0, nullptr);
    FUZZ_CHECK(TreeView_GetCount(tree) < records.size(), "%u items from %zu records", TreeView_GetCount(tree),
               records.size());
    g_control->GetFirstFile();
    TreeView_DeleteAllItems(tree);
  }
  return 0;
}
