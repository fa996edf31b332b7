// The media interface that the players speak command strings to, and the movie commands on the
// process's one video device "mov".
#pragma once

#include <string>

#include "winio/winio.h"

namespace winio {

// The notification a device sends its window when a command given with "notify" ends.
constexpr UINT kMediaNotify = 0x03B9;
constexpr WPARAM kNotifySuccessful = 1, kNotifySuperseded = 2, kNotifyAborted = 4, kNotifyFailure = 8;
// Errors of send (0 is success).
constexpr int kMediaErrUnrecognized = 261, kMediaErrFile = 275, kMediaErrNoDevice = 263, kMediaErrNotOpen = 289;

class MediaInterface {
 public:
  virtual ~MediaInterface() = default;
  // Carries out one command string; `reply` gets the command's text result; notifications go
  // to `notify` as kMediaNotify. The result is 0 or an error.
  virtual int send(const std::string &command, std::string &reply, HWND notify) = 0;
};
// Replaces the built-in interface (null restores it); the caller keeps ownership.
void setMediaInterface(MediaInterface *m);

int movieOpen(HWND h, const char *file);
void movieClose(HWND h);
void moviePlay(HWND h, int mode);  // 0 pause, 2 backwards, else forwards
void movieRewind(HWND h, bool toEnd);
void movieStep(HWND h, int direction);
void movieFit(HWND h, int width, int height);
void movieRealize(HWND h);
void movieSizeToSource(HWND h);
bool movieIsOpen();
bool movieIsPlaying();

}  // namespace winio
