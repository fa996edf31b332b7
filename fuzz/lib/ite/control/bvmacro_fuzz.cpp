// The macro player over any text: every line kind, waits and their ends, over-long lines and
// hashes; the reader never reads past its buffers and every wait can be ended. The same text
// is also read as a macro file for its information lines.
#include <algorithm>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "ite/control/macro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace ite;
  static const std::string file = zelfuzz::scratchFolder() + "/macro.bvmacro";
  std::string text(reinterpret_cast<const char *>(data), std::min<size_t>(size, 16384));
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  AppContext app;  // no control: keys, clicks and text matches go nowhere
  app.kind = 1;
  app_macro_playback(&app, text.empty() ? "k 1" : text.c_str());
  // Screen hashes that might end an "h" wait, then the stop that ends any wait.
  for (const char *hash : {"", "0123456789abcdef0123456789abcdef", "x"}) app_macro_playback_continue_with_hash(&app, hash);
  app_macro_end_playback(&app);
  MacroState *m = app_macro_state(&app);
  FUZZ_CHECK(!m->playing && !m->waiting && !m->stream && !m->haveText, "playback did not end");
  {
    std::ofstream(file, std::ios::binary) << text;
  }
  app_macro_load_info(&app, file);
  app_macro_playback(&app, file.c_str());
  app_macro_end_playback(&app);
  app_macro_free(&app);
  return 0;
}
