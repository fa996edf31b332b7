/*
 * Plays the user's part from memory: queued steps answer modal forms in order, live pointers let
 * Press reach an open modeless form, and form copies, message boxes and titles are kept for
 * inspection.
 */
#include "ite/emu3270/indfile/forms.h"

namespace emu3270::indfile {

int HeadlessForms::Run(Form &form) {
  if (steps_.empty()) return kButtonCancel;
  // The step leaves the queue before it runs, so it may itself queue steps or run another form.
  Step s = std::move(steps_.front());
  steps_.pop_front();
  return s(form);
}

bool HeadlessForms::Open(Form &form) {
  if (failOpen) return false;
  live_[form.id] = &form;
  open[form.id] = form;
  return true;
}

void HeadlessForms::Update(Form &form) {
  if (!live_.count(form.id)) return;
  open[form.id] = form;
  if (onUpdate_) onUpdate_(form);
}

void HeadlessForms::Close(Form &form) {
  live_.erase(form.id);
  open.erase(form.id);
}

bool HeadlessForms::Press(int formId, int button) {
  auto it = live_.find(formId);
  if (it == live_.end() || !it->second->onButton) return false;
  it->second->onButton(button);
  return true;
}

int HeadlessForms::MessageBox(const std::string &text, const std::string &caption, int kind) {
  boxes.push_back({text, caption, kind});
  return (kind & 0x04) ? boxAnswer_ : 1;
}

std::string HeadlessForms::OpenFile(const std::string &title, const std::string &, const std::string &) {
  openTitles.push_back(title);
  return openAnswer_;
}

}  // namespace emu3270::indfile
