// The data of one tree item of the shell browser: the folder that holds the item, its id in that
// folder and its id list from the desktop. Item data is shared: the tree items of a control and
// the items dropped from it onto another control each hold a reference, so a dropped item keeps
// its data when the source refills its tree or goes. Each item data has a token, the reference
// that drag records carry; a token is looked up in the process, and one whose data is gone (or
// that never named any) finds nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/shellfolder.h"

namespace browse {

struct ShellItemData {
  std::shared_ptr<plat::shell::Folder> parentFolder;
  plat::shell::ItemId relative;
  plat::shell::IdList absolute;
  uint32_t token = 0;

  ShellItemData(std::shared_ptr<plat::shell::Folder> folder, plat::shell::ItemId rel, plat::shell::IdList abs);
  ~ShellItemData();
  ShellItemData(const ShellItemData &) = delete;
  ShellItemData &operator=(const ShellItemData &) = delete;

  static std::shared_ptr<ShellItemData> make(std::shared_ptr<plat::shell::Folder> folder, plat::shell::ItemId rel,
                                             plat::shell::IdList abs);
  // The live item data of a token, or null.
  static std::shared_ptr<ShellItemData> fromToken(uint32_t token);
};

}  // namespace browse
