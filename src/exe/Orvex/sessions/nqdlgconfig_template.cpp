// The configuration dialog's templates: the language library's tables name the controls, their
// texts and states in a plain order; the client gives each of its four dialogs its own layout.
#include <map>

#include "nqdlgconfig.h"
#include "nqdlglayout.h"
#include "platform/ui/controls.h"
#include "platform/ui/sysui.h"
#include "platform/ui/toolkit.h"

namespace {

// Looks up the fixed places of one dialog. The table is built on the first call and lives until
// the program ends, so the returned reference stays valid for the caller.
const OrvexLayout &layoutOf(int id) {
  // Both sizes are 0 in each entry, so the dialogs keep the size that the library gives them. The
  // first inner table goes by control id, the second by the control's position in the library's
  // table, so a reordered library table would put the second kind of place on the wrong controls.
  // On the server page, position 13 starts at x 2 and is 58 wide: it ends at 60, two units before
  // the host field at 62.
  static const std::map<int, OrvexLayout> layouts = {
      {nqcfg::kDialogTemplate,
       {0, 0, {{nqcfg::kDescription, {56, 6, 164, 12}},
         {IDOK, {228, 5, 52, 14}},
         {IDCANCEL, {284, 5, 52, 14}},
         {nqcfg::kSave, {172, 5, 52, 14}},
         {nqcfg::kHelp, {116, 5, 52, 14}},
         {nqcfg::kTabs, {4, 26, 333, 150}}},
        {{0, {6, 8, 48, 10}}}}},
      {nqcfg::kServerTemplate,
       {0, 0, {{nqcfg::kFtp, {44, 2, 72, 10}},
         {nqcfg::kSecureScp, {118, 2, 58, 10}},
         {nqcfg::kSecureSftp, {178, 2, 64, 10}},
         {nqcfg::kHost, {62, 16, 178, 12}},
         {nqcfg::kUser, {62, 42, 120, 12}},
         {nqcfg::kPassword, {62, 56, 120, 12}},
         {nqcfg::kAnonymous, {10, 71, 200, 10}},
         {nqcfg::kSourceLocal, {94, 92, 30, 10}},
         {nqcfg::kSourceRemote, {126, 92, 36, 10}},
         {nqcfg::kSource, {164, 91, 78, 12}},
         {nqcfg::kDestLocal, {94, 108, 30, 10}},
         {nqcfg::kDestRemote, {126, 108, 36, 10}},
         {nqcfg::kDestination, {164, 107, 78, 12}},
         {18139, {2, 93, 92, 10}}},
        {{13, {2, 18, 58, 10}},
         {14, {2, 31, 238, 54}},
         {15, {10, 44, 50, 10}},
         {16, {10, 58, 50, 10}},
         {17, {2, 109, 92, 10}},
         {19, {2, 2, 40, 10}}}}},
      {nqcfg::kTransferTemplate,
       {0, 0, {{nqcfg::kText, {10, 11, 60, 10}},
         {nqcfg::kBinary, {80, 11, 60, 10}},
         {nqcfg::kFireHost, {62, 36, 172, 12}},
         {nqcfg::kFireUser, {62, 50, 172, 12}},
         {nqcfg::kFirePassword, {62, 64, 172, 12}},
         {nqcfg::kFireType, {62, 78, 172, 80}},
         {nqcfg::kPromptDrag, {10, 106, 228, 10}},
         {nqcfg::kPromptTimeout, {10, 117, 228, 10}}},
        {{0, {2, 0, 238, 24}},
         {3, {2, 26, 238, 68}},
         {4, {10, 38, 50, 10}},
         {6, {10, 52, 50, 10}},
         {8, {10, 66, 50, 10}},
         {10, {10, 80, 50, 10}},
         {12, {2, 96, 238, 33}}}}},
      {nqcfg::kViewSortTemplate,
       {0, 0, {{nqcfg::kDetailSize, {8, 12, 60, 10}},
         {nqcfg::kDetailDate, {8, 24, 60, 10}},
         {nqcfg::kDetailAttr, {8, 36, 60, 10}},
         {nqcfg::kDetailUnix, {8, 48, 60, 10}},
         {nqcfg::kSortName, {82, 10, 64, 10}},
         {nqcfg::kSortExt, {82, 20, 64, 10}},
         {nqcfg::kSortSize, {82, 30, 64, 10}},
         {nqcfg::kSortDate, {82, 40, 64, 10}},
         {nqcfg::kReverse, {82, 54, 64, 10}},
         {nqcfg::kFilesDirs, {160, 12, 80, 10}},
         {nqcfg::kDirsFiles, {160, 26, 80, 10}},
         {nqcfg::kMixed, {160, 40, 80, 10}},
         {nqcfg::kSortCase, {160, 54, 80, 10}},
         {nqcfg::kDirStructure, {2, 88, 238, 12}},
         {nqcfg::kSetDefault, {188, 104, 52, 14}}},
        {{0, {2, 0, 72, 70}}, {5, {76, 0, 76, 70}}, {11, {154, 0, 88, 70}}, {16, {2, 76, 238, 10}}}}},
  };
  // An empty layout moves nothing: a dialog without an entry keeps the library's own size and
  // places.
  static const OrvexLayout none;
  auto it = layouts.find(id);
  return it == layouts.end() ? none : it->second;
}

}  // namespace

// Any id but the outer dialog's gives a child page. Both password fields are named in each call,
// though they are placed on different pages: an id that is absent from a dialog's table simply
// matches no control there.
bool nqcfg::dialogTemplate(HMODULE module, int id, std::vector<uint8_t> &out) {
  return orvexLaidOutTemplate(module, id, id != kDialogTemplate, layoutOf(id), out, {kPassword, kFirePassword});
}
