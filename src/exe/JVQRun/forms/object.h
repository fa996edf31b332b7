// The forms runtime's object model: one record per window that scripts know, kept in a tree
// (root list, child lists) and a master list, the registry of object classes with their
// property tables, property and method access by name, the argument-list call, and the
// dispatch of window events into script functions.
//
// Scripts never hold a record's address. A script object is a handle: a number made of the
// record's slot in the runtime's table and the slot's generation. A handle of a destroyed object
// names a slot whose generation has moved on, so it resolves to no record and every access fails
// (message 4558 for a write); it never reaches freed memory. Native code (the custom-controls
// library through the host table, the dialog and frame code) passes records; ObjIsValid checks
// a record address against the live table without reading through it.
//
// Everything here runs on the user-interface thread and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winio/winio.h"

// ---- handles ----
using ObjHandle = uint32_t;
// The handle a script holds for a record (0 for null or a record that is not live).
ObjHandle ObjHandleOf(const ObjRecord *obj);
// The live record of a handle, null for 0, a handle never given out, or a destroyed object's.
ObjRecord *ObjFromHandle(ObjHandle handle);

// ---- classes ----
// A registered class: the owning module (null for the runtime's own classes) and its entry.
struct ObjClassNode;
const ObjClassEntry *ObjClassEntryOf(const ObjClassNode *node);
const ObjClassNode *ObjClassOf(const ObjRecord *obj);

// Row type words besides the property bits of winio.h.
constexpr DWORD OBJ_CREATE_HOOK = 0x2000000, OBJ_DESTROY_HOOK = 0x4000000;

// The operations that serve the members of a generic-access class (hosted controls). Every entry
// may stay null; a null entry answers failure.
struct ObjGenericOps {
  HWND (*create)(const char *name, const char *cls, DWORD style, int x, int y, int cx, int cy, const char *caption,
                 UINT id, HWND parent) = nullptr;
  void (*destroy)(HWND window) = nullptr;
  int (*setNumber)(ObjRecord *obj, const ObjPropEntry *row, int32_t value) = nullptr;
  int (*setText)(ObjRecord *obj, const ObjPropEntry *row, const char *text) = nullptr;
  int (*getNumber)(ObjRecord *obj, const ObjPropEntry *row, int32_t *out, int unused) = nullptr;
  int (*getText)(ObjRecord *obj, const ObjPropEntry *row, char *buffer, int size) = nullptr;
  intptr_t (*invoke)(ObjRecord *obj, const char *method, const intptr_t *words) = nullptr;
  void (*freeClass)(const ObjClassNode *node) = nullptr;
};
ObjGenericOps &ObjGetGenericOps();

// Starts the runtime: the message "Form", the run engine's window classes and the built-in
// classes. Returns 1. A second call does nothing and returns 1.
int ObjRuntimeInit();
// Closes every resource source and removes every class with its objects; unloads the libraries
// that supplied classes.
void ObjRuntimeShutdown();
// Loads a class library ("wctl32.dll") and registers the classes it lists through
// ObjPropertyInfoA; null when the library does not load.
HMODULE ObjLoadClassLibrary(const char *name);
// 1 when registered or already known (by name, without regard to case), 0 without memory.
int ObjRegisterClass(const ObjClassEntry *entry, HMODULE owner);
// The property table of a registered class, null when none has the name.
const ObjPropEntry *ObjClassPropList(const char *className);
// The library that supplied a registered class, null for the runtime's own classes and for a
// name no class has.
HMODULE ObjClassModule(const char *className);
// The host table that the runtime hands to class libraries (filled slots, in the library's order).
const ObjHostTable *ObjRuntimeHostTable();
// The registered message "Form" (the end-of-form message of the dialog layer).
UINT ObjFormDestroyMessage();

// ---- objects ----
ObjRecord *ObjRegisterInstance(const char *className, const char *name, HWND window, UINT id, ObjRecord *parent);
// Destroys the object of the window below parent (the whole tree when null) with its children.
void ObjDestroyInstance(ObjRecord *parent, HWND window);
inline void ObjDeleteFormObjects(HWND window) { ObjDestroyInstance(nullptr, window); }
ObjRecord *ObjFindByHWND(ObjRecord *parent, HWND window);
ObjRecord *ObjFindByName(ObjRecord *parent, const char *name);
bool ObjIsValid(const void *p);
const char *ObjGetName(const ObjRecord *obj);  // "<NULL>" for null
UINT ObjGetID(const ObjRecord *obj);
HWND ObjGetHWND(const ObjRecord *obj);
int ObjSetScriptValue(ObjRecord *obj, uint32_t value);
int ObjListAddObject(ObjRecord *obj);
int ObjListRemoveObject(ObjRecord *obj);
// Live objects, for tests and the shutdown trace.
size_t ObjLiveCount();

