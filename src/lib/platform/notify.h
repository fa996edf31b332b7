// Notices for the user (the warning box of an error report). A notice is queued and shown by a
// presenter on the service's own thread, so the thread that reports never waits for the user,
// whatever thread it is. Without a presenter (headless) a notice is refused at once.
#pragma once

#include <functional>
#include <string>

namespace plat {

enum class NoticeIcon { Information, Warning, Error };

struct Notice {
  std::string caption;
  std::string text;
  NoticeIcon icon = NoticeIcon::Warning;
};

// Shows one notice and returns when the user has dismissed it (a modal box may block).
using NoticePresenter = std::function<void(const Notice &)>;

// Installs the presenter (the user-interface layer, or a test). Null makes the service headless:
// the presenting thread is stopped and joined and notices still queued are dropped.
void setNoticePresenter(NoticePresenter presenter);
bool hasNoticePresenter();

// Queues the notice and returns at once. False when headless or when too many notices wait.
bool showNotice(Notice notice);

// Waits up to timeoutMs until every queued notice has been presented; true when none is left.
bool waitNoticesShown(int timeoutMs);

}  // namespace plat
