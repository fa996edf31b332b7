// Serial connections: a host on a local serial port. The port number maps to a device path
// through plat::SerialDevicePath; the line settings mirror the properties 300 to 311.
#pragma once

#include <mutex>
#include <string>

#include "platform/serial/serialport.h"
#include "zelcom/connection.h"

namespace serialerr {
constexpr LONG kInUse = 513;        // the port cannot be opened: another program holds it
constexpr LONG kNoPort = 514;       // no such port, device failure, invalid parameter
constexpr LONG kOpenFailed = 515;   // any other open failure
constexpr LONG kBadBaud = 517;      // the port refused the settings: the rate
constexpr LONG kBadSettings = 518;  // the port refused the settings
}  // namespace serialerr

class CTAsynch : public CTConnection, public ITAsynch {
public:
    CTAsynch();
    ~CTAsynch() override;
    ZEL_CONNECTION_IUNKNOWN

    // ITConnection
    HRESULT Init() override;
    HRESULT Exit() override;
    HRESULT Break() override;
    HRESULT FlushInput() override;
    HRESULT FlushOutput() override;
    HRESULT IsActive() override;
    HRESULT GetStatus(LONG *nValue) override;
    HRESULT SetPropInt(LONG nProperty, LONG nValue) override;
    HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;
    int ReadLoopEntry() override;
    int WriteLoopEntry() override;

    // ITAsynch
    HRESULT SetBaud(LONG nBaud) override;
    HRESULT SetSerialParms(LONG nUnused) override;
    HRESULT SetWordlen(LONG nBits) override;
    HRESULT SetStopBits(LONG nStopBits) override;
    HRESULT SetParity(LONG nParity) override;

    // The traced mode text, "COM1:9600,N,8,1" for the defaults.
    std::string ModeText() const;

protected:
    void *QueryTypeInterface(REFIID riid) override;
    // Opens `path` and applies every setting: S_OK, or E_FAIL with the last error set.
    HRESULT OpenPort(const std::string &path);
    void ClosePort();
    // Hands settings to the open port: 0, -1 closed, or the port's refusal (last error set).
    int SetPort();
    // Called with every block read (and with nothing on idle wakes); false ends the line.
    virtual bool LineStillUp(const BYTE *data, int length);
    // Bytes to hand the client before the first read (the modem's early data).
    virtual void BeforeReading() {}
    bool WritePump(const BYTE *data, int length);

    plat::SerialPort m_port;
    mutable std::recursive_mutex m_csPort;   // the port handle and its settings
    plat::SerialSettings m_settings;
    int m_nPort = 0;
    int m_nLoWait = 256, m_nHiWait = 9216;
    bool m_bDtr = false, m_bRts = false;
    bool m_bApplyAll = false;
    int m_nInputBufferSize = 0;
    // Settings limits as last applied (SetSerialParms compares them).
    int m_nAppliedLoWait = -1, m_nAppliedHiWait = -1;
    int m_nLastSetPort = -1;   // result of the latest SetPort
};
