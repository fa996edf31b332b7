// Replacing a whole file so that a reader sees either the old or the new contents, never a part:
// the bytes go to a new file in the target's own folder (so the rename stays on one file system),
// are synced to the disk, and the new file is renamed over the target.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// 0 when the file at path holds exactly the bytes; else an errno value, and the target is left
// as it was (the temporary file is removed). The new file keeps the permissions of the one it
// replaces; a file that did not exist gets 0666 less the process's umask, as an ordinary create.
int ReplaceFileAtomic(const std::string &path, const void *bytes, size_t length);

}  // namespace plat
