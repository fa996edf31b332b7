// Command ids, private window messages and control ids of the Orvex main window.
#pragma once

#include "platform/ui/window.h"

namespace orvex {

// Commands of the main menu and the toolbar (low word of WM_COMMAND's wParam).
constexpr UINT ID_FILE_DELETE = 32772;
constexpr UINT ID_FILE_RENAME = 32774;
constexpr UINT ID_FILE_PROPERTIES = 32776;
constexpr UINT ID_FILE_EMPTYLOG = 32778;
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_EDIT_SETUP = 32836;
constexpr UINT ID_DIR_CREATE = 32843;
constexpr UINT ID_DIR_CHANGE = 32844;
constexpr UINT ID_DIR_REFRESH = 32845;
constexpr UINT ID_DIR_SYNC = 32846;
constexpr UINT ID_SESSION_TOGGLE = 32835;
constexpr UINT ID_SESSION_CONNECT = 32779;
constexpr UINT ID_SESSION_DISCONNECT = 32780;
constexpr UINT ID_SESSION_NEW = 32824;
constexpr UINT ID_SESSION_OPEN = 32840;
constexpr UINT ID_SESSION_SAVE = 32841;
constexpr UINT ID_SESSION_SAVEAS = 32842;
constexpr UINT ID_OPTIONS_PREFERENCES = 32800;
constexpr UINT ID_LANGUAGE_ENGLISH = 32812;
constexpr UINT ID_LANGUAGE_FRENCH = 32814;
constexpr UINT ID_LANGUAGE_GERMAN = 32815;
constexpr UINT ID_LANGUAGE_POLISH = 32816;
constexpr UINT ID_LANGUAGE_SPANISH = 32813;
constexpr UINT ID_VIEW_SHOWTOOLBAR = 32847;
constexpr UINT ID_VIEW_SHOWSTATUSBAR = 32848;
constexpr UINT ID_APP_ABOUT = 57664;
constexpr UINT ID_SYNC_PUT = 32828;
constexpr UINT ID_SYNC_GET = 32829;
constexpr UINT ID_MODE_TEXT = 32820;
constexpr UINT ID_MODE_BINARY = 32821;

// Private messages of the frame (WM_TOGGLE_CONNECTION_ENABLE comes with the event processor).
constexpr UINT WM_DESTROY_WINDOW = WM_USER + 3;
// Texts written by other threads wait in the frame's queue of pending writes; this message
// tells the window thread to show them.
constexpr UINT WM_ORVEX_FLUSH_WRITES = WM_APP + 1;

// String numbers of the language library.
constexpr UINT IDS_TITLE = 128;
constexpr UINT IDS_READY = 57345;

// Child ids.
constexpr UINT ID_TOOLBAR = 0xE800;
constexpr UINT ID_STATUSBAR = 0xE801;
constexpr int ID_OUTPUT_EDIT = 2820;

}  // namespace orvex
