// Properties of the character-terminal control: where each keeps its value and what a change does;
// and the control's code pages, font slots and key maps (tecodepages.cpp).
#pragma once

#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;
class CTConnectionClient;
struct TESession;

class TeProperties {
 public:
  explicit TeProperties(CTecontrolCtrl &c);
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // Sets connection property `prop` to the TerminalType text, or to `name` when that is empty.
  void SetTerminalTypeProp(int prop, const std::string &name);
  // 1 while the serial properties address the auxiliary port group.
  int auxSelected = 0;
  // SSH port forwards set through SetPropString/SetPropInt; Connect sends them for SSH. An
  // entry is in use when all four fields are set.
  struct SshForward {
    int localPort = 0;
    std::string host;
    int remotePort = 0;
    int type = 0;
    bool used() const { return localPort && remotePort && type && !host.empty(); }
  };
  SshForward forwards[30];
  void SetPropString(int prop, const std::string &value);
  void SetPropInt(int prop, int value);

  // ---- session setters (each reports its refusal through the error output) ----
  // The capture request: 0 none, 1/2/10 file (10 also starts), 3 spool, 4 printer manager,
  // 5 terminal, 7 on, 8 hold, 9 off. A non-empty name becomes the capture name (and the file or
  // spool name for the requests that take one). 0, or error 2069 for any other request.
  int SlCapture(int request, const std::string &name);
  int SlPages(int pages);
  int SlCursor(int type);
  int SlCharset(int set);

  // ---- emulation and serial settings ----
  // The emulation number of an Emulation index, 0 for an index without one.
  static int EmulationForIndex(int index);
  // 9 -> 9600, 19 -> 19200, 38 -> 38400, other 0..49 times 100, all else as given.
  static int NormaliseBaud(int value);
  // Baud, parity, data bits and stop bits as comma-separated text, into the main group.
  void SetCommSettings(const std::string &text);
  void SetBaud(int value);
  int GetBaud();

  // ---- code pages, fonts and key maps ----
  // The table file of a code-page method: the name as given, or codepage.dat in the module folder.
  std::string TableFile(const std::string &file) const;
  int SetEmOutCP(const std::string &file, const std::string &cp);
  int SetEmOutCPReset(const std::string &file, const std::string &cp);
  int SetEmInCP(const std::string &file, const std::string &cp);
  int SetEmInCPReset(const std::string &file, const std::string &cp);
  int SetKbdCP(const std::string &file, const std::string &cp);
  int SetVidCP(const std::string &file, const std::string &cp);
  int SetAltCP(const std::string &file, const std::string &cp, int alt);
  int SetDECSGCP(const std::string &file, const std::string &cp);
  int SetDECMNCP(const std::string &file, const std::string &cp);
  int SetVT100SGCP(const std::string &file, const std::string &cp);
  void Xlat(int type, int source, int dest);
  int AddFont(const std::string &face, const std::string &cpFile, const std::string &codePage, int number);
  int DeleteFont(int slot);
  std::string GetFont(int slot);
  int SetFontCP(int slot, const std::string &file, const std::string &name);
  int LoadKeyboard(const std::string &file, const std::string &scheme);
  std::string GetKey(int entry);
  void SetKey(int keyId, int type, const std::string &text);
  void AddKeyMapping(const std::string &text);

 private:
  HRESULT storedChanged(DISPID id);
  HRESULT getSet(DISPID id, bool put, plat::ctl::Variant *arg, plat::ctl::Variant &result);
  HRESULT method(DISPID id, std::span<plat::ctl::Variant> args, plat::ctl::Variant &result);
  // The serial port group the properties address now: the main or the auxiliary one.
  struct PortGroup {
    int *baud, *dataBits, *stopBits, *parity, *dtr, *rts, *xon;
    CTConnectionClient *client;
    bool main;
  };
  PortGroup group(bool forceMain = false);
  void setWordLength(PortGroup g, int value);
  void setStopBits(PortGroup g, int value);
  void setBaud(PortGroup g, int value);
  void onCaptureOn();
  void onCaptureTypeOrDevice(bool device);
  void onCaptureMode();
  void fitToWindow();
  void redraw();
  void modified();
  bool inlineTable(const std::string &file, const std::string &cp) const;

  CTecontrolCtrl &c_;
  int viewLogin_ = 0;
  int noSession_[7] = {};
  std::u16string proxyScheme_;
  // Section names last loaded for host output, host input, keyboard and display, and the key-map
  // scheme last loaded.
  std::string emOutName_, emInName_, kbdName_, vidName_, schemeName_;
};
