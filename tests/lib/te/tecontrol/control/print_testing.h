// Shared helpers of the screen-printing tests: a control with a window whose screen shows known
// rows, and late-bound access to its members by name.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "testing.h"

namespace printtest {

using zeltest::readFile;

// A control with a window and a session of 24 rows and 80 columns.
class PrintControl {
 public:
  PrintControl() {
    control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ok = control->createControlWindow(0, 0, 800, 500) && control->Session();
    if (ok) {
      TESetGeometry(session(), 24, 80, 0);
      ok = session()->rows == 24 && session()->cols == 80;
    }
  }
  TESession *session() const { return control->Session(); }
  TEPrinterSlot &slot(int k) const { return session()->printers[k]; }

  // Clears the screen and writes each text at the start of its row (from the top).
  void show(const std::vector<std::string> &rows) {
    feed("\x1b[2J\x1b[H");
    for (size_t i = 0; i < rows.size(); ++i) feed("\x1b[" + std::to_string(i + 1) + ";1H" + rows[i]);
  }
  void feed(const std::string &bytes) {
    for (unsigned char b : bytes) TEDisplayChar(session(), b);
  }

  DISPID id(const char16_t *name) {
    DISPID d = DISPID_UNKNOWN;
    EXPECT_EQ(control->GetIDsOfNames(name, &d), S_OK) << plat::utf16ToUtf8(name);
    return d;
  }
  HRESULT put(const char16_t *name, plat::ctl::Variant v) {
    DISPPARAMS p{v.get(), 1};
    plat::ctl::Variant r;
    return control->Invoke(id(name), DISPATCH_PROPERTYPUT, &p, r.get());
  }
  plat::ctl::Variant get(const char16_t *name) {
    DISPPARAMS none{nullptr, 0};
    plat::ctl::Variant r;
    EXPECT_EQ(control->Invoke(id(name), DISPATCH_PROPERTYGET, &none, r.get()), S_OK)
        << plat::utf16ToUtf8(name);
    return r;
  }
  plat::ctl::Variant call(const char16_t *name, std::vector<plat::ctl::Variant> args = {}) {
    std::vector<VARIANT> raw;
    for (auto &a : args) raw.push_back(*a.get());
    DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
    plat::ctl::Variant r;
    EXPECT_EQ(control->Invoke(id(name), DISPATCH_METHOD, &p, r.get()), S_OK) << plat::utf16ToUtf8(name);
    return r;
  }
  // The LastError property as a container reads it; it agrees with the printing part's own.
  LONG lastError() {
    LONG shown = get(u"LastError").asLong();
    EXPECT_EQ(shown, control->m_printing.LastError());
    return shown;
  }

  plat::com::ComPtr<CTecontrolCtrl> control;
  bool ok = false;
};

// Rows of text for a screen, each different, some with gaps inside.
inline std::vector<std::string> sampleRows() {
  std::vector<std::string> rows;
  for (int i = 0; i < 24; ++i) {
    std::string r = "Row " + std::to_string(i + 1) + " of the screen";
    if (i % 3 == 0) r += "   and more  after a gap";
    rows.push_back(r);
  }
  rows[10] = std::string(80, 'Z');  // a full row
  return rows;
}

// The words of a pdf's first page with their boxes, as pdftotext -bbox gives them.
inline std::string pdfBoxes(const std::string &pdf) {
  std::string cmd = "pdftotext -bbox -l 1 '" + pdf + "' - 2>/dev/null";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}
inline double pdfAttr(const std::string &line, const char *name) {
  size_t at = line.find(std::string(name) + "=\"");
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + std::strlen(name) + 2);
}

// The heights in points of the words on a pdf's first page (pdftotext -bbox), in page order.
inline std::vector<double> pdfWordHeights(const std::string &pdf) {
  std::vector<double> heights;
  std::string out = pdfBoxes(pdf);
  for (size_t start = 0; start < out.size();) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(start, nl - start);
    start = nl + 1;
    if (line.find("<word ") != std::string::npos)
      heights.push_back(pdfAttr(line, "yMax") - pdfAttr(line, "yMin"));
  }
  return heights;
}

// The text of a pdf's first page put back on a grid of `columns` cells a line: each printed
// character lands in the column its position on the page gives (pdftotext -bbox), each run of
// line of the page (by its top) is a row, top to bottom; lines without text are not rows.
inline std::vector<std::string> pdfGrid(const std::string &pdf, int columns) {
  std::string out = pdfBoxes(pdf);
  auto attr = pdfAttr;
  std::map<long, std::string> byTop;  // tenths of a point from the page's top -> row
  double pitch = 0;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(start, nl - start);
    start = nl + 1;
    if (line.find("<page ") != std::string::npos) pitch = attr(line, "width") / columns;
    size_t open = line.find("<word "), close = line.find("</word>");
    if (open == std::string::npos || close == std::string::npos || pitch <= 0) continue;
    size_t textAt = line.find('>', open) + 1;
    std::string text = line.substr(textAt, close - textAt);
    for (auto [entity, ch] :
         {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}})
      for (size_t at; (at = text.find(entity)) != std::string::npos;)
        text.replace(at, std::strlen(entity), ch);
    std::string &row = byTop[std::lround(attr(line, "yMin") * 10)];
    size_t col = static_cast<size_t>(std::lround(attr(line, "xMin") / pitch));
    if (row.size() < col + text.size()) row.resize(col + text.size(), ' ');
    row.replace(col, text.size(), text);
  }
  std::vector<std::string> rows;
  for (auto &[top, row] : byTop) rows.push_back(row);
  return rows;
}

}  // namespace printtest
