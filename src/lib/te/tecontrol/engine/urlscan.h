// Scanning the screen for web addresses and function-key labels, and opening a clicked one.
#pragma once

#include <string>

#include "te/tecontrol/engine/session.h"

// Cell access for the scanner; the control implements it over its session.
class URLFormatter {
 public:
  virtual ~URLFormatter() = default;
  virtual TECell cellAt(int col, int row) = 0;
  virtual void setUrlMark(int col, int row, int flag) = 0;
  virtual int urlAtPixel(int x, int y);
  virtual int urlMarkAt(int col, int row);
  virtual int rowCount() = 0;
  virtual int columnCount() = 0;
  virtual bool markBack(int col, int row, int count);
  virtual void pixelToCell(POINT *out, int x, int y) = 0;

  // 1 when any cell's mark changed.
  static int ScanScreen(URLFormatter *f, POINT *first, POINT *end);
};

// The formatter over a session's screen.
class TESessionURLFormatter : public URLFormatter {
 public:
  explicit TESessionURLFormatter(TESession *s) : s_(s) {}
  TECell cellAt(int col, int row) override;
  void setUrlMark(int col, int row, int flag) override;
  int rowCount() override;
  int columnCount() override;
  void pixelToCell(POINT *out, int x, int y) override;

 private:
  TESession *s_;
};

int GenericExecuteURL(URLFormatter *f, int x, int y);
int TEFunctionKeyNumber(const char *text);
// The address that a click would open (normalised, "www." as http), or "" when the text is not
// an http or https address. Never a command or a path.
std::string TEUrlToOpen(const std::string &text);
// Opens an address with the desktop's opener (argument vector, no shell); false when refused.
// Tests replace the opener to see what would be opened.
bool TEOpenUrl(const std::string &url);
void TESetUrlOpenerForTest(bool (*opener)(const std::string &url));
