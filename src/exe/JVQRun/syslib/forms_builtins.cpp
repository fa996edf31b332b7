// Form, object, resource, help and dialog built-ins: the scripts' passage to the forms runtime.
// Objects travel as the runtime's handles; a handle that names no live object is "no object".
#include <strings.h>

#include <cstring>
#include <string>

#include "exe/JVQRun/forms/axhost.h"
#include "exe/JVQRun/forms/form.h"
#include "exe/JVQRun/forms/frames.h"
#include "exe/JVQRun/forms/object.h"
#include "exe/JVQRun/forms/resources.h"
#include "exe/JVQRun/syslib/slcommon.h"
#include "platform/desktop.h"
#include "util/paths.h"
#include "util/trace.h"

namespace jvqsys {

namespace {

// Each string holds the text behind a result until the next call that fills it. sl_GetPropStr and
// sl_GetObjectName share g_propText, and the dialog built-ins share g_dialogText, so a later call
// replaces the earlier text.
std::string g_propText, g_string, g_dialogText, g_helpFile = "helpfile.hlp";
constexpr int kHelpFileMax = 259;
constexpr UINT kScContextHelp = 0xF180;

// The runtime starts with the first built-in that needs it.
void ready() { ObjRuntimeInit(); }

// Starting the runtime here, before the lookup, lets callers that pass their handle through obj()
// skip ready(). The result can be null.
ObjRecord *obj(int handle) {
  ready();
  return ObjFromHandle(static_cast<ObjHandle>(handle));
}

// A table of function pointers, any of which may be unset. The built-ins test an entry before
// calling it and return a fixed value when it is empty.
ObjDialogServices &dialogs() { return ObjGetDialogServices(); }

// A null from a dialog service becomes an empty string, so the script is given text either way.
const char *keepDialog(const char *text) { return Keep(g_dialogText, text ? text : ""); }

}  // namespace

// Parent 0 means a form without a parent. A nonzero parent that names no live object returns 0
// before the service is called, so the form is not shown parentless by mistake.
int sl_ModalForm(int formId, int parent, int startPage) {
  ready();
  ObjRecord *p = nullptr;
  if (parent) {
    p = obj(parent);
    if (!p) return 0;
  }
  // Only the low 16 bits of the form number are used: 65541 (0x10005) asks for form 5.
  return dialogs().modalForm ? dialogs().modalForm(formId & 0xFFFF, p, startPage) : 0;
}

int sl_CreateForm(int formId, int parent, int startPage) {
  ready();
  ObjRecord *p = nullptr;
  if (parent) {
    p = obj(parent);
    if (!p) return 0;
  }
  HWND h = dialogs().createForm ? dialogs().createForm(formId & 0xFFFF, p, startPage) : nullptr;
  // The window handle goes to the script as an int, and sl_FormExit widens it back by sign
  // extension. The round trip holds only for handle values that fit in 32 signed bits.
  return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

int sl_FormExit(int form, int code) {
  ready();
  HWND h = reinterpret_cast<HWND>(static_cast<intptr_t>(form));
  // The number comes from a script and may name a window that is already gone, so it is tested
  // before the service gets it.
  if (!IsWindow(h)) return 0;
  return dialogs().formExit ? dialogs().formExit(h, code) : 0;
}

int sl_CreateObject(const char *name, const char *cls, int exStyle, int style, int x, int y, int cx, int cy,
                    const char *caption, int id, int parent) {
  ready();
  // These two class names, in upper or lower case, make a frame window instead of an ordinary
  // object. On this path exStyle, id and parent are not used, and a bad parent handle is not
  // refused. CreateFrameWindow gives a window, so its object is looked up again to return an
  // object handle as the other path does.
  if (strcasecmp(cls, "[FRAME]") == 0 || strcasecmp(cls, "zelFrame") == 0) {
    HWND h = CreateFrameWindow(name, static_cast<DWORD>(style), x, y, cx, cy, caption, nullptr);
    return static_cast<int>(ObjHandleOf(ObjFindByHWND(nullptr, h)));
  }
  ObjRecord *p = nullptr;
  if (parent) {
    p = obj(parent);
    if (!p) return 0;
  }
  return static_cast<int>(ObjHandleOf(CreateObject(name, cls, static_cast<DWORD>(exStyle), static_cast<DWORD>(style), x,
                                                   y, cx, cy, caption, static_cast<UINT>(id), p)));
}

int sl_DestroyObject(int o) { return DestroyObject(obj(o)); }

int sl_GetObject(const char *name) {
  ready();
  return static_cast<int>(ObjHandleOf(ObjFindByName(nullptr, name)));
}

int sl_GetObjectFromHWND(int window) {
  ready();
  return static_cast<int>(ObjHandleOf(ObjFindByHWND(nullptr, reinterpret_cast<HWND>(static_cast<intptr_t>(window)))));
}

int sl_GetPropInt(int o, const char *name) {
  int32_t v = 0;
  // A failed read returns 0, which a script cannot tell from a stored value of 0.
  return ObjGetPropInt(obj(o), name, &v) ? v : 0;
}

int sl_SetPropInt(int o, const char *name, int value) { return ObjSetPropInt(obj(o), name, value); }

const char *sl_GetPropStr(int o, const char *name) {
  char buffer[256] = "";
  // The buffer is emptied again on failure, so nothing a failed read may have left in it reaches
  // the script.
  if (!ObjGetPropStr(obj(o), name, buffer, sizeof buffer)) buffer[0] = 0;
  return Keep(g_propText, buffer);
}

int sl_SetPropStr(int o, const char *name, const char *text) { return ObjSetPropStr(obj(o), name, text); }

const char *sl_GetObjectName(int o) { return Keep(g_propText, ObjGetName(obj(o))); }
int sl_GetObjectID(int o) { return static_cast<int>(ObjGetID(obj(o))); }
int sl_GetObjectHWND(int o) { return static_cast<int>(reinterpret_cast<intptr_t>(ObjGetHWND(obj(o)))); }

// A source is named to scripts by whether it was added: 1 added (or added again), 0 not.
int sl_AddResFile(const char *file) {
  ready();
  return ResAddResFile(file) ? 1 : 0;
}

const char *sl_LoadString(int id, int language) {
  ready();
  char buffer[512];
  // The language is cut to 16 bits, and a string that cannot be loaded comes back as empty text.
  if (!ResLoadString(nullptr, static_cast<UINT>(id), buffer, sizeof buffer, static_cast<WORD>(language))) buffer[0] = 0;
  return Keep(g_string, buffer);
}

int sl_ResLoadMenu(int id) {
  ready();
  HMENU m = ResLoadMenu(nullptr, MAKEINTRESOURCE(static_cast<WORD>(id)));
  return static_cast<int>(reinterpret_cast<intptr_t>(m));
}

// The form dialog procedure's help on a control reads the same setting.
int sl_SetHelpFile(const char *file) {
  // At most 259 bytes are kept, so a 300-byte name loses its last 41. The forms are given this
  // shortened copy, which keeps them and sl_Help on the same name.
  g_helpFile.assign(file, strnlen(file, kHelpFileMax));
  FormSetHelpFile(g_helpFile.c_str());
  return 1;
}

int sl_SetHelpID(int window, int context) {
  HWND h = reinterpret_cast<HWND>(static_cast<intptr_t>(window));
  if (!IsWindow(h)) return 0;
  // The window's context-help id, the one the dialog layer reads for help on it.
  return SetWindowContextHelpId(h, static_cast<DWORD>(context)) ? 1 : 0;
}

// The help file opens in the desktop's viewer for its type; a topic cannot be chosen there, so it
// is only traced.
int sl_Help(const char *topic) {
  bool found = false;
  std::string path = getpathStd(g_helpFile, GETPATH_USER | GETPATH_SYSTEM, &found);
  // A help file found in neither the user nor the system search gives 0, and no viewer is started.
  if (!found) return 0;
  if (topic && *topic) TraceLog(TRACE_INFO, "sl_Help: topic %s of %s\n", topic, path.c_str());
  // OpenWithDesktop reports success as 0, while scripts expect 1, so the result is turned round.
  return plat::OpenWithDesktop(path) == 0 ? 1 : 0;
}

int sl_ContextHelp(int o) {
  HWND h = ObjGetHWND(obj(o));
  if (!h) return 0;
  // SendMessage returns only after the window has handled the command, so the script waits here
  // and gets the window's own answer.
  return static_cast<int>(SendMessage(h, WM_SYSCOMMAND, kScContextHelp, 0));
}

int sl_EnableTooltips(int on) { return dialogs().setTooltipsEnabled ? dialogs().setTooltipsEnabled(on) : 0; }

int sl_ObjRegisterFormTooltips(int form) {
  HWND h = reinterpret_cast<HWND>(static_cast<intptr_t>(form));
  // The form is given as a window handle, not an object handle, so it does not go through obj().
  return dialogs().registerFormTooltips ? dialogs().registerFormTooltips(h) : 0;
}

void sl_AxRegisterEvent(int o, const char *event, const char *handler) { AxRegisterEvent(obj(o), event, handler); }

const char *sl_StdOpen(const char *path, const char *filter, const char *ext, const char *title) {
  return keepDialog(dialogs().stdOpen ? dialogs().stdOpen(path, filter, ext, title) : "");
}
const char *sl_StdSave(const char *path, const char *filter, const char *ext, const char *title) {
  return keepDialog(dialogs().stdSave ? dialogs().stdSave(path, filter, ext, title) : "");
}
const char *sl_StdOpenButton(const char *path, const char *filter, const char *ext, const char *title,
                             const char *button, int save) {
  return keepDialog(dialogs().stdOpenButton ? dialogs().stdOpenButton(path, filter, ext, title, button, save) : "");
}
const char *sl_StdPreview(const char *path, const char *title) {
  return keepDialog(dialogs().stdPreview ? dialogs().stdPreview(path, title) : "");
}
const char *sl_StdDirectory(const char *folder, const char *title) {
  return keepDialog(dialogs().stdDirectory ? dialogs().stdDirectory(folder, title) : "");
}
int sl_MsgBox(const char *text, const char *caption, int kind) {
  // Without a message box service the answer is 1, unlike the other number-returning dialog calls,
  // which give 0.
  return dialogs().stdMsgBox ? dialogs().stdMsgBox(text, caption, kind) : 1;
}
const char *sl_InputBoxEx(const char *prompt, const char *caption, const char *text, int maxLength, int buttons) {
  return keepDialog(dialogs().inputBoxEx ? dialogs().inputBoxEx(prompt, caption, text, maxLength, buttons) : "");
}
const char *sl_StdFont() { return keepDialog(dialogs().stdFont ? dialogs().stdFont() : ""); }
int sl_StdPrint() { return dialogs().stdPrint ? dialogs().stdPrint() : 0; }

namespace {
// The first letter stands for the result and the others for the parameters in order: i for int, S
// for text, x for no result. "iSSi" is sl_MsgBox, an int from two texts and an int. A changed
// parameter list needs its letters changed too.
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_ModalForm, "iiii"),
    SL_ROW(sl_CreateForm, "iiii"),
    SL_ROW(sl_FormExit, "iii"),
    SL_ROW(sl_CreateObject, "iSSiiiiiiSii"),
    SL_ROW(sl_DestroyObject, "ii"),
    SL_ROW(sl_GetObject, "iS"),
    SL_ROW(sl_GetObjectFromHWND, "ii"),
    SL_ROW(sl_GetPropInt, "iiS"),
    SL_ROW(sl_SetPropInt, "iiSi"),
    SL_ROW(sl_GetPropStr, "SiS"),
    SL_ROW(sl_SetPropStr, "iiSS"),
    SL_ROW(sl_GetObjectName, "Si"),
    SL_ROW(sl_GetObjectID, "ii"),
    SL_ROW(sl_GetObjectHWND, "ii"),
    SL_ROW(sl_AddResFile, "iS"),
    SL_ROW(sl_LoadString, "Sii"),
    SL_ROW(sl_ResLoadMenu, "ii"),
    SL_ROW(sl_SetHelpFile, "iS"),
    SL_ROW(sl_SetHelpID, "iii"),
    SL_ROW(sl_Help, "iS"),
    SL_ROW(sl_ContextHelp, "ii"),
    SL_ROW(sl_EnableTooltips, "ii"),
    SL_ROW(sl_ObjRegisterFormTooltips, "ii"),
    SL_ROW(sl_AxRegisterEvent, "xiSS"),
    SL_ROW(sl_StdOpen, "SSSSS"),
    SL_ROW(sl_StdSave, "SSSSS"),
    SL_ROW(sl_StdOpenButton, "SSSSSSi"),
    SL_ROW(sl_StdPreview, "SSS"),
    SL_ROW(sl_StdDirectory, "SSS"),
    SL_ROW(sl_MsgBox, "iSSi"),
    SL_ROW(sl_InputBoxEx, "SSSSii"),
    SL_ROW(sl_StdFont, "S"),
    SL_ROW(sl_StdPrint, "i"),
};
}  // namespace

RowTable FormRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
