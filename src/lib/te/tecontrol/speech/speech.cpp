/*
 * Connects controls to an optional speech runtime loaded from a dynamic library, and turns the
 * runtime's callbacks into actions on a control. AS_LoadXML drives the set-up: it binds the entry
 * points on first use, hands over the description, registers VVCallback and makes its control the
 * current one. After host output, AS_AfterHostOutput asks the runtime to recognise the screen and
 * field; operations come back through VVCallback to AS_Callback, which calls the virtual actions
 * that a derived control overrides. The library handle, entry points and current control sit in
 * one process-wide SpeechBinding, so closing or loading through one control affects the others.
 */
#include "te/tecontrol/speech/speech.h"

#include <climits>
#include <filesystem>

#include "platform/dynlib.h"
#include "platform/folders.h"
#include "util/trace.h"

namespace {
constexpr const char *kRuntimeFolder = "AccuSPEECH_Runtime";
constexpr const char *kRuntimeName = "VVDesktopTEInterface.dll";
constexpr int kSpeechFail = TRACE_MACRO | TRACE_FAIL;

// The parameter at index i, or an empty text when the runtime passed fewer.
const WCHAR *param(const WCHAR **params, int count, int i) {
  // Static, so the returned pointer outlives the call. Callers never get null and can build
  // strings from the result directly.
  static const WCHAR empty[1] = {0};
  if (!params || i >= count || !params[i]) return empty;
  return params[i];
}

// Whether path names a file inside the installation folder (after resolving "..", "." and links).
bool insideInstallDir(const std::string &path, std::string *resolved) {
  namespace fs = std::filesystem;
  // With an error_code the filesystem calls report failure instead of throwing, and each failure
  // counts as "not inside".
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::path(plat::installDir()), ec);
  if (ec) return false;
  fs::path p(path);
  // A relative path is taken from the installation folder, not from the working directory of the
  // process.
  if (p.is_relative()) p = root / p;
  fs::path full = fs::weakly_canonical(p, ec);
  if (ec) return false;
  // Compares whole path components, not characters: with root /opt/app, the path /opt/app2/x.dll
  // fails because "app2" differs from "app", although the text shares a prefix.
  auto r = root.begin(), f = full.begin();
  for (; r != root.end(); ++r, ++f)
    if (f == full.end() || *r != *f) return false;
  // The path ended together with the root, so it names the folder itself and nothing beneath it.
  if (f == full.end()) return false;
  *resolved = full.string();
  return true;
}
}  // namespace

SpeechBinding &speechBinding() {
  // Created on first use, which keeps it independent of the initialisation order of other static
  // objects.
  static SpeechBinding binding;
  return binding;
}

