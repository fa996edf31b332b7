/*
 * Shows the properties of one file, in a Unix or a Windows form, or a summary of several files, in
 * a modal box. DoModal picks the layout by template number, builds the template and runs the box;
 * the shared Proc calls the OnInitDialog of the class at hand, which fills the controls from its
 * fields. Data flows one way only: no control is read back, and closing the box by any button
 * gives the same result.
 */
#include "propsdlg.h"

#include <exception>
#include <vector>

#include "nqdlglayout.h"
#include "langlib.h"
#include "nqtrace.h"
#include "orvexres.h"
#include "platform/dynlib.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/toolkit.h"

namespace {

using namespace nqprops;

// The headings the boxes' own texts already give are laid out with no size.
constexpr OrvexPlace kUnused{0, 0, 0, 0};

// The layouts are static, so the returned references stay valid and each is built once. In the
// Unix one the permission boxes form a grid: columns at 50, 110 and 170, rows at 66, 80 and 94 for
// owner, group and others. The headings 10, 11 and 12 sit on the same rows, so a row must be moved
// together with its heading.
const OrvexLayout &layoutOf(int id) {
  static const OrvexLayout unix{
      0,
      0,
      {{IDOK, {92, 146, 50, 14}},
       {kName, {48, 6, 180, 10}},
       {kSize, {48, 20, 180, 10}},
       {kDate, {48, 34, 180, 10}},
       {kTime, {48, 48, 180, 10}},
       {kOwnerRead, {50, 66, 58, 10}},
       {kOwnerWrite, {110, 66, 58, 10}},
       {kOwnerExecute, {170, 66, 60, 10}},
       {kGroupRead, {50, 80, 58, 10}},
       {kGroupWrite, {110, 80, 58, 10}},
       {kGroupExecute, {170, 80, 60, 10}},
       {kOtherRead, {50, 94, 58, 10}},
       {kOtherWrite, {110, 94, 58, 10}},
       {kOtherExecute, {170, 94, 60, 10}},
       {kSetUserId, {50, 116, 58, 10}},
       {kSetGroupId, {110, 116, 58, 10}},
       {kStickyBit, {170, 116, 60, 10}}},
      {{1, {6, 6, 40, 10}},
       {3, {6, 20, 40, 10}},
       {5, {6, 34, 40, 10}},
       {7, {6, 48, 40, 10}},
       {9, kUnused},
       {10, {6, 66, 40, 10}},
       {11, {6, 80, 40, 10}},
       {12, {6, 94, 40, 10}},
       {25, kUnused}, {26, kUnused}, {27, kUnused}, {28, kUnused}, {29, kUnused}, {30, kUnused},
       {31, kUnused}, {32, kUnused}, {33, kUnused}, {34, kUnused}, {35, kUnused}, {36, kUnused}}};
  // Control 2817 surrounds the four attribute boxes: it reaches from 20 to 84, and the last box
  // ends at 78. Another box below would need it taller.
  static const OrvexLayout windows{0,
                                   0,
                                   {{kName, {40, 6, 176, 10}},
                                    {2817, {6, 20, 100, 64}},
                                    {kHidden, {12, 32, 80, 10}},
                                    {kSystem, {12, 44, 80, 10}},
                                    {kReadOnly, {12, 56, 80, 10}},
                                    {kArchived, {12, 68, 80, 10}},
                                    {kSize, {146, 26, 70, 10}},
                                    {kDate, {146, 40, 70, 10}},
                                    {kTime, {146, 54, 70, 10}},
                                    {IDOK, {86, 96, 50, 14}}},
                                   {{0, {6, 6, 30, 10}},
                                    {7, {112, 26, 30, 10}},
                                    {9, {112, 40, 30, 10}},
                                    {11, {112, 54, 30, 10}},
                                    {14, kUnused}, {15, kUnused}, {16, kUnused}, {17, kUnused}, {18, kUnused}}};
  static const OrvexLayout multiple{
      0, 0, {{kCountLine, {6, 8, 199, 10}}, {kSizeLine, {6, 24, 199, 10}}, {IDOK, {80, 52, 50, 14}}}, {{3, kUnused}}};
  static const OrvexLayout none{};
  switch (id) {
    case kUnixDialog: return unix;
    case kWindowsDialog: return windows;
    case kMultipleDialog: return multiple;
  }
  // An unknown number gets an empty layout, so callers have a valid reference in every case.
  return none;
}

// String `id` of the language library behind `module`; empty when it has none.
std::wstring libraryString(HMODULE module, UINT id) {
  // The library exports its strings as a table, searched here from the start. An entry without
  // text is passed over, and the result is a widened copy, so it does not depend on the library
  // staying loaded.
  auto *res = module ? static_cast<const OrvexResources *>(plat::symbolOf(module, kOrvexResourceSymbol)) : nullptr;
  if (!res || !res->strings) return {};
  for (int i = 0; i < res->stringCount; ++i)
    if (res->strings[i].id == id && res->strings[i].text) return orvexWiden(res->strings[i].text);
  return {};
}

void setText(HWND dlg, int id, const std::wstring &text) {
  // An empty value leaves whatever text the template gave the control.
  if (!text.empty()) SetDlgItemText(dlg, id, orvexNarrow(text).c_str());
}

}  // namespace

