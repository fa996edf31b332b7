// The control base's part of screen rewriting: the rewrite engine's per-control context, the two
// file properties that load configuration into it, the pass after host output, and the one
// registration of the terminal-rewrite procedure per process.
#include <atomic>

#include "platform/com/bstr.h"
#include "te/tecontrol/control/tecontrolbase.h"

namespace {
std::atomic<bool> g_rewriteProcRegistered{false};
}  // namespace

void CTeControlBase::RegisterRewriteProc() {
  // Once per process, whichever control comes first; later controls find the flag set.
  bool expected = false;
  if (!g_rewriteProcRegistered.compare_exchange_strong(expected, true)) return;
  app_register_proc("ZEL_PROC_TERMINAL_REWRITE", app_proc_terminal_rewrite);
}

bool CTeControlBase::RewriteProcRegistered() { return g_rewriteProcRegistered.load(); }

void CTeControlBase::SetMatchingFile(const std::u16string &path) {
  // Setting the same file again does not reload it (exact, case-sensitive comparison).
  if (path == m_matchingFile) return;
  m_matchingFile = path;
  if (!m_rewrite) return;
  app_screen_free_config(m_rewrite);
  app_screen_load_config_file(m_rewrite, plat::com::utf16ToUtf8(path).c_str());
}

void CTeControlBase::SetKeymapFile(const std::u16string &path) {
  if (path == m_keymapFile) return;
  m_keymapFile = path;
  if (!m_rewrite) return;
  app_load_keymap_file(m_rewrite, plat::com::utf16ToUtf8(path).c_str());
}

int CTeControlBase::RunScreenProcess(int count) {
  if (!m_rewrite) return 0;
  if (m_rewrite->screens) BeforeScreenProcess();
  return app_screen_process(m_rewrite, count, 0) ? 1 : 0;
}

void CTeControlBase::FreeRewriteContext() {
  if (!m_rewrite) return;
  app_screen_free_config(m_rewrite);
  if (m_rewrite->session && m_rewrite->session->rewrite == m_rewrite) m_rewrite->session->rewrite = nullptr;
  app_context_free(m_rewrite);
  m_rewrite = nullptr;
}
