// Drag and drop between two windows of the process, headless: the mouse messages that the
// display would deliver are queued before the drag starts, and the drag's loop takes them in
// order. The target hears enter, over, leave and drop; the data is rendered only when the target
// asks for it; escape, a press of another button, a refusing target and no target cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/keys.h"

namespace {

// Runs drags between child windows of one top window with no real mouse. A test queues mouse or
// key messages on the source window and then calls drag(), which takes the capture and returns
// only when the drag has ended, so the messages must be posted first. Data counts its renderings
// and Target writes the calls it hears to a text log; the tests compare these with the result code
// and the effect. Both count references but do not delete themselves, since they live on the
// stack.
class Data final : public IDataObject {
 public:
  explicit Data(UINT format) : format_(format) {}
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
    // Another format is refused before the count goes up, so renders counts only requests that
    // produce a block.
    if (format != format_) return DV_E_FORMATETC;
    ++renders;
    *out = GlobalAlloc(GMEM_FIXED, 6);
    // Six bytes are the five letters and the closing zero, which lets Target::Drop read the block
    // as a C string.
    std::memcpy(GlobalLock(*out), "hello", 6);
    GlobalUnlock(*out);
    return S_OK;
  }
  HRESULT QueryGetData(UINT format) override { return format == format_ ? S_OK : DV_E_FORMATETC; }
  int renders = 0;
  ULONG refs = 1;

 private:
  UINT format_;
};

class Target final : public IDropTarget {
 public:
  Target(UINT format, DWORD answer) : format_(format), answer_(answer) {}
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDropTarget) {
      *ppv = static_cast<IDropTarget *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT DragEnter(IDataObject *, DWORD, POINT pt, DWORD *effect) override {
    // The point is not relative to the target: a move to x 250 is logged as 250, not 50, though
    // the target begins at 200.
    log += "enter(" + std::to_string(pt.x) + ");";
    *effect = answer_;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINT, DWORD *effect) override {
    log += "over;";
    *effect = answer_;
    return S_OK;
  }
  HRESULT DragLeave() override {
    log += "leave;";
    return S_OK;
  }
  HRESULT Drop(IDataObject *data, DWORD, POINT, DWORD *effect) override {
    HGLOBAL h = nullptr;
    if (FAILED(data->GetData(format_, &h))) return E_FAIL;
    log += std::string("drop(") + static_cast<const char *>(GlobalLock(h)) + ");";
    GlobalUnlock(h);
    // The block from GetData belongs to the caller, so the target frees it once the text is in the
    // log.
    GlobalFree(h);
    *effect = answer_;
    return S_OK;
  }
  std::string log;
  ULONG refs = 1;

 private:
  UINT format_;
  DWORD answer_;
};

// Gives the target's registration back when the test's target goes out of scope.
struct Registered {
  HWND h;
  HRESULT hr;
  Registered(HWND w, IDropTarget *t) : h(w), hr(RegisterDragDrop(w, t)) {}
  ~Registered() {
    // Revokes only what this object registered; after a failed registration the window may hold
    // another one. Declared after its Target, it is destroyed first, so the target outlives its
    // registration.
    if (hr == S_OK) RevokeDragDrop(h);
  }
};

class DragDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    format = RegisterClipboardFormat("PlatDragTest");
    WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "DragTestWindow"};
    RegisterClass(&wc);
    top = CreateWindow("DragTestWindow", "top", WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr);
    // The source covers x 0 to 199 of the top window and the target 200 to 399. With the source at
    // the origin, its client coordinates equal the top window's, so the tests can use one set of
    // numbers.
    source = CreateWindow("DragTestWindow", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 200, top, nullptr);
    target = CreateWindow("DragTestWindow", "", WS_CHILD | WS_VISIBLE, 200, 0, 200, 200, top, nullptr);
    // In the top window's coordinates this child covers 210 to 259 across and 10 to 59 down, so a
    // move to (230, 30) lands on it.
    inner = CreateWindow("DragTestWindow", "", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, target, nullptr);
  }
  void TearDown() override {
    DestroyWindow(top);
    // Empties the queue, so that a message left from this test is not served in the next one.
    pumpPending();
  }
  static void pumpPending() { plat::pumpPending(); }
  // Mouse input as the display delivers it during a drag: to the capture window, in its
  // client coordinates.
  void move(int x, int y) { PostMessage(source, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(x, y)); }
  void release(int x, int y) { PostMessage(source, WM_LBUTTONUP, 0, MAKELONG(x, y)); }
  HRESULT drag(Data &data, DWORD *effect) {
    // Without a capture or focus window DoDragDrop gives E_UNEXPECTED, as the last test checks, so
    // the capture is set first.
    SetCapture(source);
    return DoDragDrop(&data, nullptr, DROPEFFECT_COPY, effect);
  }

  UINT format = 0;
  HWND top = nullptr, source = nullptr, target = nullptr, inner = nullptr;
};

