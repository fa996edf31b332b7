// The window class registrar, the document, the main frame and the view: thin hosts around the
// script's frame window.
#include <cstring>

#include "exe/JVQRun/shell/forms_link.h"
#include "exe/JVQRun/shell/shell.h"
#include "platform/ui/toolkit.h"
#include "util/strings.h"
#include "util/trace.h"

namespace bv {

namespace {
// Counts the attempts that reach RegisterClassEx, failed ones included; a repeat of the name an
// object already holds returns before it.
int g_registrations = 0;
// Client rectangle of the last fit, shared by all CVw objects. A client rectangle starts at 0,0,
// so the -1 values match none and the next FitChildren goes through.
RECT g_lastFit{-1, -1, -1, -1};
constexpr WPARAM kCmdDeactivateUI = 0x8001, kCmdPrint = 0xE107, kCmdPageSetup = 0xE105;
constexpr WPARAM kScriptPrint = 7007, kScriptPageSetup = 7006;
constexpr int kTitleChangedCode = 0x4000;
}  // namespace

// ---- CWindClass ----------------------------------------------------------------------------

CWindClass::~CWindClass() { Unregister(); }

// Clearing the flag makes a second call harmless, so the destructor may follow an explicit
// Unregister.
void CWindClass::Unregister() {
  if (m_registered) UnregisterClass(m_name.c_str());
  m_registered = false;
}

// A name this object already holds succeeds at once, and the proc passed with it is not looked at.
// A null proc means DefWindowProc.
bool CWindClass::Register(const std::string &name, WNDPROC proc) {
  if (m_registered && m_name == name) return true;
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = proc ? proc : DefWindowProc;
  wc.lpszClassName = name.c_str();
  wc.background = RGB(0xFF, 0xFF, 0xFF);
  ++g_registrations;
  if (!RegisterClassEx(&wc)) {
    m_registered = false;
    return false;
  }
  m_name = name;
  m_registered = true;
  return true;
}

int CWindClass::registrations() { return g_registrations; }

// Commands below SC_SIZE (0xF000) are not the system's own, so they go to the script. The system
// uses the low four bits of its commands itself, hence the mask: 0xF063 becomes 0xF060, SC_CLOSE,
// and is forwarded, while SC_MINIMIZE (0xF020) is not.
bool IsForwardedSysCommand(WPARAM command) { return command < SC_SIZE || (command & 0xFFF0) == SC_CLOSE; }

// ---- CDoc ----------------------------------------------------------------------------------

CDoc::CDoc() {
  TraceLog(TRACE_INFO, "CDoc::CDoc()\n");
  // A refusal is only traced; the object is constructed all the same.
  if (!TheApp().engine().SetDocument(this)) TraceLog(TRACE_INFO, "CDoc::CDoc is already registered with engine!\n");
}

CDoc::~CDoc() {
  TraceLog(TRACE_INFO, "CDoc::~CDoc()\n");
  TraceLog(TRACE_INFO, "IsEmbedded:%d IsDocObject:%d IsInPlaceActive:%d\n", m_bEmbedded, m_bDocObject,
           m_bInPlaceActive);
  // OnCloseDocument releases too, so ReleaseDocument can be called twice for one document.
  TheApp().engine().ReleaseDocument(this);
}

bool CDoc::OnNewDocument() {
  if (!TheApp().cmdLineParsed() || TheApp().exitCode() == 1) return false;
  m_bModified = false;
  m_bEmbedded = false;
  return true;
}

bool CDoc::OnOpenDocument(const std::string &path) {
  if (!TheApp().cmdLineParsed() || TheApp().exitCode() == 1) return false;
  // The file is a connection file from anywhere (a download): nothing is read from it.
  m_bModified = false;
  CCmdLine *cmd = TheApp().cmdLine();
  // Only a plain start gives the user control. OnActivateView reads the flag: an embedded document
  // without it does not start the engine on activation.
  if (cmd && !cmd->m_bRunEmbedded && !cmd->m_bRunAutomated && cmd->m_nShellCommand != ShellCommand::FileDDE &&
      cmd->m_nShellCommand != ShellCommand::FilePrint)
    m_bUserControl = true;
  if (cmd && !path.empty()) cmd->SetDocumentArgs(path);
  m_strPathName = path;
  return true;
}

void CDoc::OnCloseDocument() {
  // Set before the release, so that a close arriving from within it, or a later one, returns at
  // once.
  if (m_bClosing) return;
  m_bClosing = true;
  TheApp().engine().ReleaseDocument(this);
}

void CDoc::OnDeactivate() {
  CEngine &e = TheApp().engine();
  // The hidden frame must exist before the post, which needs a window to go to. Posting lets the
  // current call return before the deactivation is handled.
  e.CreateHiddenFrame();
  e.PostToHiddenFrame(kOleDeactivate);
}

int32_t CDoc::Close() {
  constexpr int32_t OLE_E_PROMPTSAVECANCELLED = static_cast<int32_t>(0x8004000C);
  CEngine &e = TheApp().engine();
  // A second instance that a container opened during the run cannot close the running one.
  if (e.ConsumeObjectCreation()) return OLE_E_PROMPTSAVECANCELLED;
  OnCloseDocument();
  return 0;
}

// The whole name must match, in either case: "Netscape" does, "Netscape 4" does not.
bool CDoc::WantsNetscapeFit() const { return !m_bDocObject && strcasecmp(m_strHostName.c_str(), "netscape") == 0; }

// ---- CVw -----------------------------------------------------------------------------------

bool CVw::Create(HWND frame) {
  const char *cls = "zelMainWindow";
  WNDCLASS wc{};
  // Without the registered class the window is created with a null class name. It starts empty;
  // the frame's WM_SIZE gives it its size.
  if (!GetClassInfo(nullptr, cls, &wc)) cls = nullptr;
  m_hWnd = plat::createWindow(this, cls, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, frame);
  return m_hWnd != nullptr;
}

void CVw::Destroy() {
  // As a child, the view may already have gone with its frame, so the handle is tested first.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

int CVw::childCount() const { return m_hWnd ? static_cast<int>(plat::childWindows(m_hWnd).size()) : 0; }

void CVw::ResetFitCache() { g_lastFit = RECT{-1, -1, -1, -1}; }

// Gives each direct child the view's whole client area. Without force, an unchanged rectangle ends
// it early, which keeps the calls from WM_PAINT and WM_MOVE cheap.
void CVw::FitChildren(bool force) {
  // Leaves the cached rectangle alone, so a child created later is still fitted at an unchanged
  // size.
  if (childCount() == 0) return;
  RECT rc;
  GetClientRect(m_hWnd, &rc);
  if (!force && std::memcmp(&rc, &g_lastFit, sizeof rc) == 0) return;
  g_lastFit = rc;
  CDoc *doc = GetTheDoc();
  // Nonzero while the children are being moved, so code run by their size messages can tell. It is
  // a count because fits may nest.
  if (doc) ++doc->m_nInActivation;
  for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    MoveWindow(child, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  if (doc) --doc->m_nInActivation;
}

void CVw::OnActivateView() {
  CEngine &e = TheApp().engine();
  // Each activation of the frame posts kViewActivate, so later ones must stop here while the
  // engine starts or runs.
  if (e.running() || e.starting()) return;
  CDoc *doc = GetTheDoc();
  // The user has control of a stand-alone program (or one kept alive by the user).
  bool userControl = !doc || !doc->IsEmbedded() || doc->m_bUserControl;
  if (!userControl) return;
  int r = e.RunJVQEngine(m_hWnd);
  // The exit code has to be set before PostQuitMessage reads it. Result 1 ends the program with
  // code 4, any other nonzero result with the code already set, and 0 keeps it running.
  if (r == 1) TheApp().setExitCode(4);
  if (r != 0) PostQuitMessage(TheApp().exitCode());
}

LRESULT CVw::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The number is assigned at run time, so it cannot be a case label and is tested ahead of the
  // switch.
  static UINT s_zelFrame = RegisterWindowMessage("zelFrame");
  CEngine &e = TheApp().engine();
  if (msg == s_zelFrame) {
    HWND s = e.scriptWindow();
    return s ? SendMessage(s, msg, wParam, lParam) : 0;
  }
  switch (msg) {
    case kViewActivate:
      OnActivateView();
      return 0;
    case WM_ERASEBKGND:
      // Fitted children cover the view; claiming the background as erased avoids flicker.
      if (childCount() > 0) return 1;
      break;
    case WM_PAINT:
      TraceLog(TRACE_INFO, "CVw::OnDraw()\n");
      // Catches children added since the last size change. The break matters: DefWindowProc
      // validates the region, as nothing is painted here.
      FitChildren(false);
      break;
    case WM_SETFOCUS:
      if (CDoc *d = GetTheDoc(); d && d->IsDocObject())
        if (HWND s = e.scriptWindow()) SetFocus(s);
      return 0;
    case WM_MOVE:
      DefWindowProc(hwnd, msg, wParam, lParam);
      FitChildren(false);
      return 0;
    case WM_SIZE:
      DefWindowProc(hwnd, msg, wParam, lParam);
      FitChildren(false);
      return 0;
    case WM_PARENTNOTIFY:
      return 0;
    case WM_COMMAND: {
      HWND s = e.scriptWindow();
      // For a control's notification lParam is its window. Those of the script window all end
      // here, and only a title change has an effect: up to 255 bytes of the title go to the frame.
      if (s && reinterpret_cast<HWND>(lParam) == s) {
        if (HIWORD(wParam) == kTitleChangedCode) {
          char title[256] = {0};
          GetWindowText(s, title, sizeof title);
          if (HWND f = GetParent(hwnd)) SetWindowText(f, title);
          return 0;
        }
        return 0;
      }
      switch (LOWORD(wParam)) {
        case kCmdDeactivateUI:
          return 0;
        case kCmdPrint:
          // Translates the frame's command to the script's own number, 0xE107 to 7007. The frame
          // is enabled even when there is no script window.
          if (s) PostMessage(s, WM_COMMAND, kScriptPrint, 0);
          if (HWND f = GetParent(hwnd)) EnableWindow(f, TRUE);
          return 0;
        case kCmdPageSetup:
          if (s) PostMessage(s, WM_COMMAND, kScriptPageSetup, 0);
          return 0;
      }
      break;
    }
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---- CMainFrame ----------------------------------------------------------------------------

bool CMainFrame::Create() {
  const char *cls = "zelMainWindow";
  WNDCLASS wc{};
  if (!GetClassInfo(nullptr, cls, &wc)) cls = nullptr;
  // Off screen until the script places it. On an X display a top-level window stays where it was
  // first put (the window manager places it from then on), so it starts at the origin there; its
  // empty size keeps it out of sight all the same.
  int at = plat::displayBackend() ? 0 : -100;
  m_hWnd = plat::createWindow(this, cls, "Norvane JVQRun", 0, at, at, 0, 0, nullptr);
  if (m_hWnd) SetWindowLong(m_hWnd, GWL_EXSTYLE, GetWindowLong(m_hWnd, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
  return m_hWnd != nullptr;
}

void CMainFrame::Destroy() {
  // The host goes with the frame.
  if (m_pBasic) m_pBasic->OnEndHost();
  // Destroying the window brings WM_DESTROY, which ends the host again, so OnEndHost must bear a
  // second call.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

BasicHostOwner &CMainFrame::basic() {
  // Made on first use. Destroy and WM_DESTROY test m_pBasic instead of calling this, so that
  // shutdown does not create an owner just to end it.
  if (!m_pBasic) m_pBasic = std::make_unique<BasicHostOwner>(*this);
  return *m_pBasic;
}

CBasicObj *CMainFrame::GetBasicHost() { return basic().GetBasicHost(); }

void CMainFrame::OpenBasicHost(bool showEditor) { basic().OpenBasicHost(showEditor); }

void CMainFrame::CheckBasicState() { basic().CheckBasicState(); }

// A message pumped for the Basic engine goes the way of the program's own loop.
void CMainFrame::pumpMessage() {
  MSG m;
  if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) return;
  if (m.message == WM_QUIT) {
    // PM_REMOVE has taken the quit message from the queue; it is posted again with its code, or
    // the program's own loop would never see it.
    PostQuitMessage(static_cast<int>(m.wParam));
    return;
  }
  if (!TheApp().PreTranslateMessage(m)) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
}

HRESULT ExecuteScriptFile(const std::string &path) {
  CMainFrame *frame = TheApp().mainFrame();
  return RunBasicMacroFile(path, frame ? &frame->basic() : nullptr);
}

LRESULT CMainFrame::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CEngine &e = TheApp().engine();
  CVw *view = GetTheView();
  switch (msg) {
    case WM_SIZE: {
      DefWindowProc(hwnd, msg, wParam, lParam);
      if (view) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        MoveWindow(view->hwnd(), 0, 0, rc.right, rc.bottom, TRUE);
        // Forced, because the children must follow even when the client rectangle equals the
        // cached one.
        view->FitChildren(true);
      }
      return 0;
    }
    case WM_MOVE:
      DefWindowProc(hwnd, msg, wParam, lParam);
      if (view) view->FitChildren(true);
      return 0;
    case WM_NCDESTROY:
      // The frame menu that the scripts chose belongs to the engine host's frame state, which
      // destroys it: the window must not take it along.
      if (HMENU m = e.frameState().menu; m && GetMenu(hwnd) == m) SetMenu(hwnd, nullptr);
      break;
    case WM_ACTIVATE:
      // The low word is nonzero on activation, the high word when the window is minimized. The
      // view's activation is posted, so this message is finished before the engine starts.
      if (LOWORD(wParam) != 0 && !HIWORD(wParam)) {
        if (HWND s = e.scriptWindow()) SetFocus(s);
        if (view) PostMessage(view->hwnd(), kViewActivate, 0, 0);
      }
      return 0;
    case WM_SETFOCUS:
      if (HWND s = e.scriptWindow()) SetFocus(s);
      return 0;
    case WM_CLOSE:
      // The window manager's close button is the system menu's Close.
      if (HWND s = e.scriptWindow())
        if (SendMessage(s, WM_SYSCOMMAND, SC_CLOSE, 0) != 0) return 0;
      // Reached without a script window or when it answered 0; a nonzero answer means the script
      // dealt with the close.
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      if (HWND s = e.scriptWindow(); s && IsForwardedSysCommand(wParam))
        if (SendMessage(s, WM_SYSCOMMAND, wParam, lParam) != 0) return 0;
      // After a 0 answer only Close is carried out here; the other commands go to DefWindowProc.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
      }
      break;
    case WM_COMMAND:
      // The answer reads the other way round from WM_SYSCOMMAND: here 0 means handled.
      if (HWND s = e.scriptWindow())
        if (SendMessage(s, WM_COMMAND, wParam, lParam) == 0) return 0;
      break;
    case WM_TIMER:
      basic().OnTimer(wParam);
      return 0;
    case kBasicDone:
      return basic().OnEndHost();
    case WM_DESTROY:
      // WM_CLOSE destroys the window without going through Destroy, so the host is ended here as
      // well.
      if (m_pBasic) m_pBasic->OnEndHost();
      // The framework ends the program when its main window goes.
      PostQuitMessage(TheApp().exitCode());
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace bv
