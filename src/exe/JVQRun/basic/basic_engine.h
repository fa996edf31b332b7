// What the run engine knows of the outside Basic scripting engine: its class, its two event
// interfaces and the member ids that the wrapper calls. The engine is driven by these ids only;
// what they mean inside it is the engine's business.
#pragma once

#include "platform/ctl/dispatch.h"

namespace bv {

// The engine with its development window.
extern const CLSID CLSID_BasicIdeEngine;
// The events of the engine with a development window, and of the one without.
extern const IID DIID_BasicIdeEvents;
extern const IID DIID_BasicEvents;

// Members of the engine.
enum BasicEngineMember : DISPID {
  kBasicCaption = -518,        // property, text
  kBasicWindow = -515,         // property, window handle of the development window
  kBasicEnabled = -514,        // property, truth value
  kBasicProductName = 14,      // property, text
  kBasicFileExtension = 15,    // property, text: the extension of the host's macro files
  kBasicAddObject = 24,        // method (name, object) -> BOOL: adds an object to the name space
  kBasicRunText = 26,          // method (text): runs macro text
  kBasicErrorShown = 27,       // method (I2 21) -> BOOL
  kBasicErrorLocate = 28,      // method (I2 32765) -> BOOL
  kBasicRequestShutdown = 39,  // method -> BOOL
  kBasicLoadModuleFile = 40,   // method (path) -> BOOL
  kBasicQueryCloseState = 43,  // method -> I2: -1 a macro runs, 0 the engine may close
  kBasicSetEventSink = 73,     // method (dispatch of the event sink)
  kBasicShowIde = 96,          // method
  kBasicInitialize = 99,       // method
  kBasicActivateIde = 100,     // method
  kBasicQueuedCall = 123,      // method (text, I4)
};

// Events of DIID_BasicIdeEvents.
enum BasicEngineEvent : DISPID {
  kEvChange = 1,
  kEvDebugPrint = 2,
  kEvDoEvents = 3,
  kEvHelp = 4,
  kEvErrorAlert = 5,
  kEvBegin = 6,
  kEvEnd = 7,
  kEvPause = 8,
  kEvResume = 9,
  kEvPending = 10,
  kEvStatusBar = 11,
  kEvCloseSheet = 16,
  kEvGetMacroName = 17,
  kEvReadMacro = 18,
  kEvWriteMacro = 19,
  kEvGetMacroCaption = 20,
  kEvMacroBegin = 21,
  kEvMacroEnd = 22,
  kEvOverrideMenuCommand = 23,
  kEvNewInstance = 24,
  kEvParseProperties = 25,
  kEvUpdateProperties = 26,
  kEvDebugTrace = 28,
  kEvHandleError = 29,
  kEvOverrideModalWindowOwner = 30,
  kEvModalDialog = 31,
  kEvEnterDesignMode = 32,
  kEvLeaveDesignMode = 33,
  kEvWindowHandle = 34,
  kEvCloseWindow = 35,
  kEvOpenSheet = 36,
  kEvActiveSheetChange = 37,
  kEvFileMRUChange = 38,
  kEvModalIdeDialog = 39,
  kEvDebugClear = 40,
  kEvMapMacroName = 41,
  kEvSelChange = 42,
  kEvErrorLog = 43,
  kEvFontChanged = 44,
  kEvOverrideTypeLibHelp = 45,
  kEvSynchronizing = 46,
  kEvPaused = 47,
  kEvSpecial1Print = 48,
  kEvOnBasicDialogIdle = 999,
};

}  // namespace bv
