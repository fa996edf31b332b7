// The screens configuration loader on arbitrary documents: building the objects, writing them back
// and running one match pass over a small host screen never fails, whatever the document holds.
#include <cstddef>
#include <cstdint>

#include "te/tecontrol/rewrite/screens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  json_value *v = json_parse_bytes(reinterpret_cast<const char *>(data), size);
  if (!v) return 0;
  ZelJSValue doc(v);
  AppHostScreen screen;
  screen.cols = 20, screen.rows = 4;
  screen.chars.assign(80, 'a');
  AppRewriteContext ctx;
  ctx.kind = 1;
  ctx.hostScreen = &screen;
  ctx.screens = new ZelScreens(doc);
  ctx.screens->toJSON().toJSON();
  app_screen_process(&ctx, 1, 1);
  app_screen_run_barcode(&ctx, "T", "123");
  app_screen_free_config(&ctx);
  return 0;
}