TEST_F(DragDrop, FormatNamesGiveOneNumberEach) {
  EXPECT_GE(format, 0xC000u);
  // Names are matched without regard to case, so the lower-case spelling finds the same number.
  EXPECT_EQ(RegisterClipboardFormat("platdragtest"), format);
  EXPECT_NE(RegisterClipboardFormat("PlatDragOther"), format);
  EXPECT_EQ(RegisterClipboardFormat(""), 0u);
  char name[64];
  EXPECT_EQ(GetClipboardFormatName(format, name, sizeof name), 12);
  EXPECT_STREQ(name, "PlatDragTest");
}

TEST_F(DragDrop, ADropOnATargetRendersTheDataThere) {
  Target t(format, DROPEFFECT_COPY);
  Registered reg(target, &t);
  ASSERT_EQ(reg.hr, S_OK);
  EXPECT_EQ(RegisterDragDrop(target, &t), DRAGDROP_E_ALREADYREGISTERED);
  Data data(format);
  move(50, 50);    // over the source: no target
  move(250, 100);  // over the target
  move(230, 30);   // over its child, which has no target of its own: still the target's
  release(300, 100);
  // Starts at a value that no case expects, so the check below shows that the drag wrote the
  // effect.
  DWORD effect = 99;
  EXPECT_EQ(drag(data, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  // The first move meets no target and logs nothing. The release asks the target once more before
  // it drops, which gives the second "over".
  EXPECT_EQ(t.log, "enter(250);over;over;drop(hello);");
  EXPECT_EQ(data.renders, 1);
  EXPECT_EQ(plat::captureWindow(), nullptr);
  EXPECT_FALSE(plat::dragInProgress());
}

TEST_F(DragDrop, LeavingTheTargetTellsIt) {
  Target t(format, DROPEFFECT_COPY);
  Registered reg(target, &t);
  ASSERT_EQ(reg.hr, S_OK);
  Data data(format);
  move(250, 100);
  move(50, 100);
  release(50, 100);
  DWORD effect = 99;
  EXPECT_EQ(drag(data, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  // The move to x 50 is back over the source, so the target hears leave at once; the release there
  // finds no target and cancels.
  EXPECT_EQ(t.log, "enter(250);leave;");
  EXPECT_EQ(data.renders, 0);
}

TEST_F(DragDrop, CancelledDragsRenderNothing) {
  struct Case {
    const char *what;
    DWORD answer;
    UINT endMessage;
    WPARAM endParam;
    const char *log;
  };
  // Escape and the right button end the drag without another question. A release first asks again
  // with "over", and as the answer is still none, the target hears leave instead of drop.
  const Case cases[] = {
      {"escape", DROPEFFECT_COPY, WM_KEYDOWN, VK_ESCAPE, "enter(250);leave;"},
      {"right button", DROPEFFECT_COPY, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, "enter(250);leave;"},
      {"target refuses", DROPEFFECT_NONE, WM_LBUTTONUP, 0, "enter(250);over;leave;"},
  };
  for (const Case &c : cases) {
    Target t(format, c.answer);
    // Registered by hand instead of through Registered, because the revoke must come before the
    // reference count is checked at the end of the loop.
    ASSERT_EQ(RegisterDragDrop(target, &t), S_OK);
    Data data(format);
    move(250, 100);
    PostMessage(source, c.endMessage, c.endParam, MAKELONG(250, 100));
    DWORD effect = 99;
    EXPECT_EQ(drag(data, &effect), DRAGDROP_S_CANCEL) << c.what;
    EXPECT_EQ(effect, DROPEFFECT_NONE) << c.what;
    EXPECT_EQ(t.log, c.log) << c.what;
    EXPECT_EQ(data.renders, 0) << c.what;
    ASSERT_EQ(RevokeDragDrop(target), S_OK);
    EXPECT_EQ(t.refs, 1u) << c.what;  // the registration's reference is given back
    pumpPending();
  }
}

TEST_F(DragDrop, OtherMessagesAreServedDuringTheDrag) {
  Target t(format, DROPEFFECT_COPY);
  Registered reg(target, &t);
  ASSERT_EQ(reg.hr, S_OK);
  Data data(format);
  SetWindowText(top, "before");
  // Posted ahead of the release to a window outside the drag, so the drag's loop has to dispatch
  // it. The literal has static storage, so the pointer is still good then.
  PostMessage(top, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("during"));
  // No move comes first: the release alone must find the target and drop on it.
  release(250, 100);
  DWORD effect = 0;
  EXPECT_EQ(drag(data, &effect), DRAGDROP_S_DROP);
  char text[32];
  GetWindowText(top, text, sizeof text);
  EXPECT_STREQ(text, "during");
}

TEST_F(DragDrop, ADragNeedsDataAndAWindowToFollowTheMouse) {
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(nullptr, nullptr, DROPEFFECT_COPY, &effect), E_INVALIDARG);
  ReleaseCapture();
  // With neither capture nor focus there is no window whose mouse messages the drag could follow.
  SetFocus(nullptr);
  Data data(format);
  EXPECT_EQ(DoDragDrop(&data, nullptr, DROPEFFECT_COPY, &effect), E_UNEXPECTED);
  EXPECT_EQ(RevokeDragDrop(source), DRAGDROP_E_NOTREGISTERED);
  EXPECT_EQ(RegisterDragDrop(nullptr, nullptr), DRAGDROP_E_INVALIDHWND);
}

}  // namespace