INT_PTR NqDlgFilePropertiesBase::DoModal(HMODULE module, HWND owner) {
  std::vector<uint8_t> t;
  if (!orvexLaidOutTemplate(module, template_, false, layoutOf(template_), t)) return -1;
  // Must be set before the box opens: CountLine reads it while WM_INITDIALOG is handled. A return
  // of -1 above means the template could not be built and no box was shown.
  module_ = module;
  INT_PTR r = plat::dlg::dialogBox(nullptr, t.data(), t.size(), owner, &NqDlgFilePropertiesBase::Proc,
                                   reinterpret_cast<LPARAM>(this));
  // Covers a box that ended, or failed to open, without passing through the closing cases of Proc.
  hwnd_ = nullptr;
  return r;
}

INT_PTR NqDlgFilePropertiesBase::Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<NqDlgFilePropertiesBase *>(GetWindowLongPtr(h, DWLP_USER));
  // An exception must not travel out through the window system's callback. If filling the controls
  // throws, the box still opens with what was set so far and can be closed, but hwnd_ stays unset.
  try {
    switch (msg) {
      case WM_INITDIALOG:
        // The window's slot is still empty at this message, so the pointer comes from lParam, as
        // DoModal passed it.
        self = reinterpret_cast<NqDlgFilePropertiesBase *>(lParam);
        SetWindowLongPtr(h, DWLP_USER, lParam);
        self->OnInitDialog(h);
        self->hwnd_ = h;
        return TRUE;
      case WM_COMMAND:
        // OK and Cancel end alike with IDOK, since there is nothing to accept or discard. hwnd_ is
        // cleared first, so that the object no longer points to a closing window.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
          if (self) self->hwnd_ = nullptr;
          EndDialog(h, IDOK);
          return TRUE;
        }
        return FALSE;
      case WM_CLOSE:
        if (self) self->hwnd_ = nullptr;
        EndDialog(h, IDOK);
        return TRUE;
    }
  } catch (const std::exception &) {
    traceText(kRouteDiagnostic, L"Exception occurred in NqDlgFileProperties::DialogProc.");
  }
  return FALSE;
}

// Shared by both single-file boxes, whose templates use the same ids for these four controls. The
// values are ready-made texts and are shown unchanged.
void NqDlgSingleFileProperties::SetTexts(HWND dlg) const {
  setText(dlg, kName, name_);
  setText(dlg, kSize, size_);
  setText(dlg, kDate, date_);
  setText(dlg, kTime, time_);
}

void NqDlgUnixFileProperties::OnInitDialog(HWND dlg) {
  SetTexts(dlg);
  // The order must match that of flags_: the three special bits, then read, write and execute for
  // owner, group and others, as in a Unix mode from its highest bit down. A file with rwxr-xr-x
  // ticks entries 3, 4, 5, 6, 8, 9 and 11.
  static const int boxes[12] = {kSetUserId, kSetGroupId, kStickyBit,    kOwnerRead,   kOwnerWrite,  kOwnerExecute,
                                kGroupRead, kGroupWrite, kGroupExecute, kOtherRead,   kOtherWrite, kOtherExecute};
  for (int i = 0; i < 12; ++i) CheckDlgButton(dlg, boxes[i], flags_[i] ? BST_CHECKED : BST_UNCHECKED);
}

void NqDlgWindowsFileProperties::OnInitDialog(HWND dlg) {
  SetTexts(dlg);
  // Each box stands beside its own flag, so the order of rows is free. Only set flags are applied,
  // because the boxes of a new dialog start unchecked.
  const struct {
    int box;
    bool on;
  } boxes[] = {{kHidden, hidden_}, {kReadOnly, readOnly_}, {kSystem, system_}, {kArchived, archived_}};
  for (const auto &b : boxes)
    if (b.on) CheckDlgButton(dlg, b.box, BST_CHECKED);
}

std::wstring NqDlgWindowsFilePropertiesMultiple::CountLine() const {
  // The library's text is a format of its own: it is given the count by the trace formatter,
  // which prints each conversion by the value's type and so cannot be led to read anything else.
  std::wstring format = libraryString(module_, kCountString);
  // Without a format the result is empty and setText keeps the template's text.
  if (format.empty()) return {};
  NqVariant *count = newVariantInt(count_);
  std::wstring line = nqFormat(format.c_str(), &count, 1);
  // The variant is made for this one call and freed once the line has been built as a string of
  // its own.
  freeVariant(count);
  return line;
}

// 2048 gives "Total size 2048 bytes". The wording is fixed here, while that of the count line
// comes from the language library.
std::wstring NqDlgWindowsFilePropertiesMultiple::SizeLine() const {
  return L"Total size " + std::to_wstring(total_) + L" bytes";
}

// CountLine depends on module_, so this works only in a box opened through DoModal. The size line
// is never empty and so replaces the template's text each time.
void NqDlgWindowsFilePropertiesMultiple::OnInitDialog(HWND dlg) {
  setText(dlg, kCountLine, CountLine());
  setText(dlg, kSizeLine, SizeLine());
}
