/*
 * Turns the strings of the preference store into flags, numbers and rectangles, and writes the
 * main window's sizes back as decimal text. Each page method first selects its own section with
 * SetSection; the free helpers read or write whatever section is then current, so a section must
 * be chosen before they are called. Flags go through one of two helpers that differ in what a
 * missing value means. Rectangles are stored edge by edge, one value per edge, and a failed edge
 * does not stop the others.
 */
#include "prefs.h"

#include <cwchar>
#include <cwctype>
#include <limits>

#include "nqtrace.h"

// An empty string counts as missing and gives true. Only "1" is on among stored texts: "0", "yes"
// and "01" all give false.
bool prefFlagLayout(NqOrvex_Storage &store, const std::wstring &name) {
  std::wstring v;
  if (!store.GetString(name, v) || v.empty()) return true;
  return v == L"1";
}

bool prefFlagStrict(NqOrvex_Storage &store, const std::wstring &name) {
  std::wstring v;
  return store.GetString(name, v) && v == L"1";
}

// On failure value is left untouched, so the caller's initial value stands. For example "  -12px"
// gives -12, while "px" is refused because no digit was read.
bool prefNumber(NqOrvex_Storage &store, const std::wstring &name, int32_t &value) {
  std::wstring v;
  if (!store.GetString(name, v) || v.empty()) return false;
  size_t i = 0;
  while (i < v.size() && std::iswspace(static_cast<wint_t>(v[i]))) ++i;
  bool negative = false;
  // The index moves past either sign, but only a minus sets negative. A second sign is not
  // skipped, so "+-5" ends with no digits and fails.
  if (i < v.size() && (v[i] == L'-' || v[i] == L'+')) negative = v[i++] == L'-';
  long long n = 0;
  size_t digits = 0;
  for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i, ++digits) {
    n = n * 10 + (v[i] - L'0');
    // Checked after each digit so that n cannot overflow however long the text is. The limit is
    // 2147483648, one above the largest int32_t, because with a minus sign that is still a valid
    // number.
    if (n > static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (digits == 0) return false;
  if (negative) n = -n;
  // Settles the one case the loop lets through: "-2147483648" is accepted, "2147483648" is not.
  if (n > std::numeric_limits<int32_t>::max() || n < std::numeric_limits<int32_t>::min()) return false;
  value = static_cast<int32_t>(n);
  return true;
}

bool NqDlgPrefLayout::IsToolBarShown() {
  store_.SetSection(kPrefKeyLayout);
  return prefFlagLayout(store_, L"ToolBar");
}

bool NqDlgPrefLayout::IsStatusBarShown() {
  store_.SetSection(kPrefKeyLayout);
  return prefFlagLayout(store_, L"StatusBar");
}

// A missing value empties out, so text the caller had in it is not mistaken for the stored one.
void NqDlgPrefMisc::GetLogFileName(std::wstring &out) {
  store_.SetSection(kPrefKeyMisc);
  if (!store_.GetString(L"PrefLogFileName", out)) out.clear();
}

void NqDlgPrefMisc::GetTimeOut(std::wstring &out) {
  store_.SetSection(kPrefKeyMisc);
  if (!store_.GetString(L"PrefTimeOut", out)) out.clear();
}

bool NqDlgPrefMisc::IsLogFileEnabled() {
  store_.SetSection(kPrefKeyMisc);
  return prefFlagStrict(store_, L"PrefLogFileEnabled");
}

bool NqDlgPrefMisc::IsMonitorEnabled() {
  store_.SetSection(kPrefKeyMisc);
  return prefFlagStrict(store_, L"PrefMonitorEnabled");
}

bool NqDlgPrefMisc::IsDebugEnabled() {
  store_.SetSection(kPrefKeyMisc);
  return prefFlagStrict(store_, L"PrefDebugEnabled");
}

bool NqDlgPrefStartup::IsWindowResizeEnabled() {
  store_.SetSection(kPrefKeyStartup);
  return prefFlagStrict(store_, L"PrefWindowResizeEnabled");
}

bool NqDlgPrefStartup::IsSaveDirEnabled() {
  store_.SetSection(kPrefKeyStartup);
  return prefFlagStrict(store_, L"PrefSaveDirEnabled");
}

bool NqDlgPrefOptions::GetLocalNameCollision() {
  store_.SetSection(kPrefKeyOptions);
  return prefFlagStrict(store_, L"LocalNameCollision");
}

bool NqDlgPrefOptions::GetRemoteNameCollision() {
  store_.SetSection(kPrefKeyOptions);
  return prefFlagStrict(store_, L"RemoteNameCollision");
}

bool NqDlgPrefStartup::IsSaveConfEnabled() {
  store_.SetSection(kPrefKeyStartup);
  return prefFlagStrict(store_, L"PrefSaveConfEnabled");
}

// The rectangle is filled even when the result is false; an edge that could not be read is then 0.
bool NqDlgPrefStartup::LoadWindowRect(RECT &out) {
  store_.SetSection(kPrefKeyStartup);
  int32_t l = 0, t = 0, r = 0, b = 0;
  bool ok = prefNumber(store_, L"PrefWindowResize_left", l);
  // The call stands before "&& ok" so that it runs even after an earlier edge failed.
  ok = prefNumber(store_, L"PrefWindowResize_top", t) && ok;
  ok = prefNumber(store_, L"PrefWindowResize_right", r) && ok;
  ok = prefNumber(store_, L"PrefWindowResize_bottom", b) && ok;
  out = RECT{l, t, r, b};
  return ok;
}

// Only left and bottom are stored for the splitters; top and right of out keep what the caller put
// there.
bool NqDlgPrefStartup::LoadSplitterPositions(RECT &out) {
  store_.SetSection(kPrefKeyStartup);
  int32_t l = 0, b = 0;
  bool ok = prefNumber(store_, L"PrefSplitterResize_left", l);
  ok = prefNumber(store_, L"PrefSplitterResize_bottom", b) && ok;
  out.left = l;
  out.bottom = b;
  return ok;
}

namespace {

// Writes the decimal form that prefNumber reads back, and traces the given failure text when the
// store refuses it.
bool saveNumber(NqOrvex_Storage &store, const wchar_t *name, long value, const wchar_t *failure) {
  if (store.SetString(name, std::to_wstring(value))) return true;
  traceText(kRouteDiagnostic, failure);
  return false;
}

}  // namespace

bool NqDlgPrefStartup::SaveWindowRect(const RECT &r) {
  // An all-zero rectangle is refused before anything is written, so the values stored earlier
  // survive.
  if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) return false;
  store_.SetSection(kPrefKeyStartup);
  bool ok = saveNumber(store_, L"PrefWindowResize_left", r.left, L"Window Size Left not saved");
  ok = saveNumber(store_, L"PrefWindowResize_top", r.top, L"Window Size Top not saved") && ok;
  ok = saveNumber(store_, L"PrefWindowResize_right", r.right, L"Window Size Right not saved") && ok;
  ok = saveNumber(store_, L"PrefWindowResize_bottom", r.bottom, L"Window Size Bottom not saved") && ok;
  return ok;
}

bool NqDlgPrefStartup::SaveSplitterPositions(const RECT &r) {
  // Both positions must be 0 to be refused; left 0 with bottom 200 is still saved.
  if (r.left == 0 && r.bottom == 0) return false;
  store_.SetSection(kPrefKeyStartup);
  bool ok = saveNumber(store_, L"PrefSplitterResize_left", r.left, L"Splitter Size Left not saved");
  ok = saveNumber(store_, L"PrefSplitterResize_bottom", r.bottom, L"Splitter Size Bottom not saved") && ok;
  return ok;
}
