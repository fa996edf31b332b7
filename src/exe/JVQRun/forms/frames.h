// Script objects made from window classes, the run engine's frame window class "zelFrame" (its
// children laid out in three bands by control id) and the session bar "zelSessBar".
#pragma once

#include <cstdint>

#include "exe/JVQRun/forms/object.h"

// Frame messages (WM_USER based): the top-level window's left, top, width, height; lay out.
constexpr UINT FRM_LEFT = 1024, FRM_TOP = 1025, FRM_WIDTH = 1026, FRM_HEIGHT = 1027, FRM_LAYOUT = 1028;
// Session-bar messages.
constexpr UINT SBAR_LAYOUT = 1024, SBAR_SETPARTS = 1025, SBAR_SETTEXT = 1026, SBAR_ADDICON = 1027;

ObjRecord *CreateObject(const char *name, const char *cls, DWORD exStyle, DWORD style, int x, int y, int cx, int cy,
                        const char *caption, UINT id, ObjRecord *parent);
int DestroyObject(ObjRecord *obj);
HWND CreateFrameWindow(const char *name, DWORD style, int x, int y, int cx, int cy, const char *caption, HWND parent);
ATOM RegisterFrameClass(HMODULE instance);
ATOM SessBarRegisterClass(HMODULE instance);
// The run engine's picture class (the splash picture, the session bar's icons): the controls
// library's "zelPicture". A window class is one per process here, whichever module registers
// it, so the library's registration serves the run engine too and is never made a second time
// (a second class of the name would be refused, or stand in for the library's procedure when
// made first). When the class is missing, the library that supplied the class entry registers
// its classes again. 1 when the class is there, 0 when no library supplies it.
int PictureRegisterClass(HMODULE instance);
bool ParseHexColor(const char *text, uint32_t *colour);

// Session-bar parts, for tests: the count and the right edge (-1: to the end) of part i.
int SessBarPartCount(HWND bar);
int SessBarPartRight(HWND bar, int index);
const char *SessBarPartText(HWND bar, int index);

// The methods of the frame and session-bar classes (rows of the built-in classes).
int FrameReCalc(HWND frame, int order);
int SessBarReCalc(HWND bar);
int SessBarSetText(HWND bar, int index, const char *text, int style);
int SessBarSetParts(HWND bar, int n, ...);
intptr_t SessBarAddIcon(HWND bar, int id, const char *picture);