// ---- properties and methods ----
// The row that answers a name: the class's rows (through the class's index), else a direct
// child of that name (a shared pseudo-row whose read gives the child's handle). Null when none.
const ObjPropEntry *ObjLookupProperty(ObjRecord *obj, const char *name);
int ObjGetPropType(ObjRecord *obj, const char *name);  // 'm', 'i', 's', 0, or -1 when not valid
int ObjGetPropInt(ObjRecord *obj, const char *name, int32_t *out);
int ObjGetPropStr(ObjRecord *obj, const char *name, char *buffer, int size);
int ObjSetPropInt(ObjRecord *obj, const char *name, int32_t value);
int ObjSetPropStr(ObjRecord *obj, const char *name, const char *text);
// The same accessors for a row already looked up (the script engine's handler caches rows).
int ObjGetRowInt(ObjRecord *obj, const ObjPropEntry *row, int32_t *out);
int ObjGetRowStr(ObjRecord *obj, const ObjPropEntry *row, char *buffer, int size);
int ObjSetRowInt(ObjRecord *obj, const ObjPropEntry *row, int32_t value);
int ObjSetRowStr(ObjRecord *obj, const ObjPropEntry *row, const char *text);
intptr_t ObjCallMethod(ObjRecord *obj, const char *name, const intptr_t *words, const char *signature);
const char *ObjGetMethodSignature(ObjRecord *obj, const char *name);
// Calls proc with the words that the letters select (h the window, o the object's handle, Z a
// variable argument list, the others the next word). 0 on a bad letter or more than 12 words.
intptr_t ObjCallProcFromArgList(ObjFn proc, const char *letters, const intptr_t *words, ObjRecord *obj);
constexpr int kObjMaxProcWords = 12;

// ---- events ----
extern const char *const kFormEventNames[8];     // Load Apply Exit Command Next Back IPCWrite Close
extern const char *const kControlEventNames[5];  // Click SelChange DblClick MouseDn MouseUp
constexpr int FORM_LOAD = 0, FORM_APPLY = 1, FORM_EXIT = 2, FORM_COMMAND = 3, FORM_NEXT = 4, FORM_BACK = 5,
              FORM_IPCWRITE = 6, FORM_CLOSE = 7;

// Calls a script function whose name is built from the format ("%d", "%s", "%n"), then the
// signature text, then the arguments by its letters (d a number passed as its decimal text, i and
// o numbers, s texts). At most 15 arguments (else message 4561). The function's numeric result,
// 0 when it could not run.
int CallJVQCallback(const char *nameFormat, ...);
// One argument of a prepared call: a number, or a text when text is not null.
struct ObjCallArg {
  int32_t number = 0;
  const char *text = nullptr;
};
// The same with the name already built (no name length limit) and the arguments prepared.
int CallJVQFunction(const char *name, const ObjCallArg *args, int count);

// The script function that an event of obj goes to: its CallBackProc when not empty, else
// "<name>_<event>".
void ObjEventFunctionName(ObjRecord *obj, const char *event, char *out, size_t size);

int FireFormEvent(HWND window, int code, int number);
int FireFormTextEvent(HWND window, int code, const char *text);
int FireCommandEvent(HWND form, HWND control, int code, int number);
int ObjHandleControlCallback(HWND form, HWND control, UINT id, int notification);
// The host table's system callback: System_InitMenu (object, code, number).
intptr_t ObjRuntimeSystemCallback(HWND window, int code, intptr_t number);

// ---- the dialog layer's services that the object model and the built-ins call ----
// The forms and dialog code fills these when it is linked (forms from dialog templates, tab
// dialogs, tooltips, the standard dialogs); an empty entry answers as "nothing shown": 0, a null
// window or an empty text. Texts returned stay valid until the same operation runs again.
struct ObjDialogServices {
  // Forms.
  int (*modalForm)(int formId, ObjRecord *parent, int startPage) = nullptr;      // the exit code
  HWND (*createForm)(int formId, ObjRecord *parent, int startPage) = nullptr;    // modeless form
  int (*formExit)(HWND form, int exitCode) = nullptr;
  void (*closeAllForms)() = nullptr;                                             // runtime shutdown
  // Tooltips.
  void (*removeFormTooltips)(HWND window) = nullptr;   // the tooltip windows kept for a window
  int (*registerFormTooltips)(HWND window) = nullptr;  // a tooltip window for a form or bar
  int (*setTooltipsEnabled)(int on) = nullptr;
  // Standard dialogs.
  const char *(*stdOpen)(const char *path, const char *filter, const char *ext, const char *title) = nullptr;
  const char *(*stdSave)(const char *path, const char *filter, const char *ext, const char *title) = nullptr;
  const char *(*stdOpenButton)(const char *path, const char *filter, const char *ext, const char *title,
                               const char *button, int save) = nullptr;
  const char *(*stdPreview)(const char *path, const char *title) = nullptr;
  const char *(*stdDirectory)(const char *folder, const char *title) = nullptr;
  const char *(*stdFont)() = nullptr;
  int (*stdPrint)() = nullptr;
  int (*stdMsgBox)(const char *text, const char *caption, int kind) = nullptr;
  const char *(*inputBoxEx)(const char *prompt, const char *caption, const char *text, int maxLength,
                            int buttons) = nullptr;
};
ObjDialogServices &ObjGetDialogServices();