std::u16string speechWiden(const std::string &text) {
  std::u16string out;
  out.reserve(text.size());
  // The unsigned type matters: where char is signed, byte 0xE9 would otherwise be sign-extended to
  // U+FFE9 instead of U+00E9.
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

std::string speechNarrow(const WCHAR *text) {
  std::string out;
  if (!text) return out;
  // Works per 16-bit unit, so a character stored as a surrogate pair becomes two question marks.
  for (; *text; ++text) out += *text <= 0xFF ? static_cast<char>(*text) : '?';
  return out;
}

// A plain function, because the runtime's callback type has no context argument; the control can
// only be found through the binding. Returns 1 when AS_Callback handled the operation, else 0.
int VVCallback(int code, const WCHAR **params, int count) {
  TraceLog(TRACE_MACRO, "%s\n", "CTeControlBase::VVCallback");
  CTeSpeech *control = speechBinding()._AS_TEControl;
  if (!control) {
    TraceLog(kSpeechFail, "%s: _AS_TEControl is NULL\n", "CTeControlBase::VVCallback");
    return 0;
  }
  return control->AS_Callback(code, params, count) ? 1 : 0;
}

int VVScreenCB(const WCHAR *text, int x, int y) {
  TraceLog(TRACE_MACRO, "%s\n", "CTeControlBase::VVScreenCB");
  CTeSpeech *control = speechBinding()._AS_TEControl;
  if (!control) {
    TraceLog(kSpeechFail, "%s: _AS_TEControl is NULL\n", "CTeControlBase::VVScreenCB");
    return 0;
  }
  // A null text is passed on as an empty string, since constructing a u16string from null is
  // undefined.
  return control->AS_ScreenCB(text ? std::u16string(text) : std::u16string(), x, y);
}

CTeSpeech::~CTeSpeech() {
  // Callbacks never reach a control that is gone.
  if (speechBinding()._AS_TEControl == this) speechBinding()._AS_TEControl = nullptr;
}

void *CTeSpeech::_AS_LoadLibrary(const std::string &path) {
  std::string error;
  plat::Library lib = plat::loadLibraryFrom("", path, &error);
  TraceLog(
      TRACE_MACRO,
      lib ? "%s: Loaded AccuSpeech runtime from [%s]\n" : "%s: Failed loading AccuSpeech runtime from [%s]\n",
      "CTeControlBase::_AS_LoadLibrary", path.c_str());
  // The binding keeps the library for the life of the process: AS_Close does not unload it.
  return lib ? lib.release() : nullptr;
}

// A configured m_VVRuntime replaces the default location entirely: if it is refused or does not
// load, the default is not tried.
void *CTeSpeech::AS_FindLibrary() {
  if (!m_VVRuntime.empty()) {
    std::string resolved;
    if (!insideInstallDir(m_VVRuntime, &resolved)) {
      TraceLog(TRACE_MACRO, "%s: Failed loading AccuSpeech runtime from [%s]\n",
               "CTeControlBase::_AS_LoadLibrary", m_VVRuntime.c_str());
      return nullptr;
    }
    // Loads the resolved path, the same one that was checked, rather than the configured text.
    return _AS_LoadLibrary(resolved);
  }
  return _AS_LoadLibrary(plat::installDir() + "/" + kRuntimeFolder + "/" +
                         plat::libraryFileName(kRuntimeName));
}

void *CTeSpeech::_AS_GetProcAddress(const char *name) {
  SpeechBinding &b = speechBinding();
  if (!b.AS_Library) {
    TraceLog(kSpeechFail, "%s: AS_Library is NULL\n", "CTeControlBase::_AS_GetProcAddress");
    return nullptr;
  }
  void *p = plat::symbolOf(b.AS_Library, name);
  if (!p) TraceLog(kSpeechFail, "%s: Failed finding proc [%s]\n", "CTeControlBase::_AS_GetProcAddress", name);
  return p;
}

void CTeSpeech::AS_Initialize() {
  TraceLog(TRACE_MACRO, "%s\n", "CTeControlBase::AS_Initialize");
  SpeechBinding &b = speechBinding();
  // AS_LoadXML uses this pointer as its "runtime is bound" test, so it is cleared first and set
  // again only when every lookup succeeded.
  b.VVTEInit = nullptr;
  if (!b.AS_Library) b.AS_Library = AS_FindLibrary();
  // All seven lookups run even after one has failed, so the trace names each missing entry point
  // and not just the first.
  auto init = reinterpret_cast<PFN_VVTEInit>(_AS_GetProcAddress("VVTEInit"));
  auto reg = reinterpret_cast<PFN_VVTERegisterSemanticCallbackW>(
      _AS_GetProcAddress("VVTERegisterSemanticCallbackW"));
  auto screen = reinterpret_cast<PFN_VVTEFindScreen>(_AS_GetProcAddress("VVTEFindScreen"));
  auto field = reinterpret_cast<PFN_VVTEFindField>(_AS_GetProcAddress("VVTEFindField"));
  auto close = reinterpret_cast<PFN_VVTEClose>(_AS_GetProcAddress("VVTEClose"));
  auto loc = reinterpret_cast<PFN_VVTEGetFieldLoc>(_AS_GetProcAddress("VVTEGetFieldLoc"));
  auto copy = reinterpret_cast<PFN_VVTECopyString>(_AS_GetProcAddress("VVTECopyString"));
  if (!b.AS_Library || !init || !reg || !screen || !field || !close || !loc || !copy) {
    TraceLog(kSpeechFail, "%s: Failed to load VV DLL\n", "CTeControlBase::AS_Initialize");
    // A runtime without every entry point stays unbound as a whole: no call reaches half of it.
    return;
  }
  b.VVTEInit = init;
  b.VVTERegisterSemanticCallbackW = reg;
  b.VVTEFindScreen = screen;
  b.VVTEFindField = field;
  b.VVTEClose = close;
  b.VVTEGetFieldLoc = loc;
  b.VVTECopyString = copy;
}

void CTeSpeech::AS_Close() {
  SpeechBinding &b = speechBinding();
  // A library whose entry points were incomplete has no VVTEClose here, so it stays in the binding
  // and the next AS_Initialize looks it up again without reloading. After a full close the binding
  // is empty, including the current control, and the next AS_LoadXML binds anew.
  if (b.AS_Library && b.VVTEClose) {
    b.VVTEClose();
    // The library stays loaded (loading it again gives the same module); the binding is gone.
    b = SpeechBinding{};
  }
}

// Returns -1 for an empty path or an unbound runtime, the code of VVTEInit when that fails, and
// otherwise the result of registering the callback.
int CTeSpeech::AS_LoadXML(const std::string &path) {
  static const char *kName = "CTeControlBase::AS_LoadXML";
  if (path.empty()) {
    TraceLog(TRACE_MACRO, "%s: xmlFilePath is invalid\n", kName);
    return -1;
  }
  SpeechBinding &b = speechBinding();
  // Binding is lazy, and is tried again on each load for as long as it has not succeeded.
  if (!b.VVTEInit) AS_Initialize();
  TraceLog(TRACE_MACRO, "%s: Loading [%s]\n", kName, path.c_str());
  int result = -1;
  if (b.VVTEInit) {
    std::u16string wide = speechWiden(path);
    int rc = b.VVTEInit(wide.c_str());
    if (rc == 0 && b.VVTERegisterSemanticCallbackW) {
      result = b.VVTERegisterSemanticCallbackW(VVCallback);
    } else {
      TraceLog(TRACE_MACRO, "%s: VVTEInit() failed to load [%s], returned %d\n", kName, path.c_str(), rc);
      result = rc;
    }
    TraceLog(TRACE_MACRO, "%s: _VVTERegisterSemanticCallback() returned %d\n", kName, result);
  }
  // Set last and whatever the outcome: a callback that arrives during VVTEInit or the registration
  // still goes to the previous control, or is dropped with a trace when there is none.
  b._AS_TEControl = this;
  return result;
}

int CTeSpeech::AS_FindScreen() {
  SpeechBinding &b = speechBinding();
  if (!b.VVTEFindScreen) return -1;
  TraceLog(TRACE_MACRO, "%s\n", "CTeControlBase::AS_FindScreen");
  return b.VVTEFindScreen(VVScreenCB);
}

int CTeSpeech::AS_FindField(int x, int y) {
  SpeechBinding &b = speechBinding();
  if (!b.VVTEFindField) return -1;
  TraceLog(TRACE_MACRO, "%s: xloc = %d, yloc = %d\n", "CTeControlBase::AS_FindField", x, y);
  return b.VVTEFindField(x, y);
}

void CTeSpeech::AS_AfterHostOutput(int batchSize, int cursorColumn, int cursorRow) {
  // The batch must exceed the threshold: at the initial 0, a batch of 1 is enough and an empty one
  // is not.
  if (batchSize <= m_VVThreshold) return;
  // The field lookup is skipped when AS_FindScreen returns 0. Column and row are passed as x and
  // y.
  if (AS_FindScreen() != 0) AS_FindField(cursorColumn, cursorRow);
}

int CTeSpeech::AS_ToInt(const WCHAR *text) { return AS_ToIntA(speechNarrow(text).c_str()); }

int CTeSpeech::AS_ToIntA(const char *text) {
  // Decimal with optional blanks and sign; stops at the first other character and saturates.
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // Consumes either sign, but only "-" makes the number negative.
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    // Checked after each digit, so v never nears the range of long long. The negative limit is one
    // larger: "2147483648" gives 2147483647, while "-2147483648" keeps its exact value.
    if (v > INT_MAX) {
      v = static_cast<long long>(INT_MAX) + (negative ? 1 : 0);
      break;
    }
  }
  return static_cast<int>(negative ? -v : v);
}

