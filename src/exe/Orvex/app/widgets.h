// The main window's own child windows: the splitter (two panes side by side or one above the
// other, with a bar the mouse can drag), the command bar (the menu bar drawn as a row of titles
// that drop down their menus), the toolbar (a row of command buttons that can be enabled one by
// one) and the output window (a text log in a multi-line edit control).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/toolkit.h"

namespace orvex {

// Toolbar messages (the platform's numbers).
constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;
constexpr UINT TB_ISBUTTONENABLED = WM_USER + 9;
constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
constexpr UINT TB_GETITEMRECT = WM_USER + 29;
constexpr UINT TB_SETCMDID = WM_USER + 42;

class OrvexSplitter : public plat::WindowHandler {
 public:
  explicit OrvexSplitter(bool vertical) : vertical_(vertical) {}
  ~OrvexSplitter() override;
  HWND Create(HWND parent, const RECT &rect);
  HWND GetHwnd() const { return hwnd_; }
  void SetSplitterPane(int index, HWND pane);
  HWND GetSplitterPane(int index) const { return index == 0 || index == 1 ? panes_[index] : nullptr; }
  // Position of the bar in client pixels (x for a vertical splitter, y for a horizontal one),
  // kept within the client area; -1 before it was set.
  bool SetSplitterPos(int pos);
  int GetSplitterPos() const { return pos_; }
  void UpdateLayout();
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  static constexpr int kBarWidth = 5;

 private:
  int extent() const;  // client width (vertical) or height
  bool onBar(int x, int y) const;
  bool vertical_;
  HWND hwnd_ = nullptr;
  HWND panes_[2] = {nullptr, nullptr};
  int pos_ = -1;
  int lastExtent_ = 0;
  bool dragging_ = false;
};

class OrvexCommandBar : public plat::WindowHandler {
 public:
  ~OrvexCommandBar() override;
  HWND Create(HWND parent, HWND owner);
  HWND GetHwnd() const { return hwnd_; }
  // The menu shown (not owned); the owner receives WM_INITMENUPOPUP and the chosen command.
  void AttachMenu(HMENU menu);
  HMENU GetMenu() const { return menu_; }
  // Drops down the popup at that position of the bar and sends the chosen command to the owner;
  // the command, 0 when none was chosen.
  UINT TrackPopup(int index);
  // The bar item under a client x, -1 when none.
  int ItemAt(int x) const;
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  static constexpr int kHeight = 22;

 private:
  std::vector<RECT> itemRects() const;
  HWND hwnd_ = nullptr, owner_ = nullptr;
  HMENU menu_ = nullptr;
};

class OrvexToolBar : public plat::WindowHandler {
 public:
  struct Button {
    UINT command = 0;  // 0: a separator
    std::string label;
    bool enabled = true;
  };
  ~OrvexToolBar() override;
  HWND Create(HWND parent, std::vector<Button> buttons);
  HWND GetHwnd() const { return hwnd_; }
  void SetLabel(UINT command, const std::string &label);
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  static constexpr int kHeight = 40;
  static constexpr int kButtonWidth = 60;
  static constexpr int kSeparatorWidth = 10;

 private:
  RECT buttonRect(size_t index) const;
  int buttonAt(int x, int y) const;
  HWND hwnd_ = nullptr;
  std::vector<Button> buttons_;
  int pressed_ = -1;
};

// The output window: the trace log in edit control 2820, about 20480 characters at most.
class NqDlgOutputWindow : public plat::WindowHandler {
 public:
  ~NqDlgOutputWindow() override;
  HWND Create(HWND parent);
  HWND GetHwnd() const { return hwnd_; }
  HWND GetEdit() const { return edit_; }
  // Adds the text at the end, dropping the oldest characters when the log would grow beyond
  // kMaxChars; false when the edit control is gone.
  bool Append(const std::wstring &text);
  void Clear();
  void SetBottomMargin(int pixels) { margin_ = pixels; }
  void Layout();
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  static constexpr int kMaxChars = 20480;

 private:
  HWND hwnd_ = nullptr, edit_ = nullptr;
  int margin_ = 0;
};

// The text as the output window writer keeps it: blanks dropped at both ends, a CR before
// every LF, CR LF at the end.
std::wstring outputLineText(const std::wstring &text);
// White space removed from both ends.
std::wstring trimSpace(const std::wstring &text);

}  // namespace orvex
