// What hooks do when they run: procedures, screen evaluations, timers, variable tests and foreach
// loops; the timer walk, named events and touches of overlay windows and hotspots.
#include <algorithm>

#include "te/tecontrol/engine/overlay.h"
#include "te/tecontrol/rewrite/screens.h"
#include "te/tecontrol/rewrite/vowindow.h"
#include "util/trace.h"

namespace {
// Nesting of hook calls on this thread: screens whose hooks evaluate screens whose hooks do the
// same would otherwise recurse until the stack ends. The calls that one outermost hook makes
// are counted too: a screen with two hooks that each evaluate it again stays within the depth
// but doubles its work at every level.
thread_local int t_hookDepth = 0;
// Counts hook calls under the current outermost one. It goes up per call and is not lowered on
// return; the next outermost call sets it back to zero.
thread_local int t_hookRuns = 0;

// Holds one level of nesting for the lifetime of a call. The destructor lowers the depth only if
// the constructor raised it, so a refused call leaves both counters as they were.
struct DepthGuard {
  bool ok;
  DepthGuard() {
    if (t_hookDepth == 0) t_hookRuns = 0;
    ok = t_hookDepth < ZEL_MAX_HOOK_DEPTH && t_hookRuns < ZEL_MAX_HOOK_RUNS;
    if (ok) ++t_hookDepth, ++t_hookRuns;
  }
  ~DepthGuard() {
    if (ok) --t_hookDepth;
  }
};

// Builds a new tree in which each string has gone through insertTextString with vars. The source
// stays unchanged, so the same action can be expanded again on a later call with other values.
ZelJSValue expandWalk(AppRewriteContext *context, const ZelJSValue &v, const ZelJSValue &vars) {
  if (v.isString()) return ZelJSValue::fromString(ZelRewriteItem::insertTextString(context, nullptr, v.asString(), vars));
  if (v.isArray()) {
    ZelJSValue a = ZelJSValue::newArray();
    for (int i = 0; i < v.size(); ++i) a.append(expandWalk(context, v.at(i), vars));
    return a;
  }
  if (v.isObject()) {
    ZelJSValue o = ZelJSValue::newObject();
    // Every stored member, including keys too long to iterate, so nothing is lost by the copy.
    for (auto &m : *v.raw()->members) {
      ZelJSValue mv = ZelJSValue::share(m.second);
      // A member called "regex" is copied verbatim at any depth, since text insertion could change
      // the meaning of its pattern.
      o.set(m.first, m.first == "regex" ? mv.deepCopy() : expandWalk(context, mv, vars));
    }
    return o;
  }
  return v.deepCopy();
}

// An object runs as one hook and its result is returned. For an array every element runs in order
// and the results are dropped, so the answer is 0, as it is for null, where nothing runs.
int runFollowUp(const ZelJSValue &f, AppRewriteContext *context, ZelScreen *caller, const ZelJSValue &vars) {
  if (f.isObject()) {
    ZelHook h(f, ZelJSValue());
    return h.call(context, caller, vars);
  }
  if (f.isArray()) {
    for (int i = 0; i < f.size(); ++i) {
      ZelHook h(f.at(i), ZelJSValue());
      h.call(context, caller, vars);
    }
  }
  return 0;
}

// A value that is not an array is taken as a single hook. Hooks are built anew on each call, so a
// foreach over 3 entries with 2 procs builds 6 of them.
void runProcs(const ZelJSValue &procs, AppRewriteContext *context, ZelScreen *caller, const ZelJSValue &vars) {
  if (procs.isArray()) {
    for (int i = 0; i < procs.size(); ++i) {
      ZelHook h(procs.at(i), ZelJSValue());
      h.call(context, caller, vars);
    }
  } else {
    ZelHook h(procs, ZelJSValue());
    h.call(context, caller, vars);
  }
}
}  // namespace

ZelJSValue ZelHook::expandArgument(AppRewriteContext *context, const ZelJSValue &vars) const {
  // A structural copy: expanding through the JSON text would lose long keys and long strings.
  ZelJSValue copy = expandWalk(context, action, vars);
  // An object with a string "item" stands for that string alone, already expanded; its other
  // members are dropped.
  if (copy.isObject() && copy.get("item").isString()) return copy.get("item");
  return copy;
}

