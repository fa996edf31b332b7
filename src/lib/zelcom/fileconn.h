// File connections: a file played once to the client as if it were host output, in blocks of
// the pump size. Client bytes are never read.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "zelcom/connection.h"

namespace fileerr {
constexpr LONG kNoFileName = 640;  // no file name was set
}

class CTFile final : public CTConnection, public ITFile {
 public:
  CTFile();
  ~CTFile() override;
  ZEL_CONNECTION_IUNKNOWN

  // Opens the file for reading. A file that cannot be opened fails the start: the client gets
  // the disconnect notice and GetLastError the platform's error number.
  HRESULT Init() override;
  HRESULT IsActive() override;
  HRESULT Exit() override;
  HRESULT Detach(IUnknown *pDataPump) override;
  HRESULT SetPropString(LONG nProperty, BSTR strValue) override;
  HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;
  int ReadLoopEntry() override;

 protected:
  void *QueryTypeInterface(REFIID riid) override;

 private:
  std::mutex m_csFile;  // the file handle: the read thread reads, Exit closes
  std::string m_strFileName;
  std::FILE *m_hFile = nullptr;
};
