// The custom-controls library (wctl32): the window classes that script forms use beyond the
// standard controls, the dialog-editor control records, the property tables through which the
// forms runtime reads and sets the controls' properties, and the window services and small
// services that the classes and the forms share.
//
// The run engine loads the library by name and calls its two exports, CustomControlInfoA and
// ObjPropertyInfoA. Records that hold pointers (CCINFOA, ObjPropEntry, ObjClassEntry) keep
// their fields at the natural 64-bit layout: they cross only this suite's modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"
#include "util/objhost.h"

extern "C" {

// ---- dialog-editor control records ----
struct CCSTYLEFLAGA;
struct CCINFOA {
  char szClass[32];
  DWORD flOptions;
  char szDesc[32];
  UINT cxDefault, cyDefault;
  DWORD flStyleDefault, flExtStyleDefault, flCtrlTypeMask;
  char szTextDefault[256];
  INT cStyleFlags;
  CCSTYLEFLAGA *aStyleFlags;
  void *lpfnStyle;
  void *lpfnSizeToText;
  DWORD dwReserved1, dwReserved2;
};

// ---- property tables ----
struct ObjRecord;
struct ObjPropEntry;
// Accessor and method procedures are stored untyped; their kind follows from the row's type.
typedef void (*ObjFn)();
typedef int (*ObjGetter)(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
typedef int (*ObjSetter)(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);

struct ObjPropEntry {
  const char *name;
  DWORD type;
  intptr_t def;  // number rows: the value; text rows and methods: a pointer to the text
  int32_t get;   // message, index or offset, per accessor
  int32_t set;   // window-data rows: the block's atom (0: default) | field capacity << 16
  ObjFn getter;
  ObjFn setter;  // methods: the method procedure
};

struct ObjClassEntry {
  const char *name;
  const ObjPropEntry *props;
  DWORD scriptClass;
};

// The forms runtime's object record (its fields in order); the library reads the parent, the
// window, the control id and the name.
struct ObjRecord {
  uint16_t tag;
  ObjRecord *regNext, *regPrev;
  ObjRecord *sibNext, *sibPrev;
  ObjRecord *firstChild, *lastChild;
  ObjRecord *parent;
  void *cls;
  HWND hwnd;
  uint32_t id;
  uint32_t scriptValue;
  char name[40];
};

// Type bits of a row.
constexpr DWORD OBJ_READ = 0x00010000, OBJ_WRITE = 0x00020000, OBJ_NUMBER = 0x00040000, OBJ_TEXT = 0x00080000,
                OBJ_PUBLISHED = 0x00100000, OBJ_FIXED = 0x00200000, OBJ_METHOD = 0x01000000,
                OBJ_VARTAIL = 0x08000000;

// The exports.
int CustomControlInfoA(CCINFOA *out);
int ObjPropertyInfoA(const ObjClassEntry **out, const ObjHostTable *host);

// ---- the library ----
void *GetDllInstance();
int RegisterControlClasses();
// The register functions of the classes that only callers that want them register.
int RegisterExtraControlClasses(void *instance);
// The classes that only their own register functions register.
int RegisterVMeterClass(void *instance);
int RegisterTickSlideClass(void *instance);
int RegisterSpinClass(void *instance);
int RegisterComboClass(void *instance);
int RegisterEditBoxClass(void *instance);

// ---- generic accessors ----
int propGetWindow(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propSetWindow(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int propGetMsg(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propSetMsg(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int propGetText(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propSetText(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int propGetWinDataStr(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propSetWinDataStr(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int propSetWinDataInt(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int propGetList(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propSetList(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int propGetCtlName(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propGetVarInt(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propSetVarInt(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int propGetVarStr(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propSetVarStr(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int lbGetValue(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int cbGetValue(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int statusGetSimple(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int statusSetSimple(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);

// ---- list methods ----
int lbAddItem(HWND h, const char *text);
int lbDeleteItem(HWND h, int index);
int lbFindString(HWND h, int start, const char *text);
const char *lbGetItem(HWND h, int index);
int lbInsertItem(HWND h, int index, const char *text);
int lbSetItem(HWND h, int index, const char *text);
int cbAddItem(HWND h, const char *text);
int cbDeleteItem(HWND h, int index);
int cbFindString(HWND h, int start, const char *text);
const char *cbGetItem(HWND h, int index);
int cbInsertItem(HWND h, int index, const char *text);
int cbSetItem(HWND h, int index, const char *text);

// ---- window data ----
void *AllocWinData(HWND h, int size, const char *name);
void *GetWinData(HWND h, const char *name);
void FreeWinData(HWND h, const char *name);
void *CopyWinData(HWND target, HWND source, const char *name);
ATOM WinDataAtom();

// ---- host callbacks ----
void *ObjSystemCallback(HWND h, int code, intptr_t param);

// ---- window services ----
void NotifyParent(HWND h, int code);
WNDPROC HookWindowProc(HWND h, WNDPROC proc);
void UnhookWindowProc(HWND h);
WNDPROC GetHookedProc(HWND h);
LRESULT CallHookedProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
int EnableReflect(HWND control);
void DisableReflect(HWND control);
LRESULT ReflectWndProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
int IsReflectedListOrCombo(const DRAWITEMSTRUCT *item);
int ToolTipFilter(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
void ShowToolTip(const char *text);
void HideToolTip();
void InstallToolTipHooks();
void RemoveToolTipHooks();
void MoveToMiddle(HWND h, HWND over);
void SetClientSize(HWND h, int cx, int cy);
void SizeToBitmap(HWND h, HBITMAP bitmap);
void InsetRect1(RECT *r);
HFONT MakeFont(HDC dc, const char *face, int size, int flags);
HFONT MakeFontCharset(HDC dc, const char *face, int size, int flags, int charset);
HFONT CreateDefaultFont(HDC dc);
int ScreenBitsPerPixel();
void DrawBitmapAt(HDC dc, HBITMAP bitmap, int x, int y);
void FitTextEllipsis(HDC dc, int width, const char *text, char *out);
int MenuHeight(HMENU menu);
void TrackMenuAt(HWND h, HMENU menu, UINT flags, int x, int y);
void WaitForPress(HWND h);
int AutoMoveProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
int AutoCloseProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
int SizeHandlesProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
int FxShowPopupShadow(HWND owner, int x, int y, const char *text);
int FxRandom();
void FxSeed(int value);
void FxDissolveCell(HDC dc, int columns, int index, HDC source, HBRUSH brush);
int FxDissolve(HWND h, HDC dc, COLORREF colour, HBITMAP bitmap);
int FxIrisOpen(HWND h, HDC dc, COLORREF colour, int step, int interval);
int FxIrisClose(HWND h, HDC dc, COLORREF colour, int penWidth, int interval);
int FxWipeDown(HWND h, HDC dc, COLORREF colour, int steps, int interval);
int FxWipeUp(HWND h, HDC dc, COLORREF colour, int steps, int interval);
int FxWipeRight(HWND h, HDC dc, COLORREF colour, int steps, int interval);
int FxWipeLeft(HWND h, HDC dc, COLORREF colour, int steps, int interval);
int FxWipeAll(HWND h, HDC dc, COLORREF c1, COLORREF c2, COLORREF c3, COLORREF c4, int steps, int interval);

// ---- players ----
// Plays a wave file on the process's sound device; 1 when it could be opened.
int PlayWave(const char *file);
// Shows a movie in a window of its own until a key or button is pressed; 0 when it cannot be
// opened (this build has no movie player).
int PlayMovie(const char *file, int x, int y, int width, int height, DWORD style, HWND parent);

// ---- text blocks ----
// Texts that the runtime hands to multi-line fields by handle: a block lives until its handle is
// released, or until a field replaces it with the block of its edited lines.
int TextBlockCreate(const char *text);
const char *TextBlockText(int handle);  // null for an unknown handle
int TextBlockRelease(int handle);        // 1 released, 0 unknown

// ---- character-set text ----
// Draws escaped product-character-set text from the point on, piece by piece with DrawText and
// the format, and moves the point past it; returns the width drawn.
int DrawWCSText(HDC dc, POINT *point, int fontFlags, UINT format, const char *text);

// ---- small services ----
int DDEOpen(const char *serviceAndTopic);
int DDEClose(int slot);
int DDEExecute(int slot, const char *data, int length);
int DDEPoke(int slot, const char *item, const char *data, int length);
char *DDERequest(int slot, const char *item);
void DDEFree(char *text);
typedef void (*DDEAdviseProc)(const char *item, const char *text, int length, intptr_t user);
int DDEAdvise(int slot, const char *item, DDEAdviseProc callback, intptr_t user);
int DDEUnadvise(int slot, const char *item);
void *DDEConversation(int slot);
int DDELastError();
// Handles advise data that has arrived (the program's loop calls it when the channel is readable).
int DDEPump(int timeoutMs);
int ProgmanAddItem(const char *group, const char *name, const char *command, const char *workDir,
                   const char *iconPath, int iconIndex);
int ProgmanExecute(const char *command);
char *ProgmanGroups();
int GetFileName(char *out, const char *initialPath, const char *filter, const char *title, int save);
int GetOpenFileName1(char *out, const char *initialPath, const char *filter, const char *title);
int GetSaveFileName1(char *out, const char *initialPath, const char *filter, const char *title);
HBITMAP RenderWindowBitmap(HWND h);
int CopyWindowToClipboard(HWND h);
int CopyBitmapToClipboard(HWND owner, HBITMAP bitmap);
void PaintChildrenInto(HWND h, HDC dc, int dx, int dy);
int GetConfInt(const char *key, int def);
char *GetConfString(const char *key, const char *def, char *out);
struct ListNode {
  ListNode *next, *prev;
};
struct ListHead {
  ListNode *first, *last;
};
void ListAppend(ListHead *list, ListNode *node);
void ListPush(ListNode **first, ListNode *node);
void ListUnlink(ListHead *list, ListNode *node);
int ConvertLineEnds(char *buffer, int length, int from, int to);
char *PathWithoutExtension(const char *path, char *out);

}  // extern "C"

namespace winio {
// The control table and the class list, for the library's own code and its tests.
const CCINFOA *controlTable();
const ObjClassEntry *const *classList();
constexpr int kControlCount = 23, kClassCount = 17;
// The order of cells that FxDissolve draws for n cells from a seed (tests; the same generator).
void dissolveOrder(int n, int seed, int *out, int *randomCount);
// Builds the Program Manager command of ProgmanAddItem (with its texts quoted).
void progmanAddItemCommand(const char *group, const char *name, const char *command, const char *workDir,
                           const char *iconPath, int iconIndex, char *out, size_t size);
// The tooltip state for tests: the window that shows the tip (null when none) and its rectangle.
HWND toolTipWindow();
}  // namespace winio
