// A stand-in for the speech runtime: records what it is given and calls back when asked.
#include <cstring>

#include "te/tecontrol/speech/speech.h"

extern "C" {
// speech_test.cpp declares its own copy of this struct and reads this object through it, so the
// members' order and types must stay the same in both.
struct FakeSpeechState {
  int inits = 0, closes = 0;
  char16_t lastXml[256] = {};
  char16_t copied[256] = {};
  VVSemanticCallback semantic = nullptr;
  int findFieldX = -1, findFieldY = -1, findScreens = 0;
};
FakeSpeechState g_state;

static void copyText(char16_t *to, const char16_t *from) {
  // Stops at 255 units so that the terminator still fits the 256-unit buffers; a null source gives
  // an empty text.
  size_t i = 0;
  for (; from && from[i] && i < 255; ++i) to[i] = from[i];
  to[i] = 0;
}

FakeSpeechState *FakeSpeech_State() { return &g_state; }
void FakeSpeech_Reset() { g_state = FakeSpeechState{}; }
int FakeSpeech_Semantic(int code, const WCHAR **params, int count) {
  return g_state.semantic ? g_state.semantic(code, params, count) : -99;
}

int VVTEInit(const WCHAR *xml) {
  ++g_state.inits;
  copyText(g_state.lastXml, xml);
  // A text containing "bad" is refused with 7, but only after the call was counted and the text
  // kept.
  for (const WCHAR *p = xml; p && *p; ++p)
    if (p[0] == u'b' && p[1] == u'a' && p[2] == u'd') return 7;
  return 0;
}
int VVTERegisterSemanticCallbackW(VVSemanticCallback callback) {
  g_state.semantic = callback;
  return 42;
}
int VVTEFindScreen(VVScreenCallback callback) {
  ++g_state.findScreens;
  return callback(u"Login", 2, 3) ? 5 : 0;
}
int VVTEFindField(int x, int y) {
  g_state.findFieldX = x;
  g_state.findFieldY = y;
  return 9;
}
void VVTEClose() { ++g_state.closes; }
// Places are computed from the field number, so tests can predict them: field 3 lies at x 30, y 4,
// with length 4.
void VVTEGetFieldLoc(int field, int *x, int *y, int *length) {
  *x = field * 10;
  *y = field + 1;
  *length = 4;
}
#ifndef FAKE_WITHOUT_COPY_STRING
void VVTECopyString(const WCHAR *text) { copyText(g_state.copied, text); }
#endif
}
