// hllgate32: the WinHLLAPI library's side that the 3270 control and other programs of the
// same user share. A session window registers under a short name A to Z in the shared session
// table; requests reach it as "WM_HLLAPI" operations on its slot of the shared mapping
// "Norvane HLLAPI Object".
//
// Across processes the session table and the mapping are per-user shared memory (mode 0600),
// and sending "WM_HLLAPI" to a window of another process is a synchronous request to that
// process's request server, which the message loop of the thread that registered the first
// session serves (that thread must keep running its loop while sessions are registered); the
// caller waits for the answer or the time-out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The answer record of WinHLLAPIStartup: a 16-bit version word, then a description of up to
// 128 bytes with its closing zero.
#define WHLLDESCRIPTION_LEN 127
typedef struct {
  uint16_t wVersion;
  char szDescription[WHLLDESCRIPTION_LEN + 1];
} WHLLAPIDATA;

// The slot of one short name.
#define HLLAPI_SLOT_USED 7216
#define HLLAPI_DATA_SIZE 7128
#define HLLAPI_SESSIONS 26
#define HLLAPI_MAPPING_NAME "Norvane HLLAPI Object"
#define HLLAPI_MESSAGE_NAME "WM_HLLAPI"

// Slot field offsets.
#define HLLAPI_OFF_LENGTH 7128
#define HLLAPI_OFF_POSITION 7132
#define HLLAPI_OFF_SRCHFROM 7136
#define HLLAPI_OFF_SRCHBKWD 7140
#define HLLAPI_OFF_EAB 7144
#define HLLAPI_OFF_ATTRB 7148
#define HLLAPI_OFF_XLATE 7152
#define HLLAPI_OFF_AUTORESET 7156
#define HLLAPI_OFF_ESCAPE 7160
#define HLLAPI_OFF_TIMEOUT 7164
#define HLLAPI_OFF_RECT 7168
#define HLLAPI_OFF_WSFUNC 7185
#define HLLAPI_OFF_WSFLAGS 7186
#define HLLAPI_OFF_WSX 7188
#define HLLAPI_OFF_WSY 7190
#define HLLAPI_OFF_WSCX 7192
#define HLLAPI_OFF_WSCY 7194
#define HLLAPI_OFF_WSZORDER 7196
#define HLLAPI_OFF_WSEXT 7200

// Operations (wParam of "WM_HLLAPI").
#define HLLAPI_SETUP_MAP 20

// Session table: 26 entries of 28 bytes and the count at 728.
#define HLLAPI_TABLE_SIZE 732

int WinHLLAPIStartup(uint16_t version, WHLLAPIDATA *data);
int WinHLLAPICleanup(void);
// window: the session window's handle; letter: A-Z or a-z; longName: at most 7 characters used.
int HLLAPI_RegisterSession(void *window, char letter, const char *longName);
int HLLAPI_UnregisterSession(void *window);
void HLLAPI_GetAvailSessions(char *buffer, int *count);

// The exchange that the library's functions build on.
// Slot stride S: 7,216 rounded up to the allocation granularity, always one granule more when
// 7,216 is already a multiple.
size_t HLLAPI_SlotStride(void);
// A copy of the 732-byte session table (0 when there is none yet).
int HLLAPI_ReadSessionTable(uint8_t out[HLLAPI_TABLE_SIZE]);
// Maps the slot of a session index (0-25) read-write; null when the mapping cannot be used.
uint8_t *HLLAPI_MapSlot(int index);
void HLLAPI_UnmapSlot(uint8_t *slot);
// Sends "WM_HLLAPI" with the operation to the session window of the index and waits at most
// timeoutMs for its message result. 0 when answered; -1 no session, -2 no answer in time,
// -3 the session's process is gone or the request failed.
int HLLAPI_SendOperation(int index, uint32_t operation, int64_t lParam, int timeoutMs, int64_t *result);

#ifdef __cplusplus
}
#endif
