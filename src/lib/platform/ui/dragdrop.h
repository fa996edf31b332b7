// Drag and drop between the windows of the process: a window registers a drop target; a drag
// source hands a data object to DoDragDrop, which follows the mouse in a modal loop of the
// calling thread, tells the targets under the pointer what comes (enter, over, leave) and lets
// the one under the pointer take the data when the left button is let go. Escape, another
// button or losing the capture cancels. The data is read only when a target asks for it, so a
// source may render it late.
//
// With the X11 display on, the drag also reaches other programs' windows, and other programs'
// drags reach this program's targets (XDND): the data crosses by the X selection, under the
// names of the registered clipboard formats the source offers, and only when the target asks.
#pragma once

#include "platform/com/com.h"
#include "platform/ui/sysui.h"
#include "platform/ui/toolkit.h"

constexpr DWORD DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4;

constexpr HRESULT DRAGDROP_S_DROP = static_cast<HRESULT>(0x00040100);
constexpr HRESULT DRAGDROP_S_CANCEL = static_cast<HRESULT>(0x00040101);
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101);
constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102);
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064);

extern const IID IID_IDataObject;
extern const IID IID_IDropTarget;

// Data offered by formats (clipboard format numbers). GetData hands the caller a new block
// (GlobalAlloc) that the caller frees with GlobalFree; DV_E_FORMATETC for a format not offered,
// any other failure when the data cannot be made.
struct IDataObject : IUnknown {
  virtual HRESULT GetData(UINT format, HGLOBAL *out) = 0;
  // S_OK when the format is offered (without making the data).
  virtual HRESULT QueryGetData(UINT format) = 0;

 protected:
  ~IDataObject() = default;
};

// What a window does with a drag over it. Points are screen coordinates; keys are MK_* flags;
// *effect comes in as the effects the source allows and goes out as what the target would do.
struct IDropTarget : IUnknown {
  virtual HRESULT DragEnter(IDataObject *data, DWORD keys, POINT pt, DWORD *effect) = 0;
  virtual HRESULT DragOver(DWORD keys, POINT pt, DWORD *effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject *data, DWORD keys, POINT pt, DWORD *effect) = 0;

 protected:
  ~IDropTarget() = default;
};

// Makes the window a drop target (the target is held until RevokeDragDrop or the window's end).
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget *target);
HRESULT RevokeDragDrop(HWND hwnd);

// Runs the drag: returns DRAGDROP_S_DROP with the target's effect when a target took the data,
// DRAGDROP_S_CANCEL when the drag was cancelled or ended over no target (or one that refused),
// E_INVALIDARG without data. The loop takes the mouse capture for the window that has it now
// (the one where the press began), else the focus window; E_UNEXPECTED when there is neither.
HRESULT DoDragDrop(IDataObject *data, void *source, DWORD okEffects, DWORD *effect);

namespace plat {
// Whether a drag runs on the calling thread now.
bool dragInProgress();
// The registered target of the window under a screen point (or of its nearest ancestor that
// has one), with that window; none when there is none.
plat::com::ComPtr<IDropTarget> dropTargetAt(POINT pt, HWND *owner);
// Data of a drag that another program started answers this interface: references into that
// program's memory that it may carry mean nothing here.
extern const IID IID_IDataFromAnotherProgram;
bool fromAnotherProgram(IDataObject *data);
}  // namespace plat
