// The system's small icons (16 x 16) of the shell namespace's items, by the indexes of
// plat::shell::Icon: file, folder, open folder, desktop, home, computer and drive.
#pragma once

#include "platform/ui/treeview.h"

namespace plat {
// The one list of the process (it lives as long as the process).
HIMAGELIST systemSmallIcons();
}  // namespace plat
