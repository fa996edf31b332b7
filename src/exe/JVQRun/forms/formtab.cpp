// Tab dialogs and wizards from "ZELTABDIALOG" templates: one property sheet page per page whose
// dialog template the resource sources hold, a record per open page, and the wizard's buttons.
#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "exe/JVQRun/forms/form.h"
#include "exe/JVQRun/forms/resources.h"
#include "platform/ui/lereader.h"
#include "platform/utf.h"
#include "util/trace.h"

// Wizard flags: bit 0 the sheet is a wizard, bit 1 the template's first page, bit 2 its last.
constexpr int kWizard = 1, kWizardFirst = 2, kWizardLast = 4;
// A tab template uses at most this many pages.
constexpr int kMaxPages = 24;

// Holds what one page needs for as long as the sheet may use it. CreateTabDialogIndirect allocates
// it and keeps the resource block locked; TabPageCallback frees both when the page is released.
struct TabPageRecord {
  ResSource *source = nullptr;
  ResBlock *block = nullptr;
  const void *tmpl = nullptr;
  std::unique_ptr<plat::dlg::TemplateMemory> memory;  // the page's template, read within its bytes
  int pageId = 0;
  int wizard = 0;
  std::string title;
};

namespace {

constexpr const char *kWizardProp = "zelwiz";
std::list<TabPageRecord *> g_pages;
// Set when a page is about to be created and read by that page's WM_INITDIALOG, which gets no
// record of its own.
TabPageRecord *g_creating = nullptr;

}  // namespace

TabPageRecord *TabPageBeingCreated() { return g_creating; }
size_t TabPageCount() { return g_pages.size(); }

// Finds the record through the page's lParam. For PSPCB_CREATE the result matters: 0 would stop
// the page from being created, so a page with a record returns 1.
UINT TabPageCallback(HWND, UINT msg, PROPSHEETPAGE *page) {
  auto *rec = page ? reinterpret_cast<TabPageRecord *>(page->lParam) : nullptr;
  if (!rec) return 0;
  if (msg == PSPCB_CREATE) {
    g_creating = rec;
  } else if (msg == PSPCB_RELEASE) {
    if (g_creating == rec) g_creating = nullptr;
    // The template reader goes before the block it reads from is unlocked and freed, and the
    // record leaves g_pages before it is deleted, so WizardPageTemplate cannot meet a dead entry.
    rec->memory.reset();
    ResUnlockResource(rec->source, rec->block);
    ResFreeResource(rec->source, rec->block);
    g_pages.remove(rec);
    delete rec;
  }
  return 1;
}

