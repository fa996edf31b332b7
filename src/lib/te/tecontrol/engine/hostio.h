// Host output, local display and the answerback: the engine's edges towards the host.
#pragma once

#include "te/tecontrol/engine/session.h"

int TEDisplayChar(TESession *s, int byte);
// TEDisplayChar, going on from the last call as TEDisplayBlockEx does (below).
int TEDisplayCharEx(TESession *s, int byte, bool goesOn, bool *stopped);
// Received bytes in one call: the same as TEDisplayChar for each, through the family's block
// path. Returns the bytes taken (at least one when count > 0): it stops after a byte that
// changed how the following bytes are routed (print or capture state, an event to the owner).
size_t TEDisplayBlock(TESession *s, const uint8_t *bytes, size_t count);
// TEDisplayBlock, or with `goesOn` set for bytes that go on from where the last call into the
// session left off with nothing else done to the session since (the next bytes of the same read
// of host output): what the family remembers of the screen then holds on, as within one block.
// `stopped` (may be null) is set when the block stopped after an event to the owner, whose
// handler may have changed the screen: the bytes after it do not go on.
size_t TEDisplayBlockEx(TESession *s, const uint8_t *bytes, size_t count, bool goesOn, bool *stopped);
int TEDisplayMapped(TESession *s, int byte);
int emXmitChar(TESession *s, int byte);
// Bytes to the host as emXmitChar sends them one by one, in one block where nothing paces them.
void emXmitBytes(TESession *s, const char *bytes, int length);
int emXmitString(TESession *s, const char *text);
int TEXmitString(TESession *s, const char *text);
int emSendKey(TESession *s, int keyCode);
int emXmitKeyString(TESession *s, const char *text);
const char *emDefaultKeyString(TESession *s, int keyCode);
void emSetKeyString(TESession *s, int index, const char *text);
void emFreeKeyStrings(TESession *s);
int TESetWRU(TESession *s, const char *text);
int TEParseEscapedString(const char *text);
// Expands the answerback escapes of text (the rules of TESetWRU) into bytes.
std::string TEExpandEscapes(const char *text);
