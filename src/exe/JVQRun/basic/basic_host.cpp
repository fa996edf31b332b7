/*
 * Runs Basic macro files through the outside engine and manages how long that engine lives. Both
 * opening the editor and running a macro get the host from GetBasicHost, which builds it on first
 * use together with the extension object that macros call. Closing is indirect: a close request
 * leads to a state check, which polls by timer while a macro runs and posts a message to the main
 * window once the engine may close.
 */
#include "exe/JVQRun/basic/basic_host.h"

#include <array>
#include <cctype>
#include <cstdarg>

#include "exe/JVQRun/basic/macro_file.h"
#include "platform/com/bstr.h"
#include "util/strings.h"
#include "util/trace.h"

using plat::ctl::Variant;

namespace bv {

const IID IID_IBasicExtension = {0x70224B7B, 0x0A83, 0x446C, {0x97, 0x04, 0x62, 0xCA, 0xC1, 0x0D, 0x79, 0x5E}};
const CLSID CLSID_BasicExtension = {0xF68F0963, 0xD8DF, 0x4FE4, {0xAD, 0x47, 0x64, 0x87, 0x94, 0xA6, 0xEC, 0x5F}};

namespace {

void outError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  OutErrorStr(format, args);
  va_end(args);
}

}  // namespace

void ReportBasicUnavailable(const char *who) {
  TraceLog(TRACE_FAIL, "%s: %s\n", who, kBasicUnavailable);
  outError("%s", kBasicUnavailable);
}

// ---- extension object -----------------------------------------------------------------------

HRESULT BasicExtension::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IBasicExtension) {
    *ppv = static_cast<IDispatch *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The count is copied to a local because m_ref is gone once the object deletes itself.
ULONG BasicExtension::Release() {
  ULONG n = m_ref.release();
  if (n == 0) delete this;
  return n;
}

HRESULT BasicExtension::GetIDsOfNames(LPCOLESTR name, DISPID *id) {
  if (!name || !id) return E_POINTER;
  std::string n = plat::com::utf16ToUtf8(reinterpret_cast<const char16_t *>(name));
  // Lowercasing makes the lookup ignore case, so "Pause" and "PAUSE" both give kPause. The cast to
  // unsigned char matters because tolower is undefined for negative values, which UTF-8 bytes
  // above 127 could be.
  for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "pause") *id = kPause;
  else if (n == "auteclmacro") *id = kAutECLMacro;
  else {
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  return S_OK;
}

HRESULT BasicExtension::Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) {
  // Clearing first leaves the result empty on every path, since neither method returns a value.
  if (result) VariantClear(result);
  if (id != kPause && id != kAutECLMacro) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
  // Converting into a local variant leaves the caller's argument untouched. A macro may therefore
  // pass the text "2" to Pause and get two seconds.
  Variant arg;
  if (FAILED(VariantChangeType(arg.get(), &params->rgvarg[0], id == kPause ? VT_I4 : VT_BSTR)))
    return DISP_E_TYPEMISMATCH;
  if (id == kPause)
    Pause(arg.get()->lVal);
  else
    autECLMacro(arg.asText());
  return S_OK;
}

// Waits while still handling this thread's messages, so windows stay responsive. Any handler may
// run before this returns, including one that changes state the caller relies on. Zero and
// negative counts return at once.
void BasicExtension::Pause(LONG seconds) {
  if (seconds <= 0) return;
  // The loop clock (which a test clock can drive) in 64 bits: the wait is right for any count
  // of seconds, where 32-bit ticks would wrap after 49 days.
  const uint64_t start = plat::loopNowMs();
  // Widening comes before multiplying: 3,000,000 seconds is 3,000,000,000 ms, more than a 32-bit
  // LONG holds.
  const uint64_t wait = static_cast<uint64_t>(seconds) * 1000u;
  while (plat::loopNowMs() - start < wait) {
    MSG m;
    if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // Taking the quit here would leave the program running: it goes back for the loop.
        PostQuitMessage(static_cast<int>(m.wParam));
        return;
      }
      TranslateMessage(&m);
      DispatchMessage(&m);
    } else {
      // Nothing waits: up to 50 ms, woken early by the next message.
      uint64_t left = wait - (plat::loopNowMs() - start);
      // With 20 ms left the wait is 20 rather than 50, which keeps the pause from overshooting its
      // end.
      plat::waitForWork(static_cast<int>(left < 50 ? left : 50));
    }
  }
}

// ---- host -----------------------------------------------------------------------------------

CBasicObj::CBasicObj(BasicAppLink *app, std::function<void()> closeRequest)
    : CWW_BasicIdeObj(app), m_closeRequest(std::move(closeRequest)) {}

CBasicObj::~CBasicObj() {
  if (m_pExtension) m_pExtension->Release();
  m_pExtension = nullptr;
}

