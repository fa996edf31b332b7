// Hosting controls for scripts: a class text in brackets (a programmatic identifier) or braces
// (a class identifier) given to the object-creation built-in places the control in the parent
// window; the control's type information becomes a generic-access class of the object model
// (methods, dispatch properties and events), whose members this code serves through the
// model's generic operations. Events reach the script as calls of "<object>_<event>" or of the
// function bound with AxRegisterEvent, with (host object, control object, member id, the
// event's arguments...).
#pragma once

#include "exe/JVQRun/forms/object.h"

struct IDispatch;

// One-time set-up before the first control: fills the generic operations. Returns 1.
int AxEnableContainer();
// Creates the control of a class text (without its brackets; a class identifier keeps its
// braces) in the parent window and registers its object: the control's window, or null.
HWND AxCreateControl(const char *name, const char *cls, DWORD style, int x, int y, int cx, int cy,
                     const char *caption, UINT id, HWND parent);
// Binds a script function to an event of a hosted control's object (an empty name restores the
// default function name). Nothing for an object that is no hosted control.
void AxRegisterEvent(ObjRecord *obj, const char *event, const char *function);
// 1 when a class was built from the control's type information.
int AxRegisterClassFromTypeLib(const char *classText, IDispatch *control);
// The dispatch interface of a hosted control's object (no new reference), null for others.
IDispatch *AxControlDispatch(const ObjRecord *obj);
