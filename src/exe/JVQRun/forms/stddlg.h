// The ready dialogs and small user-interface services that the system library gives scripts:
// file, folder, font and print dialogs, the message box, the input box and the scrolling text.
// The default browser is the system library's sl_GetDefaultBrowser (from xdg-settings). They run
// on the user-interface thread, modal to the window that has the focus. Each text result stays
// valid until the same operation runs again.
#pragma once

#include "exe/JVQRun/forms/object.h"

// File dialogs. The filter is description and pattern pairs, each followed by "|"; a filter that
// does not end in "|" gives an empty result without a dialog.
const char *StdFileDialog(const char *path, const char *filter, const char *ext, const char *title,
                          const char *buttonLabel, int templateId, int save);
const char *StdOpen(const char *path, const char *filter, const char *ext, const char *title);
const char *StdSave(const char *path, const char *filter, const char *ext, const char *title);
// "*button" when the extra button ended the dialog.
const char *StdOpenButton(const char *path, const char *filter, const char *ext, const char *title,
                          const char *button, int save);
const char *StdPreview(const char *path, const char *title);
const char *StdDirectory(const char *folder, const char *title);
// "face,width,height" of the chosen font, or empty.
const char *StdFont();
// A handle of the chosen printer's device context (StdPrintDC gives the context), 0 on cancel.
int StdPrint();
HDC StdPrintDC(int handle);
// 0 for OK or Yes, 1 for No, else 2 with Yes, No and Cancel and 1 with other buttons.
int StdMsgBox(const char *text, const char *caption, int kind);
// The typed text (button sets 0 and 1: only after OK), or "%2d,%s" of the button and the text.
const char *InputBoxEx(const char *prompt, const char *caption, const char *text, int maxLength, int buttons);
// Scrolls the text up through the window's client area and its earlier content back into place.
int FxScrollWindow(HWND window, const char *text, int step);

void StdDialogsInstall(ObjDialogServices &services);
