#include "te/tecontrol/control/teaux.h"

#include <climits>

#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/print.h"
#include "te/tecontrol/engine/session.h"
#include "util/trace.h"

namespace {

constexpr int kEsc = 0x1B;
constexpr int kDc4 = 0x14;
// Emulation numbers whose terminators include the Wyse ones.
constexpr int kWyse60 = 10, kWyse60_25 = 11, kWyse50 = 14;
// The longest port text the serial connection takes.
constexpr size_t kPortTextMax = 80;
// Reads of the aux pump per pass of the data road: a device that floods the port cannot keep
// the window thread from the main connection and from painting.
constexpr int kAuxReadsPerPass = 16;
constexpr int kAuxBuffer = 32768;

// The terminator scan of pass-through printing. States: 0 ground, 1 ESC, 2 ESC d, 3 ESC [,
// 4 ESC [ 4, 5 ESC [ 6; the bytes each state holds back are kPassHeld. A byte that no row
// takes sends the held bytes and itself to the port and returns to the ground state.
// Terminators are consumed: they reach neither the port nor the screen.
enum class PassAction { Hold, EndPassThrough, EndAuxInput };
struct PassRow {
  int state, byte;
  bool wyseOnly;  // only for the emulations with Wyse terminators
  PassAction action;
  int next;
};
constexpr int kPassStates = 6;
// clang-format off
constexpr std::string_view kPassHeld[kPassStates] = {"", "\033", "\033d", "\033[", "\033[4", "\033[6"};
constexpr PassRow kPassRows[] = {
    {0, kEsc, false, PassAction::Hold,           1},
    {0, kDc4, true,  PassAction::EndPassThrough, 0},
    {1, 'd',  true,  PassAction::Hold,           2},
    {1, '[',  false, PassAction::Hold,           3},
    {2, ' ',  false, PassAction::EndAuxInput,    0},  // state 2 is reached on Wyse emulations only
    {2, '$',  false, PassAction::EndAuxInput,    0},
    {3, '4',  false, PassAction::Hold,           4},
    {3, '6',  false, PassAction::Hold,           5},
    {4, 'i',  false, PassAction::EndPassThrough, 0},
    {5, 'i',  false, PassAction::EndAuxInput,    0},
};
// clang-format on

}  // namespace

HRESULT TeAuxPort::invoke(const plat::ctl::DispMember &, WORD, std::span<plat::ctl::Variant>,
                          plat::ctl::Variant &) {
  return DISP_E_MEMBERNOTFOUND;
}

int TeAuxPort::LeadingNumber(std::string_view text) {
  long long v = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) return 0;
  }
  return static_cast<int>(v);
}

std::unique_ptr<CTConnectionClient> TeAuxPort::MakeMainSerialClient() {
  TESession *s = c_.Session();
  const std::string &port = c_.m_comPort;
  if (!s || !c_.m_pConnMgr || port.empty() || port.size() > kPortTextMax || s->baud[0] == 0) return nullptr;
  const int number = LeadingNumber(port);
  if (number <= 0) return nullptr;
  auto c = std::make_unique<CTAsynchClient>(c_.m_pConnMgr.get(), OTASYNCH);
  // The server numbers its ports from 0; the port text from 1.
  c->SetPropInt(PROP_SERIAL_PORT, number - 1);
  c->SetPropInt(PROP_SERIAL_BAUD, s->baud[0]);
  c->SetPropInt(PROP_SERIAL_STOPBITS, s->stopBits[0]);
  c->SetPropInt(PROP_SERIAL_WORDLEN, s->dataBits[0]);
  c->SetPropInt(PROP_SERIAL_PARITY, s->parity[0]);
  c->SetPropInt(PROP_SERIAL_DTR, s->serialDTR[0]);
  c->SetPropInt(PROP_SERIAL_RTS, s->serialRTS[0]);
  c->SetPropInt(PROP_SERIAL_XONXOFF, s->serialXonXoff[0]);
  return c;
}

