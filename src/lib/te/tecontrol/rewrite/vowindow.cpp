// Reading overlay window definitions.
#include "te/tecontrol/rewrite/vowindow.h"

#include <algorithm>

ZelVoWindow::ZelVoWindow(AppRewriteContext *c) : context(c) {}

ZelVoWindow::ZelVoWindow(AppRewriteContext *c, const ZelJSValue &def) : context(c) { loadFromJSON(def); }

ZelVoWindow::ZelVoWindow(AppRewriteContext *c, voWindow *p, int x0, int y0, int w0, int h0)
    : voWindow(p, x0, y0, w0, h0), context(c) {}

ZelVoWindow::~ZelVoWindow() { touchHooks.clear(); }

// Can run again on a live window: apart from the title, which is reset when missing, absent keys
// keep their current values. Attachment comes first because the rectangle is measured against the
// parent.
void ZelVoWindow::loadFromJSON(const ZelJSValue &def) {
  if (!context) return;
  TESession *s = context->session;
  std::string id = def.get("id").asString();
  if (!id.empty()) name = id;
  // A window that already has a parent stays where it is, so a reload cannot move it or list it
  // twice among the children.
  if (!parent && s) {
    voWindow *root = TEOverlayRoot(s);
    std::string p = def.get("parent").asString();
    voWindow *to = p.empty() ? root : root->findChild(p);
    if (!to) to = root;  // an unknown parent name attaches to the root
    parent = to;
    to->children.push_back(this);
  }
  ZelJSValue t = def.get("title");
  title = t.isString() ? t.asString() : std::string();
  auto colour = [&](const char *key, int &out) {
    ZelJSValue c = def.get(key);
    if (!c.isString() || c.asString().empty()) return;
    out = zelColorIndex(c.asString());
  };
  colour("background", bg);
  colour("foreground", fg);
  ZelJSValue rect = def.get("rect");
  if (rect.isObject()) {
    int refW = 0, refH = 0;
    // A parent that itself has a parent is an ordinary window and gives the reference size;
    // directly under the root, the screen size is used.
    if (parent && parent->parent) {
      refW = parent->width, refH = parent->height;
    } else {
      app_get_screen_size(context, &refW, &refH);
    }
    int rx = rect.get("x").asInt(0), ry = rect.get("y").asInt(0);
    int rw = rect.get("w").asInt(0), rh = rect.get("h").asInt(0);
    // A value of 0 or more counts from 1; 0 itself means the first column or row.
    int nx = rx >= 0 ? std::max(rx - 1, 0) : refW + rx;
    // With 24 rows, y 5 gives 4 and y -2 gives 22.
    int ny = ry >= 0 ? std::max(ry - 1, 0) : refH + ry;
    // A negative size is taken off the full reference, regardless of nx: with refW 80, w -10 gives
    // 70.
    int nw = rw < 0 ? refW + rw : rw;
    int nh = rh < 0 ? refH + rh : rh;
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    nx = std::clamp(nx, 0, std::max(refW, 0));
    ny = std::clamp(ny, 0, std::max(refH, 0));
    nw = std::clamp(nw, 0, ZEL_OVERLAY_MAX_COLS);
    nh = std::clamp(nh, 0, ZEL_OVERLAY_MAX_ROWS);
    setRect(nx, ny, nw, nh);
  }
  ZelJSValue tx = def.get("text");
  if (tx.isString()) {
    text = tx.asString();
  } else if (tx.isObject()) {
    if (tx.get("value").isString()) text = tx.get("value").asString();
    if (tx.get("wrapped").isBool()) wrap = tx.get("wrapped").asBool();
    if (tx.get("border").isBool()) border = tx.get("border").asBool();
    if (tx.get("centered").isBool()) centre = tx.get("centered").asBool();
  }
  ZelJSValue kids = def.get("children");
  for (int i = 0; i < kids.size(); ++i) {
    ZelJSValue el = kids.at(i);
    std::string cid = el.get("id").asString();
    if (cid.empty()) continue;
    // A known id updates that child in place instead of adding a second one.
    if (auto *existing = dynamic_cast<ZelVoWindow *>(findChild(cid))) {
      existing->loadFromJSON(el);
      continue;
    }
    ZelJSValue copy = el.deepCopy();
    if (!name.empty()) {
      // The constructor looks the parent up by name from the root, so this overrides any parent
      // the child's definition gives.
      copy.set("parent", ZelJSValue::fromString(name));
      new ZelVoWindow(context, copy);  // owned by the parent it attaches to
    } else {
      auto *w = new ZelVoWindow(context);
      // Without a name no lookup could find this window, so the link is made by hand before
      // loading, which then skips its own attachment.
      w->parent = this;
      children.push_back(w);
      w->loadFromJSON(copy);
    }
  }
  ZelJSValue touch = def.get("onTouch");
  // A value that is neither object nor array, such as false, removes the existing hooks.
  if (!touch.isNull()) {
    touchHooks.clear();
    if (touch.isObject() || touch.isArray())
      for (ZelHook &h : zelReadHookList(touch))
        if (h.valid) touchHooks.push_back(h);
  }
  if (s && s->overlay) s->overlay->render();
}