int CTeSpeech::AS_SetTextA(const char *text) { return AS_SetText(speechWiden(text ? text : "")); }

void CTeSpeech::fieldLocation(const WCHAR *field, int *x, int *y, int *length) {
  *x = *y = *length = 0;
  // The outputs were zeroed first, so an unbound runtime yields position 0,0 and length 0 instead
  // of uninitialised values.
  if (SpeechBinding &b = speechBinding(); b.VVTEGetFieldLoc) b.VVTEGetFieldLoc(AS_ToInt(field), x, y, length);
}

// Carries out one runtime operation; true means handled and reaches the runtime as 1. The results
// of the actions themselves are ignored. The say operations are only traced and return false, as
// an unknown code does.
bool CTeSpeech::AS_Callback(int code, const WCHAR **params, int count) {
  static const char *kName = "CTeControlBase::AS_Callback";
  const WCHAR *p0 = param(params, count, 0), *p1 = param(params, count, 1);
  // The narrowed copies serve the trace only; the actions receive the wide text, so characters
  // beyond Latin-1 are not lost.
  std::string a0 = speechNarrow(p0), a1 = speechNarrow(p1);
  auto traceOp = [&](const char *op, bool two) {
    if (two)
      TraceLog(TRACE_MACRO, "%s: Received %s (%d) numparams = %d, params[0] = [%s], params[1] = [%s]\n",
               kName, op, code, count, a0.c_str(), a1.c_str());
    else
      TraceLog(TRACE_MACRO, "%s: Received %s (%d) numparams = %d, params[0] = [%s]\n", kName, op, code, count,
               a0.c_str());
  };
  int x = 0, y = 0, length = 0;
  switch (code) {
    case SETFIELD_OP:
    case SETFIELD_OP2:
      traceOp("SETFIELD_OP", false);
      // Field 0, which is also what a missing or non-numeric parameter gives, skips locating,
      // clearing and moving, so the text goes in without a cursor move. With "3" and "ABC", field
      // 3 is cleared, the cursor goes to its start and then ABC is set.
      if (AS_ToInt(p0) != 0) {
        fieldLocation(p0, &x, &y, &length);
        AS_ClearField(x, y, length);
        AS_SetCursor(x, y);
      }
      AS_SetText(p1);
      return true;
    case APPEND_OP:
      traceOp("APPEND_OP", true);
      AS_SetText(p1);
      return true;
    case SETFOCUS_OP:
      traceOp("SETFOCUS_OP", false);
      fieldLocation(p0, &x, &y, &length);
      AS_SetCursor(x, y);
      return true;
    case CLEARFIELD_OP:
      traceOp("CLEARFIELD_OP", false);
      fieldLocation(p0, &x, &y, &length);
      AS_ClearField(x, y, length);
      AS_SetCursor(x, y);
      return true;
    case SAYFIELD_OP:
    case SAYFIELD_OP2:
      traceOp("SAYFIELD_OP", false);
      return false;
    case DEPRESS_OP:
      traceOp("DEPRESS_OP", false);
      AS_PressKey(AS_ToInt(p0));
      return true;
    case NAVIGATE_OP:
      traceOp("NAVIGATE_OP", true);
      AS_SetCursor(AS_ToInt(p0), AS_ToInt(p1));
      return true;
    case GETFIELD_OP: {
      traceOp("GETFIELD_OP", false);
      fieldLocation(p0, &x, &y, &length);
      std::u16string data = AS_GetDataAtLocation(x, y, length);
      // The field's text is returned through VVTECopyString, not through the callback's result.
      // The pointer is valid only during that call, because data is destroyed when this case ends.
      if (SpeechBinding &b = speechBinding(); b.VVTECopyString) b.VVTECopyString(data.c_str());
      return true;
    }
    default:
      TraceLog(TRACE_MACRO, "%s: Received unknown opcode %d\n", kName, code);
      return false;
  }
}

