// The runtime's own object classes: zelFrame, zelSessBar, zelKeyboard, Form, zelWrapper and the
// standard controls, with the "StdCtrlInfo" window data of the control classes.
#pragma once

#include "exe/JVQRun/forms/object.h"

// The thirteen entries in registration order.
const ObjClassEntry *const *BuiltinClassEntries(int *count);

// The window data of the built-in control classes and forms: the context-menu id (offset 0), the
// CallBackProc text (32 bytes at 4) and the Tooltips text (128 bytes at 36).
constexpr int kStdCtrlInfoSize = 164;
constexpr const char *kStdCtrlInfo = "StdCtrlInfo";
int StdCtrlCreate(ObjRecord *obj, const ObjPropEntry *row);
int StdCtrlDestroy(ObjRecord *obj);

int propGetWinDataInt(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int propSetWinDataIntRow(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
int RadioGetValue(ObjRecord *obj, const ObjPropEntry *row, void *out, int size);
int RadioSetValue(ObjRecord *obj, const ObjPropEntry *row, intptr_t value);
// The first button of the radio group that holds window, among the parent's children.
HWND RadioGroupFirst(HWND parent, HWND window);
