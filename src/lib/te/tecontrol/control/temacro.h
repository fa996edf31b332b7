// Key-macro recording: lines the user sends, with the host text seen before them.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;

class TeKeyMacro {
 public:
  explicit TeKeyMacro(CTecontrolCtrl &c) : c_(c) {}
  ~TeKeyMacro();
  TeKeyMacro(const TeKeyMacro &) = delete;
  TeKeyMacro &operator=(const TeKeyMacro &) = delete;
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // The bytes the send path sent.
  void RecordKeyMacro(const char *bytes, int length);
  // The tail of a host batch.
  void HostBatch(const BYTE *data, int count);

  // Starts recording into a new file made from the name (its "#" runs numbered); the path used,
  // empty when the file could not be made (nothing is recorded then).
  std::string KeyMacroRec(const std::string &name);
  void KeyMacroEnd();
  bool Recording() const { return m_file != nullptr; }
  bool Paused() const { return m_pause; }
  void SetPaused(bool on) { m_pause = on; }

  // Text as a double-quoted string literal of the script language: quotes, backslashes and
  // every byte outside printable ASCII escaped, so recorded text can never end the literal.
  static std::string ScriptLiteral(const std::string &text);

  // Capacities of the typed and host texts, with the terminating NUL of their stored form.
  static constexpr size_t kTextSize = 2000;

 private:
  void closeFile();

  CTecontrolCtrl &c_;
  FILE *m_file = nullptr;
  bool m_pause = false;
  std::string m_typed;  // bytes sent since the last recorded line
  std::string m_host;   // the tail of the host output last seen
  bool m_typedKeys = false;
};