// Tries the kinds in a fixed order: variable, timer, screen, foreach, then the procedure. The
// first three return from their own branch, while a foreach that found its list goes on to the
// procedure step. A call refused by the guard gives -1.
int ZelHook::call(AppRewriteContext *context, ZelScreen *caller, const ZelJSValue &passed) {
  DepthGuard guard;
  if (!guard.ok) {
    TraceLog(TRACE_MACRO | TRACE_FAIL, "%s: hook nesting deeper than %d or more than %d hooks run from one, not run\n",
             "ZelHook::call", ZEL_MAX_HOOK_DEPTH, ZEL_MAX_HOOK_RUNS);
    return -1;
  }
  // Bound values win over the passed ones for text expansion, but follow-up hooks and the
  // procedure's "itemGroups" still get what the caller passed.
  ZelJSValue vars = bound.isNull() ? passed : bound;
  ZelScreens *config = context ? context->screens : nullptr;
  if (valid) {
    if (variable) {
      ZelJSValue expanded = expandArgument(context, vars);
      bool matched;
      if (action.get("matchList").isArray()) {
        matched = true;
        ZelJSValue list = expanded.get("matchList");
        for (int i = 0; i < list.size(); ++i) {
          ZelVariableMatch m(list.at(i));
          // runMatch stands on the left of the && so that every entry runs even after one has
          // failed. An empty list counts as matched.
          matched = m.runMatch(context) && matched;
        }
      } else {
        ZelVariableMatch m(expanded);
        matched = m.runMatch(context);
      }
      // The follow-up comes from the unexpanded action; its strings are expanded when that hook
      // itself runs. "procs" takes precedence over "matched".
      ZelJSValue follow;
      if (matched)
        follow = action.get("procs").isNull() ? action.get("matched") : action.get("procs");
      else
        follow = action.get("unmatched");
      return runFollowUp(follow, context, caller, passed);
    }
    if (timer) {
      ZelJSValue expanded = expandArgument(context, vars);
      // The hook only queues the timer; runTimers runs it on a later walk. Without a config
      // nothing is queued, and the result is still 0.
      if (config) config->timers.push_back(std::make_unique<ZelScreenTimer>(expanded));
      return 0;
    }
    if (screen) {
      ZelJSValue expanded = expandArgument(context, vars);
      if (!config) return 0;
      if (expanded.isString()) {
        ZelScreen *s = config->getScreenByName(expanded.asString());
        if (s)
          s->matchScreen(config);
        else
          TraceLog(TRACE_MACRO | TRACE_FAIL, "%s: Cannot find screen [%s] to run\n", "ZelHook::call",
                   expanded.c_str());
      } else if (expanded.isObject()) {
        // An object is a screen definition used for one evaluation and destroyed right after it,
        // unlike a string, which names a screen the config already has.
        ZelScreen temp(expanded, config);
        temp.matchScreen(config);
      }
      return 0;
    }
    if (foreach) {
      ZelJSValue n = action.get("name");
      std::string listName = n.isString() ? n.asString() : action.get("foreach").asString();
      std::string key = action.get("keyname").asString();
      if (key.empty()) key = action.get("key").asString();
      bool reversed = action.get("reversed").asBool(false);
      ZelJSValue store = context && context->variables ? ZelJSValue::share(context->variables) : ZelJSValue();
      ZelJSValue list = store.getPath(listName);
      if (vars.isNull()) vars = ZelJSValue::newObject();
      ZelJSValue procs = action.get("procs");
      std::string path = key + ".matchedString";
      if (list.isArray()) {
        // The count is read once, so a procedure that lengthens the list does not lengthen the
        // loop. With key "i" and three elements, a reversed loop sets i.matchedString to 2, 1, 0.
        int count = list.size();
        for (int k = 0; k < count; ++k) {
          int i = reversed ? count - 1 - k : k;
          vars.setPath(path, ZelJSValue::fromString(std::to_string(i)));
          runProcs(procs, context, caller, vars);
        }
      } else if (list.isObject()) {
        list.forEach([&](const std::string &name, const ZelJSValue &) {
          vars.setPath(path, ZelJSValue::fromString(name));
          runProcs(procs, context, caller, vars);
        });
      } else {
        TraceLog(TRACE_MACRO | TRACE_FAIL, "%s: Foreach failed for [%s]\n", "ZelHook::call", listName.c_str());
        return 0;
      }
    }
  }
  // The procedure step.
  if (!entry) entry = app_find_proc(proc);
  // A found entry is kept in the hook, so the lookup is repeated only while it fails. An invalid
  // hook has skipped all the branches above and ends here.
  if (!entry || !valid) return -1;
  ZelJSValue expanded = expandArgument(context, vars);
  ZelJSValue args;
  // The test looks at the action before expansion: {"item":"x"} expands to the string x yet still
  // arrives as {"args":"x"}, while a plain string action arrives bare.
  if (passed.isNull()) {
    if (action.isObject() || action.isArray()) {
      args = ZelJSValue::newObject();
      args.set("args", expanded);
    } else {
      args = expanded;
    }
  } else {
    args = ZelJSValue::newObject();
    args.set("itemGroups", passed);
    args.set("args", expanded);
  }
  return app_call_proc(entry, context, caller, args);
}