HWND CreateTabDialogIndirect(HINSTANCE instance, const void *tmpl, size_t size, HWND parent, DLGPROC proc,
                             int startPage) {
  // A null template is read as zero bytes, so it fails the header check below.
  plat::LeReader r(static_cast<const uint8_t *>(tmpl), tmpl ? size : 0);
  uint16_t version = r.u16(), sig = r.u16();
  if (!r.ok() || version != 128 || sig != 0xFFFF) return nullptr;
  int count = std::min<int>(r.u16(), kMaxPages);
  int defaultStart = r.u16();
  int flags = r.u16();
  std::string title = plat::utf16ToUtf8(r.text16());
  struct PageEntry {
    int id;
    std::string title;
  };
  std::vector<PageEntry> entries;
  // All entries are read before any page is made, so a truncated template can return here with no
  // records or resource blocks to release.
  for (int i = 0; i < count; ++i) {
    int id = r.u16();
    r.u16();  // reserved
    std::string t = plat::utf16ToUtf8(r.text16());
    if (!r.ok()) {
      TraceLog(TRACE_WINDOW | TRACE_FAIL, "CreateTabDialogIndirect: template ends within page %d\n", i);
      return nullptr;
    }
    entries.push_back({id, t});
  }
  bool wizard = (flags & 1) != 0;
  std::vector<HPROPSHEETPAGE> pages;
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) {
    ResSource *src = nullptr;
    const plat::res::Entry *e =
        ResFindResource(&src, MAKEINTRESOURCE(static_cast<WORD>(entries[static_cast<size_t>(i)].id)),
                        MAKEINTRESOURCE(RT_DIALOG), 0);
    if (!e) {
      TraceLog(TRACE_WINDOW | TRACE_FAIL, "CreateTabDialogIndirect: page %d not found\n", i);
      continue;
    }
    auto *rec = new TabPageRecord;
    uint32_t bytes = 0;
    rec->source = src;
    rec->block = ResLoadResource(src, e, &bytes);
    rec->tmpl = ResLockResource(src, rec->block);
    rec->memory = std::make_unique<plat::dlg::TemplateMemory>(rec->tmpl, bytes);
    rec->pageId = entries[static_cast<size_t>(i)].id;
    rec->title = entries[static_cast<size_t>(i)].title;
    // In a three-page wizard the flags are 3, 1 and 5; a single page gets 7.
    if (wizard) rec->wizard = kWizard | (i == 0 ? kWizardFirst : 0) | (i == count - 1 ? kWizardLast : 0);
    g_pages.push_back(rec);
    PROPSHEETPAGE psp{};
    psp.dwSize = sizeof psp;
    psp.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | PSP_USECALLBACK;
    psp.hInstance = instance;
    psp.pResource = static_cast<const DLGTEMPLATE *>(rec->tmpl);
    psp.pszTitle = rec->title.c_str();
    psp.pfnDlgProc = proc;
    psp.lParam = reinterpret_cast<LPARAM>(rec);
    psp.pfnCallback = TabPageCallback;
    pages.push_back(CreatePropertySheetPage(&psp));
    ids.push_back(rec->pageId);
  }
  int start = defaultStart;
  auto at = std::find(ids.begin(), ids.end(), startPage);
  // startPage is a page id, while the sheet wants an index among the pages really made. With ids
  // 10, 20 and 30 and 20 missing, id 30 gives index 1. An id that is not found leaves the
  // template's default.
  if (at != ids.end()) start = static_cast<int>(at - ids.begin());
  PROPSHEETHEADER h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_MODELESS | (wizard ? PSH_WIZARD : 0);
  h.hwndParent = parent;
  h.hInstance = instance;
  h.pszCaption = title.c_str();
  h.nPages = static_cast<UINT>(pages.size());
  h.nStartPage = static_cast<UINT>(std::max(0, start));
  h.phpage = pages.data();
  INT_PTR sheet = PropertySheet(&h);
  // A modeless sheet returns its window handle, or -1 on failure, which callers see as null.
  return sheet == -1 ? nullptr : reinterpret_cast<HWND>(sheet);
}

int WizardAttachPage(HWND page, TabPageRecord *record) {
  if (!record) return 0;
  // Plain tab pages do not get the property, so WizardSetButtons returns early for them.
  if (record->wizard & kWizard) SetProp(page, kWizardProp, record);
  return record->pageId;
}

void WizardSetButtons(HWND page) {
  auto *rec = static_cast<TabPageRecord *>(GetProp(page, kWizardProp));
  if (!rec) return;
  bool first = rec->wizard & kWizardFirst, last = rec->wizard & kWizardLast;
  LPARAM buttons = first && last ? PSWIZB_FINISH
                   : first       ? PSWIZB_NEXT
                   : last        ? PSWIZB_BACK | PSWIZB_FINISH
                                 : PSWIZB_BACK | PSWIZB_NEXT;
  // Posted rather than sent, because the sheet is still handling PSN_SETACTIVE and could set the
  // buttons itself afterwards.
  PostMessage(GetParent(page), PSM_SETWIZBUTTONS, 0, buttons);
}

const DLGTEMPLATE *WizardPageTemplate(int pageId) {
  // Searches the open pages of all sheets, and the first match wins. The pointer is the one given
  // to the sheet as pResource, which is how a PSP_DLGINDIRECT page is named as the next one.
  for (TabPageRecord *r : g_pages)
    if (r->pageId == pageId) return static_cast<const DLGTEMPLATE *>(r->tmpl);
  return nullptr;
}
