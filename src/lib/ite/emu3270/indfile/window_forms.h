// The form service on a display: the transfer's property sheet as a real property sheet with
// the pages "File Transfer", "Send Options" and "Host Options", the progress form as a modeless
// dialog, message boxes and the system's open-file dialog. The pages are laid out from a table
// of controls; the form's fields go into the controls when a page opens and come back from them
// when a button ends the sheet.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ite/emu3270/indfile/forms.h"
#include "platform/ui/window.h"

namespace emu3270::indfile {

class WindowForms : public FormService {
 public:
  // owner: the window the sheet, the boxes and the progress dialog belong to (may be null).
  explicit WindowForms(HWND owner = nullptr) : owner_(owner) {}
  ~WindowForms() override;
  void SetOwner(HWND owner) { owner_ = owner; }

  int Run(Form &form) override;
  bool Open(Form &form) override;
  void Update(Form &form) override;
  void Close(Form &form) override;
  int MessageBox(const std::string &text, const std::string &caption, int kind) override;
  std::string OpenFile(const std::string &title, const std::string &filter, const std::string &start) override;

  // The window of an open modeless form, or of a page of the running sheet by its id, once the
  // page has been shown (tests); null when none.
  HWND WindowOf(int formId) const;

  // Used by the page and dialog procedures.
  struct Running;

 private:
  HWND owner_;
  std::map<int, HWND> open_;  // modeless forms by id
  Running *running_ = nullptr;  // the sheet while it runs
};

}  // namespace emu3270::indfile
