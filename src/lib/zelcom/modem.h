// Telephony modem connections: a data call through a Hayes-compatible modem on a serial port,
// named by the modem directory (ZEL_MODEMS). Once the call is up the serial loops carry it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zelcom/modemat.h"
#include "zelcom/serial.h"

namespace tapierr {
constexpr LONG kNoSuchModem = 1330;     // no configured modem has the name (property 1300)
constexpr LONG kBadNumber = 1331;       // the phone number holds characters that are not dial characters
constexpr LONG kModemSilent = 1332;     // the modem did not answer its set-up commands
constexpr LONG kCallFailed = 1333;      // busy, no carrier, no answer, no dial tone
}  // namespace tapierr

class CTTAPI : public CTAsynch, public ITTAPI {
public:
    CTTAPI();
    ~CTTAPI() override;
    ZEL_CONNECTION_IUNKNOWN

    HRESULT Init() override;
    HRESULT Exit() override;
    HRESULT SetPropString(LONG nProperty, BSTR strValue) override;
    HRESULT SetPropInt(LONG nProperty, LONG nValue) override;
    HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;

    // The result of the latest call attempt (HayesModem::Result).
    int LastCallResult() const { return m_nLastResult; }

protected:
    void *QueryTypeInterface(REFIID riid) override;
    bool LineStillUp(const BYTE *data, int length) override;
    void BeforeReading() override;

private:
    void Hangup();

    std::string m_strModem, m_strNumber, m_strConfig;
    bool m_bAnswer = false;
    std::unique_ptr<zelcom::HayesModem> m_modem;
    bool m_bConnected = false;
    bool m_bCarrierSeen = false;
    int m_nLastResult = -1;
    std::vector<uint8_t> m_early;
};
