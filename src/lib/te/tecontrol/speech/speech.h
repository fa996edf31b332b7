// The optional speech runtime: a library that reads a description of the host's screens and
// fields, is told after host output to recognise the screen and the field under the cursor, and
// calls back to fill, clear and read fields, press keys and move the cursor. One binding per
// process, shared by every control; the callbacks go to the control that last loaded its
// description. Without the runtime every call reports its failure and changes nothing.
//
// The runtime is loaded only from the installation folder ("AccuSPEECH_Runtime" beneath it, or
// the VVRuntime path when that lies inside the installation folder): a path from a script or a
// setting never makes the control run code from anywhere else.
#pragma once

#include <string>

#include "platform/types.h"

// Entry points of the runtime, bound by name.
typedef int (*VVSemanticCallback)(int code, const WCHAR **params, int count);
typedef int (*VVScreenCallback)(const WCHAR *text, int x, int y);
typedef int (*PFN_VVTEInit)(const WCHAR *xmlPath);
typedef int (*PFN_VVTERegisterSemanticCallbackW)(VVSemanticCallback callback);
typedef int (*PFN_VVTEFindScreen)(VVScreenCallback callback);
typedef int (*PFN_VVTEFindField)(int x, int y);
typedef void (*PFN_VVTEClose)();
typedef void (*PFN_VVTEGetFieldLoc)(int field, int *x, int *y, int *length);
typedef void (*PFN_VVTECopyString)(const WCHAR *text);

class CTeSpeech;

// The process-wide binding.
struct SpeechBinding {
  void *AS_Library = nullptr;
  PFN_VVTEInit VVTEInit = nullptr;
  PFN_VVTERegisterSemanticCallbackW VVTERegisterSemanticCallbackW = nullptr;
  PFN_VVTEFindScreen VVTEFindScreen = nullptr;
  PFN_VVTEFindField VVTEFindField = nullptr;
  PFN_VVTEClose VVTEClose = nullptr;
  PFN_VVTEGetFieldLoc VVTEGetFieldLoc = nullptr;
  PFN_VVTECopyString VVTECopyString = nullptr;
  CTeSpeech *_AS_TEControl = nullptr;
};
SpeechBinding &speechBinding();

// The callbacks handed to the runtime; they forward to the current control.
int VVCallback(int code, const WCHAR **params, int count);
int VVScreenCB(const WCHAR *text, int x, int y);

// Operation codes of the semantic callback.
constexpr int SETFIELD_OP = 4;
constexpr int SETFIELD_OP2 = 11;
constexpr int APPEND_OP = 5;
constexpr int SETFOCUS_OP = 6;
constexpr int CLEARFIELD_OP = 7;
constexpr int SAYFIELD_OP = 8;
constexpr int SAYFIELD_OP2 = 9;
constexpr int DEPRESS_OP = 10;
constexpr int NAVIGATE_OP = 13;
constexpr int GETFIELD_OP = 26;

// Text forms between the runtime's wide texts and the control's 8-bit texts (Latin-1; a wide
// character beyond it shows as "?").
std::u16string speechWiden(const std::string &text);
std::string speechNarrow(const WCHAR *text);

// The control base's part of the interface. A control derives from it and overrides the actions
// it supports; the base actions only trace.
class CTeSpeech {
 public:
  virtual ~CTeSpeech();

  void AS_Initialize();
  void *AS_FindLibrary();
  void *_AS_LoadLibrary(const std::string &path);
  void AS_Close();
  int AS_LoadXML(const std::string &path);
  int AS_ReloadXML() { return AS_LoadXML(m_VVXML); }
  int AS_FindScreen();
  int AS_FindField(int x, int y);
  bool AS_Callback(int code, const WCHAR **params, int count);
  static int AS_ToInt(const WCHAR *text);
  static int AS_ToIntA(const char *text);
  int AS_SetTextA(const char *text);
  void AS_Reserved() {}
  // After a batch of host output: screen and field recognition when the batch is large enough.
  void AS_AfterHostOutput(int batchSize, int cursorColumn, int cursorRow);

  virtual int AS_ClearField(int x, int y, int length);
  virtual int AS_SetCursor(int x, int y);
  virtual int AS_SetText(const std::u16string &text);
  virtual std::u16string AS_GetDataAtLocation(int x, int y, int length);
  virtual int AS_PressKey(int key);
  virtual int AS_ScreenCB(const std::u16string &text, int x, int y);
  // Whether the control is connected (a changed description is loaded at once then).
  virtual bool AS_IsConnected() const { return false; }

  void SetVVXML(const std::string &path);
  const std::string &GetVVXML() const { return m_VVXML; }
  void SetVVRuntime(const std::string &path);
  const std::string &GetVVRuntime() const { return m_VVRuntime; }
  void SetVVThreshold(int n);
  int GetVVThreshold() const { return m_VVThreshold; }

 protected:
  std::string m_VVXML;
  std::string m_VVRuntime;
  int m_VVThreshold = 0;

 private:
  void *_AS_GetProcAddress(const char *name);
  void fieldLocation(const WCHAR *field, int *x, int *y, int *length);
};
