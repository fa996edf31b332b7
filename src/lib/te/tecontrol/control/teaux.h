// The auxiliary serial port: pass-through printing to it and its input to the host; and the
// main serial connection (ConnectionType 2), which reads the same kind of settings.
//
// Where the settings live (the serial properties write them, ComPort -1 / -2 choosing the
// group): the main group is the control's port text m_comPort and the session's baud[0],
// dataBits[0], stopBits[0], parity[0], serialDTR[0], serialRTS[0], serialXonXoff[0]; the aux
// group is the session's auxPort (port number as text), auxBaud, auxDataBits, stopBits[1],
// parity[1], serialDTR[1], serialRTS[1], serialXonXoff[1].
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"
#include "te/tecontrol/control/connclient.h"

class CTecontrolCtrl;
struct TESession;

class TeAuxPort {
 public:
  explicit TeAuxPort(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // The main serial client for ConnectionType 2, or null when the settings are incomplete.
  std::unique_ptr<CTConnectionClient> MakeMainSerialClient();
  // Connect steps: the aux client before the main client is made, its attach after.
  // Prepare clears both local print states and the terminator scan, then makes the aux client
  // when the aux port number and rate are set; it does nothing while an aux client exists.
  void Prepare();
  // 0 without an aux client, else the result of its attach.
  int Attach();
  void Drop();
  bool Exists() const;
  const plat::ipc::Event *ReadEvent() const;
  // The data road: reads the aux client and sends on what arrives.
  void ReadAux();
  // True when the byte went to the aux port (pass-through printing), not to the screen.
  bool PassThrough(int byte);

  // One host byte to the aux port (only while pass-through printing is on).
  void Aux_Send(int byte);
  // One aux-port byte towards the host (only while print-state bit 0 is set).
  void Aux_Recv(int byte);
  // The terminator scan's state: 0 ground, 1 ESC, 2 ESC d, 3 ESC [, 4 ESC [ 4, 5 ESC [ 6.
  int PassState() const { return m_passState; }
  // What a byte that took no pass-through path leaves behind (PassThrough while printing is off).
  void ResetPassState() { m_passState = 0; }
  CTAsynchClient *Client() const { return m_client.get(); }

  // The leading decimal number of a port text ("3" -> 3, "12,x" -> 12); 0 when there is none
  // or it does not fit an int.
  static int LeadingNumber(std::string_view text);

 private:
  // Emulations whose terminators include DC4 and ESC d SP / ESC d $ (WYSE60, WYSE60-25, WYSE50).
  bool WyseTerminators(const TESession *s) const;
  void SendHeld(std::string_view held, int byte);

  CTecontrolCtrl &c_;
  std::unique_ptr<CTAsynchClient> m_client;
  int m_passState = 0;
  std::vector<BYTE> m_buffer;
};