// Does not report a missing engine; callers test hasEngine() afterwards.
void CBasicObj::Construct() {
  CreateEngine();
  m_engine.call(kBasicInitialize);
  Variant sink = Variant::fromDispatch(m_pSink);
  m_engine.call(kBasicSetEventSink, std::span<Variant>(&sink, 1));
  SetOwnerThread();
  m_engine.setProperty(kBasicCaption, Variant::fromText("Brelvon Basic"));
  m_engine.setProperty(kBasicFileExtension, Variant::fromText("bvb"));
  m_engine.setProperty(kBasicProductName, Variant::fromText("Brelvon Basic"));
  m_pExtension = new BasicExtension();
  std::array<Variant, 2> args{Variant::fromText("-"), Variant::fromDispatch(m_pExtension)};
  Variant added;
  m_engine.call(kBasicAddObject, args, &added);
}

// Only passes the request on. The host must outlive this call, so the callback may not destroy it
// directly.
bool CBasicObj::CloseWindow() {
  if (m_closeRequest) m_closeRequest();
  return true;
}

// ---- the main frame's part ------------------------------------------------------------------

CBasicObj *BasicHostOwner::GetBasicHost() {
  // A host without an engine is kept as well, so creation is not tried again until EndHost clears
  // it. The pointer returned stays owned by m_host and is valid only until then.
  if (!m_host) {
    m_host = std::make_unique<CBasicObj>(&m_app, [this] { CheckBasicState(); });
    m_host->Construct();
    m_host->LoadModuleFile(kBasicFunctionLibrary);
  }
  return m_host.get();
}

void BasicHostOwner::OpenBasicHost(bool showEditor) {
  CBasicObj *h = GetBasicHost();
  if (!h->hasEngine()) {
    ReportBasicUnavailable("CMainFrame::OpenBasicHost");
    return;
  }
  if (!showEditor) return;
  h->ShowIde();
  h->engine().call(kBasicActivateIde);
}

void BasicHostOwner::CheckBasicState() {
  if (!m_host) return;
  HWND frame = m_app.mainWindow();
  SHORT state = m_host->QueryCloseState();
  // A macro is still running, so the timer asks again later through OnTimer. Setting the same
  // timer id again replaces the timer instead of adding a second one.
  if (state == -1) {
    if (frame) SetTimer(frame, kBasicPollTimer, kBasicPollMs, nullptr);
  } else if (state == 0) {
    if (frame) {
      KillTimer(frame, kBasicPollTimer);
      // Posted rather than called, because this can run inside the host's own CloseWindow, and
      // EndHost would destroy the host while that method is still on the stack.
      PostMessage(frame, kBasicEndHost, 0, 0);
    }
  } else if (frame) {
    KillTimer(frame, kBasicPollTimer);
  }
}

void BasicHostOwner::OnTimer(UINT_PTR id) {
  HWND frame = m_app.mainWindow();
  if (id == kBasicPollTimer && m_host) {
    SHORT state = m_host->QueryCloseState();
    if (state == -1) return;  // the timer keeps running
    if (state == 0 && frame) PostMessage(frame, kBasicEndHost, 0, 0);
  }
  // Reached in every case except a macro still running, so polling ends once the state is no
  // longer -1. A timer with another id is stopped here too, after its first tick.
  if (frame) KillTimer(frame, id);
}

LRESULT BasicHostOwner::OnEndHost() {
  EndHost();
  return 1;
}

void BasicHostOwner::EndHost() {
  if (!m_host) return;
  if (m_host->hasEngine() && m_host->RequestShutdown()) {
    // Events are disconnected before the engine is released, so that it does not call into a host
    // about to be destroyed.
    m_host->DisconnectEvents();
    m_host->engine().release();
  }
  m_host.reset();
}

// ---- macro files ----------------------------------------------------------------------------

HRESULT RunBasicMacroFile(const std::string &path, BasicHostOwner *frame) {
  TraceLog(TRACE_INFO, "Inside of Brelvon::ExecuteScriptFile. Attempting to execute script: %s\n", path.c_str());
  // Without an engine no macro can run, whatever the file: that is said first.
  CBasicObj *host = frame ? frame->GetBasicHost() : nullptr;
  if (host && !host->hasEngine()) {
    ReportBasicUnavailable("Brelvon::ExecuteScriptFile");
    return REGDB_E_CLASSNOTREG;
  }
  const bool converted = IsConvertedMacroPath(path);
  std::string bytes;
  switch (ReadMacroFile(path, bytes)) {
    // An unopened file also gives S_OK, so the return value alone does not show that a macro ran.
    case MacroFileRead::NotOpened:
      return S_OK;
    case MacroFileRead::TooLarge:
      TraceLog(TRACE_FAIL, "%s: %s is larger than %zu bytes; not run\n", "Brelvon::ExecuteScriptFile", path.c_str(),
               kMaxMacroFileBytes);
      outError("The macro file %s is too large", path.c_str());
      return E_INVALIDARG;
    case MacroFileRead::Ok:
      break;
  }
  // Without a frame there is no host to run the text, yet the file has been read by now, so an
  // oversized one is still reported.
  if (!host) return S_OK;
  std::string text = BuildMacroText(bytes, converted);
  HRESULT hr = S_OK;
  // For unconverted macros the function library is loaded again before each run, and a failure
  // there stops the macro and becomes the result.
  if (!converted) {
    host->LoadModuleFile(kBasicFunctionLibrary, &hr);
    if (FAILED(hr)) return hr;
  }
  return host->RunText(plat::utf8ToUtf16(text));
}

}  // namespace bv
