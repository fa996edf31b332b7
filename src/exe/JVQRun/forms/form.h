// Forms: dialogs of a script application made from dialog templates of the resource sources,
// modeless or modal, plain or as tab dialogs and wizards ("ZELTABDIALOG" templates), with the
// dialog procedure that all forms and tab pages share (it turns dialog messages into the
// forms' script events), the object data ("ZELOBJDLGDATA") that gives a form's controls their
// script objects and first values, and the tooltips of forms.
//
// A form ends through the registered message "Form" (WM_DESTROYFORM: wParam the exit code,
// lParam the window to destroy), which the modal loop handles whatever window it was posted to.
// Everything runs on the user-interface thread.
#pragma once

#include <cstddef>

#include "exe/JVQRun/forms/object.h"
#include "platform/ui/dialog.h"
#include "platform/ui/propsheet.h"

// ---- forms ----
HWND CreateForm(HINSTANCE instance, int formId, ObjRecord *parent, DLGPROC proc, int startPage);
// The form's exit code; 0 when it could not be made.
int ModalForm(HINSTANCE instance, int formId, ObjRecord *parent, DLGPROC proc, int startPage);
// Runs until a modal form's end message with a non-zero code arrives, or `form`'s own end
// message with any code (so a form that ends with 0 does not leave its loop running), or
// WM_QUIT (consumed; its code is returned).
int ModalLoop(HWND owner, HWND form = nullptr);
void FormExit(HWND window, int exitCode);
INT_PTR FormDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// 1 when the form object, every control object and every value were made, else 0.
int LoadFormObjects(HWND form, int formId);

// ---- tab dialogs and wizards ----
// The tab-dialog template (version 128): its pages are dialog templates of the resource
// sources; a page that is missing is left out. Null when the template is malformed.
HWND CreateTabDialogIndirect(HINSTANCE instance, const void *tmpl, size_t size, HWND parent, DLGPROC proc,
                             int startPage);
struct TabPageRecord;
UINT TabPageCallback(HWND hwnd, UINT msg, PROPSHEETPAGE *page);
int WizardAttachPage(HWND page, TabPageRecord *record);
void WizardSetButtons(HWND page);
const DLGTEMPLATE *WizardPageTemplate(int pageId);
// The page whose dialog is being made (read by that page's WM_INITDIALOG).
TabPageRecord *TabPageBeingCreated();
// Open page records (tests).
size_t TabPageCount();

// ---- tooltips ----
int ObjRegisterFormTooltips(HWND form);
LRESULT ObjAddControlTooltip(HWND form, int controlId, const char *text);
void ObjRemoveFormTooltips(HWND window);
int SetTooltipsEnabled(int mode);  // 0 off, 1 on, 2 debug; returns the mode
// The tooltip window of a form (tests), null when none.
HWND FormTooltipWindow(HWND form);

// ---- set-up ----
// Fills the runtime's dialog services with the forms and the standard dialogs.
void FormsInstallDialogServices();
// The help-file setting that WM_HELP consults (the system library keeps it; empty: none).
void FormSetHelpFile(const char *path);
