// The small dialog service of the file transfer: a form is a dialog id with its field values by
// control id; a modal run answers the button that closed it, a modeless form stays open and is
// updated, and message boxes and the file-open dialog answer the user's choice. The headless
// service takes field values and buttons from its script (tests, or a container without a
// display).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace emu3270::indfile {

constexpr int kButtonCancel = 2;

struct Form {
  int id = 0;
  std::string title;
  std::map<int, std::string> fields;    // edit texts and check states ("0"/"1") by control id
  std::map<int, bool> enabled;          // controls disabled by the page logic
  std::function<void(int button)> onButton;  // modeless forms: a button was pressed
};

class FormService {
 public:
  virtual ~FormService() = default;
  // Shows a modal form; the answer is the button that ended it (kButtonCancel closes).
  virtual int Run(Form &form) = 0;
  virtual bool Open(Form &form) = 0;
  virtual void Update(Form &form) = 0;
  virtual void Close(Form &form) = 0;
  // A message box: kAnswerOk, kAnswerYes or kAnswerNo.
  virtual int MessageBox(const std::string &text, const std::string &caption, int kind) = 0;
  // The open-file dialog: the chosen path, or empty.
  virtual std::string OpenFile(const std::string &title, const std::string &filter, const std::string &start) = 0;
};

// The scripted service.
class HeadlessForms : public FormService {
 public:
  // A step for the next modal run of a form: it may change the fields and answers the button.
  using Step = std::function<int(Form &)>;
  void Script(Step step) { steps_.push_back(std::move(step)); }
  void AnswerBoxes(int answer) { boxAnswer_ = answer; }
  void AnswerOpen(std::string path) { openAnswer_ = std::move(path); }
  // Presses a button of an open modeless form.
  bool Press(int formId, int button);
  // Called after each update of an open modeless form, as the form changes (a test acts at the
  // moment a transfer reports progress, not after it).
  void OnUpdate(std::function<void(Form &)> hook) { onUpdate_ = std::move(hook); }

  int Run(Form &form) override;
  bool Open(Form &form) override;
  void Update(Form &form) override;
  void Close(Form &form) override;
  int MessageBox(const std::string &text, const std::string &caption, int kind) override;
  std::string OpenFile(const std::string &title, const std::string &filter, const std::string &start) override;

  struct Box {
    std::string text, caption;
    int kind;
  };
  std::vector<Box> boxes;
  std::vector<std::string> openTitles;
  std::map<int, Form> open;  // copies of the open modeless forms
  bool failOpen = false;

 private:
  std::deque<Step> steps_;
  int boxAnswer_ = 6;
  std::string openAnswer_;
  std::map<int, Form *> live_;
  std::function<void(Form &)> onUpdate_;
};

}  // namespace emu3270::indfile