// The result tells whether the timer had at least one hook, not whether a hook succeeded.
bool ZelScreenTimer::run(AppRewriteContext *context, ZelScreen *caller, const ZelJSValue &value) {
  TraceLog(TRACE_MACRO, "ZelScreenTimer::run: %s\n", name.c_str());
  bool any = false;
  ZelHookList hooks = procs;
  for (ZelHook &h : hooks) {
    h.call(context, caller, value);
    any = true;
  }
  TraceLog(TRACE_MACRO, "ZelScreenTimer::run: finished %s with %d\n", name.c_str(), any ? 1 : 0);
  return any;
}

bool ZelScreens::runTimers() {
  uint64_t now = app_tick_count();
  bool blocked = false;
  // Only the timers that exist now take part; timers their hooks add wait for the next walk, so
  // a hook that keeps adding due timers cannot hold the thread.
  std::vector<ZelScreenTimer *> snapshot;
  for (auto &t : timers) snapshot.push_back(t.get());
  for (ZelScreenTimer *t : snapshot) {
    // A hook may have destroyed timers of the snapshot, so the pointer is only compared here and
    // is followed only after it was found in the list.
    auto it = std::find_if(timers.begin(), timers.end(), [&](auto &p) { return p.get() == t; });
    if (it == timers.end()) continue;  // killed by an earlier timer's hook
    // A timer due at exactly this tick still waits. The function's result reports whether a
    // waiting timer is a blocking one; timers that run do not count.
    if (now <= t->due) {
      blocked = blocked || t->blocking;
      continue;
    }
    // Taken out of the list before it runs: the timer fires once, lives until its hooks are done,
    // and the hooks may add or remove timers without disturbing it.
    std::unique_ptr<ZelScreenTimer> owned = std::move(*it);
    timers.erase(it);
    owned->run(context, nullptr, ZelJSValue());
  }
  return blocked;
}

bool ZelScreens::runEvent(AppRewriteContext *ctx, const std::string &name, const ZelJSValue &value) {
  TraceLog(TRACE_MACRO, "%s: Running event %s\n", "ZelScreens::runEvent", name.c_str());
  auto it = events.find(name);
  if (it == events.end()) return false;
  // The loop uses its own list, so a hook may change the event table meanwhile. An event with no
  // hooks gives false, like an unknown one.
  ZelHookList hooks = it->second;
  for (ZelHook &h : hooks) h.call(ctx, nullptr, value);
  return !hooks.empty();
}

bool app_overlay_touch(ZelScreens *config, int column, int row) {
  if (!config || !config->context || !config->context->session) return false;
  TESession *s = config->context->session;
  if (s->overlay) {
    // hitTest gets positions counted from 0, so column 1, row 1 becomes 0, 0. A hit on a
    // ZelVoWindow ends the search even if it has no hooks; any other hit falls through to the
    // hotspots.
    if (voWindow *w = s->overlay->hitTest(column - 1, row - 1)) {
      if (auto *zw = dynamic_cast<ZelVoWindow *>(w)) {
        ZelHookList hooks = zw->touchHooks;
        for (ZelHook &h : hooks) h.call(zw->context, nullptr, ZelJSValue());
        return true;
      }
    }
  }
  bool any = false;
  // A hook may evaluate a screen and change the hotspots, so the loop runs over a copy. Where
  // hotspots overlap, each one that contains the position runs.
  std::vector<HotspotRecord> spots = config->hotspots;
  for (HotspotRecord &h : spots) {
    const ZelLocation &l = h.location;
    TraceLog(TRACE_MACRO, "x = %d, y = %d, w = %d, h = %d block - %s\n", l.x, l.y, l.w, l.h, l.block ? "yes" : "no");
    if (l.contains(config->stride, column, row)) {
      h.hook.call(config->context, nullptr, ZelJSValue());
      any = true;
    }
  }
  return any;
}