// This and the next four actions are defaults for controls that do not support them: they trace,
// change nothing and return 0 or an empty text.
int CTeSpeech::AS_ClearField(int, int, int) {
  TraceLog(TRACE_MACRO, "%s (Default implementation stub)\n", "CTeControlBase::AS_ClearField");
  return 0;
}
int CTeSpeech::AS_SetCursor(int, int) {
  TraceLog(TRACE_MACRO, "%s (Default implementation stub)\n", "CTeControlBase::AS_SetCursor");
  return 0;
}
int CTeSpeech::AS_SetText(const std::u16string &) {
  TraceLog(TRACE_MACRO, "%s (Default implementation stub)\n", "CTeControlBase::AS_SetText");
  return 0;
}
std::u16string CTeSpeech::AS_GetDataAtLocation(int, int, int) {
  TraceLog(TRACE_MACRO, "%s (Default implementation stub)\n", "CTeControlBase::AS_GetDataAtLocation");
  return {};
}
int CTeSpeech::AS_PressKey(int) {
  TraceLog(TRACE_MACRO, "%s (Default implementation stub)\n", "CTeControlBase::AS_PressKey");
  return 0;
}
int CTeSpeech::AS_ScreenCB(const std::u16string &, int, int) { return 0; }

void CTeSpeech::SetVVXML(const std::string &path) {
  // Setting the same path again does not reload it; AS_ReloadXML does that. While disconnected,
  // the new path is only stored.
  if (path == m_VVXML) return;
  m_VVXML = path;
  if (AS_IsConnected()) AS_LoadXML(m_VVXML);
}

void CTeSpeech::SetVVRuntime(const std::string &path) {
  // Takes effect when AS_FindLibrary next runs; a library already held by the binding stays in
  // use.
  m_VVRuntime = path;
  TraceLog(TRACE_MACRO, "%s: m_VVRuntime set to %s\n", "CTeControlBase::SetVVRuntime", m_VVRuntime.c_str());
}

void CTeSpeech::SetVVThreshold(int n) {
  // 0 leaves the current threshold as it is. -1 stores 1073741824, a size that in practice turns
  // recognition after host output off.
  if (n == 0) return;
  m_VVThreshold = n == -1 ? (1 << 30) : n;
  TraceLog(TRACE_MACRO, "%s: m_VVThreshold set to %d\n", "CTeControlBase::SetVVThreshold", m_VVThreshold);
}
