// Drag and drop between two programs on a private Xvfb: this test's window is the drag source,
// a second process (this test program again, as a peer) holds the drop target. xdotool presses
// the button on the source, moves onto the peer's window and lets go; the data crosses by the X
// selection only when the peer's target asks for it, whole (zero bytes and all), and the peer
// sees it as data of another program. A peer whose target refuses leaves the drag cancelled
// and the data never made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "support/files.h"
#include "support/timed_child.h"
#include "support/wait.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kPeerMs = 60000;
constexpr HRESULT kNotYet = static_cast<HRESULT>(0x8000000A);  // the drag has not ended
constexpr const char *kFormat = "NorvaneDragTest";
constexpr size_t kBytes = 150000;  // more than one X request of the core protocol's default size

std::vector<uint8_t> payload() {
  std::vector<uint8_t> b(kBytes);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 7) % 251);  // zero bytes too
  return b;
}

using zeltest::readFile;

uint32_t fnv(const uint8_t *p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

class Data final : public IDataObject {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *ppv = static_cast<IDataObject *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetData(UINT format, HGLOBAL *out) override {
    if (format != RegisterClipboardFormat(kFormat)) return DV_E_FORMATETC;
    ++renders;
    std::vector<uint8_t> b = payload();
    *out = GlobalAlloc(GMEM_FIXED, b.size());
    std::memcpy(GlobalLock(*out), b.data(), b.size());
    GlobalUnlock(*out);
    return S_OK;
  }
  HRESULT QueryGetData(UINT format) override { return format == RegisterClipboardFormat(kFormat) ? S_OK : DV_E_FORMATETC; }
  int refs = 1, renders = 0;
};

// The peer's target: takes (or refuses) the drag and writes what it was given to its log.
class Target final : public IDropTarget {
 public:
  Target(bool take, FILE *log) : take_(take), log_(log) {}
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDropTarget) {
      *ppv = static_cast<IDropTarget *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT DragEnter(IDataObject *data, DWORD, POINT, DWORD *effect) override {
    *effect = take_ && data->QueryGetData(RegisterClipboardFormat(kFormat)) == S_OK ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINT, DWORD *effect) override {
    *effect = take_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject *data, DWORD, POINT, DWORD *effect) override {
    HGLOBAL h = nullptr;
    HRESULT hr = data->GetData(RegisterClipboardFormat(kFormat), &h);
    if (SUCCEEDED(hr) && h) {
      const auto *p = static_cast<const uint8_t *>(GlobalLock(h));
      std::fprintf(log_, "DROP foreign=%d size=%zu sum=%08x\n", plat::fromAnotherProgram(data) ? 1 : 0, GlobalSize(h),
                   fnv(p, GlobalSize(h)));
      GlobalUnlock(h);
      GlobalFree(h);
    } else {
      std::fprintf(log_, "NODATA %08x\n", static_cast<unsigned>(hr));
    }
    std::fflush(log_);
    dropped = true;
    PostMessage(window, WM_USER, 0, 0);  // the loop wakes and sees it
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  bool dropped = false;
  HWND window = nullptr;

 private:
  bool take_;
  FILE *log_;
};

class Plain : public plat::WindowHandler {
 public:
  std::function<void()> onPress;
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_LBUTTONDOWN && onPress) {
      onPress();
      return 0;
    }
    return DefWindowProc(h, msg, w, l);
  }
};

// The peer: run by the test below as a program of its own.
TEST(DragPeer, DISABLED_Target) {
  const char *logPath = std::getenv("ZEL_DRAG_PEER_LOG");
  ASSERT_NE(logPath, nullptr);
  FILE *log = std::fopen(logPath, "a");
  ASSERT_NE(log, nullptr);
  std::string error;
  ASSERT_TRUE(plat::x11::enable(nullptr, &error)) << error;
  Target target(std::getenv("ZEL_DRAG_PEER_REFUSE") == nullptr, log);
  Plain handler;
  HWND w = plat::createWindow(&handler, nullptr, "drag-target", WS_VISIBLE | 0x80000000u, 400, 50, 300, 200, nullptr);
  ASSERT_NE(w, nullptr);
  target.window = w;
  ASSERT_EQ(RegisterDragDrop(w, &target), S_OK);
  plat::runLoopUntil([&] { return target.dropped; }, 120000);
  RevokeDragDrop(w);
  DestroyWindow(w);
  plat::x11::disable();
  std::fclose(log);
}

class DragBetweenPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb_.display().c_str(), &error)) << error;
    peer_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(peer_, nullptr);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  }
  void TearDown() override {
    plat::x11::disable();
    if (peer_) XCloseDisplay(peer_);
  }
  bool shown(const std::string &title) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    bool found = false;
    if (XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        char *name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(peer_, kids[i], &name) && name) {
          found = title == name && XGetWindowAttributes(peer_, kids[i], &a) && a.map_state == IsViewable;
          XFree(name);
        }
      }
      if (kids) XFree(kids);
    }
    return found;
  }
  // Runs xdotool while this thread's loop (and the drag's) takes the events.
  int xdotoolLive(const std::string &args) {
    std::atomic<int> rc{-1};
    std::atomic<bool> done{false};
    std::thread t([&] {
      rc = std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
      done = true;
    });
    plat::runLoopUntil([&] { return done.load(); }, kPeerMs * 2);
    t.join();
    return rc;
  }

  Xvfb xvfb_;
  Display *peer_ = nullptr;
};

TEST_F(DragBetweenPrograms, DataCrossesByTheSelectionOnlyToATargetThatTakesIt) {
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::vector<uint8_t> expected = payload();
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", fnv(expected.data(), expected.size()));

  struct Case {
    bool take;
    HRESULT result;
    DWORD effect;
    int renders;
  };
  for (Case c : {Case{true, DRAGDROP_S_DROP, DROPEFFECT_COPY, 1}, Case{false, DRAGDROP_S_CANCEL, DROPEFFECT_NONE, 0}}) {
    SCOPED_TRACE(c.take ? "taking peer" : "refusing peer");
    std::string log = ::testing::TempDir() + "drag_peer_" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    setenv("ZEL_DRAG_PEER_LOG", log.c_str(), 1);
    if (c.take)
      unsetenv("ZEL_DRAG_PEER_REFUSE");
    else
      setenv("ZEL_DRAG_PEER_REFUSE", "1", 1);
    zeltest::TimedChild peer;
    ASSERT_TRUE(peer.start({self, "--gtest_also_run_disabled_tests", "--gtest_filter=DragPeer.DISABLED_Target"},
                           log + ".out", 200));

    // The program registered its format before (a control does when it is made).
    RegisterClipboardFormat(kFormat);
    Data data;
    HRESULT result = kNotYet;
    DWORD effect = 0xFF;
    Plain source;
    HWND w = nullptr;
    // As a control does: the press takes the mouse, and the drag starts from there.
    source.onPress = [&] {
      SetCapture(w);
      result = DoDragDrop(&data, nullptr, DROPEFFECT_COPY, &effect);
    };
    w = plat::createWindow(&source, nullptr, "drag-source", WS_VISIBLE | 0x80000000u, 0, 50, 300, 200, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(plat::runLoopUntil([&] { return shown("drag-source"); }, kPeerMs), plat::LoopEnd::Done);
    ASSERT_TRUE(zeltest::waitUntil([&] { return shown("drag-target"); }, kPeerMs, 50));

    ASSERT_EQ(xdotoolLive("mousemove --sync 100 150 mousedown 1 mousemove --sync 200 150 mousemove --sync 500 140 "
                          "mousemove --sync 520 150 mouseup 1"),
              0);
    ASSERT_EQ(plat::runLoopUntil([&] { return result != kNotYet; }, kPeerMs), plat::LoopEnd::Done);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(effect, c.effect);
    EXPECT_EQ(data.renders, c.renders);
    if (c.take) {
      EXPECT_EQ(peer.wait(kPeerMs), 0);
      EXPECT_EQ(readFile(log), "DROP foreign=1 size=" + std::to_string(kBytes) + " sum=" + sum + "\n");
    } else {
      peer.stop();
      EXPECT_EQ(readFile(log), "");
    }
    DestroyWindow(w);
    std::remove(log.c_str());
  }
}

}  // namespace
