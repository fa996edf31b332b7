// A bare engine session for the benchmarks that measure the engine without the control: the
// host side is not part of the measurement, and the bytes go in as the data road hands them.
#pragma once

#include <cstdint>
#include <string>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/hostio.h"

namespace benchsupport {

// A session of the emulation whose answers to queries go nowhere.
inline TESession *bareSession(int emulation) {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->hooks.sendChar = [](TESession *, int) { return 1; };
  s->hooks.sendData = [](TESession *, const char *, int n) { return n; };
  s->emulationWanted = emulation;
  TEStartEmulation(s);
  return s;
}

// All of bytes through the engine's receive path, in the blocks TEDisplayBlock takes.
inline void displayAll(TESession *s, const std::string &bytes) {
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  for (size_t at = 0; at < bytes.size();) at += TEDisplayBlock(s, data + at, bytes.size() - at);
}

}  // namespace benchsupport