void TeAuxPort::Prepare() {
  if (m_client) return;
  TESession *s = c_.Session();
  m_passState = 0;
  if (!s) return;
  TESetPrintState(s, 10);  // both local print states off
  const int number = LeadingNumber(s->auxPort);
  if (number <= 0 || s->auxBaud == 0 || !c_.m_pConnMgr) return;
  m_client = std::make_unique<CTAsynchClient>(c_.m_pConnMgr.get(), OTASYNCH);
  m_client->SetPropInt(PROP_SERIAL_PORT, number - 1);
  m_client->SetPropInt(PROP_SERIAL_BAUD, s->auxBaud);
  m_client->SetPropInt(PROP_SERIAL_STOPBITS, s->stopBits[1]);
  m_client->SetPropInt(PROP_SERIAL_WORDLEN, s->auxDataBits);
  m_client->SetPropInt(PROP_SERIAL_PARITY, s->parity[1]);
  m_client->SetPropInt(PROP_SERIAL_DTR, s->serialDTR[1]);
  m_client->SetPropInt(PROP_SERIAL_RTS, s->serialRTS[1]);
  m_client->SetPropInt(PROP_SERIAL_XONXOFF, s->serialXonXoff[1]);
  TraceLog(0x800, "%s AUX_CONN_1\n", "CTecontrolCtrl::Connect");
}

int TeAuxPort::Attach() {
  if (!m_client) return 0;
  m_client->SetPropInt(PROP_OWNER_WINDOW, static_cast<int>(reinterpret_cast<intptr_t>(c_.hwnd())));
  const int r = m_client->Attach();
  TraceLog(0x800, "%s AUX_CONN_2\n", "CTecontrolCtrl::Connect");
  return r;
}

void TeAuxPort::Drop() {
  m_client.reset();
  m_passState = 0;
}

bool TeAuxPort::Exists() const { return m_client != nullptr; }

const plat::ipc::Event *TeAuxPort::ReadEvent() const { return m_client ? m_client->GetReadEvent() : nullptr; }

void TeAuxPort::ReadAux() {
  if (!m_client) return;
  if (m_buffer.empty()) m_buffer.resize(kAuxBuffer);
  for (int pass = 0; pass < kAuxReadsPerPass && m_client; ++pass) {
    int got = 0;
    const int r = m_client->Read(m_buffer.data(), static_cast<int>(m_buffer.size()), &got);
    if (r > 0) {
      // Aux_Recv may end the main connection (a failed send), which drops this client.
      for (int i = 0; i < r && m_client; ++i) Aux_Recv(m_buffer[static_cast<size_t>(i)]);
    } else if (r == -2 || r == -3) {
      continue;  // a connected or binary-mode notice of the port; data may follow
    } else {
      break;  // nothing waiting, the port was closed, or the pump is gone
    }
  }
}

void TeAuxPort::Aux_Send(int byte) {
  TESession *s = c_.Session();
  if (!m_client || !s || !(s->localPrintState & 4)) return;
  TraceLog(0x800, "%s HOST->AUX %02x\n", "CTecontrolCtrl::Aux_Send", byte & 0xFF);
  const BYTE b = static_cast<BYTE>(byte);
  int written = 0;
  m_client->Write(&b, 1, &written);
}

void TeAuxPort::Aux_Recv(int byte) {
  TraceLog(0x800, "%s AUX->Q: %02x\n", "CTecontrolCtrl::Aux_Recv", byte & 0xFF);
  TESession *s = c_.Session();
  if (!m_client || !s || !(s->localPrintState & 1)) return;
  const char b = static_cast<char>(byte);
  c_.SendData(&b, 1);
  TraceLog(0x800, "%s Q->HOST: %02x\n", "CTecontrolCtrl::Aux_Recv", byte & 0xFF);
}

bool TeAuxPort::WyseTerminators(const TESession *s) const {
  return s->emulation == kWyse60 || s->emulation == kWyse60_25 || s->emulation == kWyse50;
}

void TeAuxPort::SendHeld(std::string_view held, int byte) {
  for (char h : held) Aux_Send(static_cast<unsigned char>(h));
  Aux_Send(byte);
}

bool TeAuxPort::PassThrough(int byte) {
  TESession *s = c_.Session();
  if (!s || !(s->localPrintState & 4)) {
    m_passState = 0;
    return false;
  }
  byte &= 0xFF;
  const bool wyse = WyseTerminators(s);
  const int state = m_passState >= 0 && m_passState < kPassStates ? m_passState : 0;
  const PassRow *row = nullptr;
  for (const PassRow &r : kPassRows)
    if (r.state == state && r.byte == byte && (!r.wyseOnly || wyse)) {
      row = &r;
      break;
    }
  m_passState = row ? row->next : 0;
  if (!row) {
    // Not a terminator: the held bytes go to the port in their order, then this one.
    SendHeld(kPassHeld[state], byte);
  } else if (row->action == PassAction::EndPassThrough) {
    TESetPrintState(s, 8);
  } else if (row->action == PassAction::EndAuxInput) {
    TESetPrintState(s, 2);
  }
  return true;
}
