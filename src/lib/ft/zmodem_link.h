// The byte path the ZMODEM and Kermit engines speak over. The control binds it to the engine
// context's connection functions; tests bind it to a pty end or to a scripted buffer, so the
// engines run against real peers without the control around them.
#pragma once

#include <cstddef>

class FtByteLink {
 public:
  virtual ~FtByteLink() = default;
  // One byte 0..255 within the time-out (seconds, -1 waits without limit); -2 on time-out,
  // -1 when the transfer is stopped or the connection is gone.
  virtual int getByte(int timeoutSeconds) = 0;
  // Bytes that can be read without waiting.
  virtual int waiting() = 0;
  // Writes with no delay.
  virtual void write(const unsigned char *data, size_t length) = 0;
  // Writes one byte with the connection's character delay.
  virtual void putPaced(unsigned char byte) = 0;
  virtual void purgeInput() = 0;
  virtual void flushOutput() = 0;
  virtual void sendBreak() = 0;
  virtual void pause(int seconds) = 0;
};
