/*
 * Plays a file to the client as host output. Init opens the file, ReadLoopEntry passes it block by
 * block to the current pump, and Exit closes it; all three share the file handle under one mutex.
 */
#include "zelcom/fileconn.h"

#include <cerrno>
#include <vector>

#include "util/trace.h"
#include "zelcom/connfactory.h"

REGISTER_CONNECTION_TYPE(OTFILE, CTFile, CLSID_TFile);

CTFile::CTFile() : CTConnection(OTFILE) {}

CTFile::~CTFile() { Exit(); }

void *CTFile::QueryTypeInterface(REFIID riid) {
  if (riid == IID_ITFile) return static_cast<ITFile *>(this);
  return nullptr;
}

HRESULT CTFile::SetPropString(LONG nProperty, BSTR strValue) {
  if (nProperty == PROP_FILE_NAME) {
    m_strFileName = plat::com::bstrToUtf8(strValue);
    return S_OK;
  }
  return CTConnection::SetPropString(nProperty, strValue);
}

HRESULT CTFile::GetPropInt(LONG nProperty, LONG *nValue) {
  if (!nValue) return E_POINTER;
  if (nProperty == PROP_CONN_TYPE) {
    *nValue = OTFILE;
    return S_OK;
  }
  return CTConnection::GetPropInt(nProperty, nValue);
}

// An open file is kept at its position, so a new name takes effect only after Exit and another
// Init.
HRESULT CTFile::Init() {
  std::lock_guard g(m_csFile);
  if (m_hFile) return S_OK;
  if (m_strFileName.empty()) {
    ReportFailure(fileerr::kNoFileName, 3, "CTFile::Init", "no file name", false);
    return E_FAIL;
  }
  m_hFile = std::fopen(m_strFileName.c_str(), "rbe");
  if (!m_hFile) {
    // Saved at once, since later calls may overwrite errno.
    int e = errno;
    LONG code = e == ENOENT ? ERROR_FILE_NOT_FOUND : e == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    ReportFailure(code, 3, "CTFile::Init", ("cannot open " + m_strFileName).c_str(), false);
    return E_FAIL;
  }
  SetLastErrorCode(0);
  return S_OK;
}

HRESULT CTFile::IsActive() {
  std::lock_guard g(m_csFile);
  return m_hFile ? S_OK : E_FAIL;
}

HRESULT CTFile::Exit() {
  std::lock_guard g(m_csFile);
  if (m_hFile) {
    std::fclose(m_hFile);
    m_hFile = nullptr;
  }
  return S_OK;
}

// The pump stays current: the file goes on playing to the client it was started for.
HRESULT CTFile::Detach(IUnknown *) { return S_OK; }

// A 40-byte file with N = 16 goes out as 16, 16 and 8. One of 32 bytes needs a third, empty read
// to find the end.
int CTFile::ReadLoopEntry() {
  const size_t n = static_cast<size_t>(PumpSize());
  std::vector<BYTE> buffer(n);
  for (;;) {
    size_t got;
    {
      // Held for the read only. WriteMemory may wait long for the client, and Exit must be able to
      // close the file meanwhile; the next round then finds no handle.
      std::lock_guard g(m_csFile);
      if (!m_hFile) break;
      got = std::fread(buffer.data(), 1, n, m_hFile);
    }
    if (got > 0) {
      plat::com::ComPtr<CDataPump> pump = CurrentPump();
      if (!pump) break;
      int w = pump->WriteMemory(buffer.data(), static_cast<int>(got), &ReadStopEvent());
      // A short count means a stop during the wait, a negative one a pump that failed.
      if (w != static_cast<int>(got)) break;
    }
    // The block that is shorter than N is the last one.
    if (got < n || ReadStopFlag()) break;
  }
  TraceLog(0x803, "%s: the file has been played\n", "CTFile::ReadLoopEntry");
  return 0;
}
