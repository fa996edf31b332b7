// The host-key question of an SSH connection (dialog 222 of the language library), asked on the
// window thread for the event processor, which waits for the answer.
#pragma once

#include "nqeventproc.h"
#include "platform/types.h"
#include "platform/ui/window.h"

// Yes: IDOK; No, Escape or the close box: IDCANCEL; -1 when the dialog could not be shown.
INT_PTR showHostKeyDialog(HMODULE module, HWND owner, NqOrvex_RSA &question);
