// The base of every hosted control: its reference count, its window, the property store of the
// automation layer, dispatch through the control's member table, its event sinks and its
// container. A control lives on the thread that creates its window; every call comes there.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ui/window.h"

// The identity of the event-connection interface of a control.
extern const IID IID_IConnectionPoint;

namespace plat::ctl {

// What a host program gives the controls it holds.
class IControlContainer {
 public:
  virtual ~IControlContainer() = default;
  // The window that the control's window is made a child of (may be null: a top-level window).
  virtual HWND containerWindow() = 0;
  // The control's persistent state changed.
  virtual void controlModified() {}
  // The place the container gives the control's window, in the container window's
  // coordinates; false when the container does not place its controls.
  virtual bool controlPosition(RECT *where) {
    (void)where;
    return false;
  }
  // The container's ambient user mode: false while it is in design mode (its user arranges the
  // controls), when controls that are invisible at run time show a placeholder.
  virtual bool userMode() { return true; }
};

// Event sinks are connected through this interface (QueryInterface IID_IConnectionPoint).
struct IConnectionPoint : IUnknown {
  virtual HRESULT Advise(IDispatch *sink, DWORD *cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class Control : public IDispatch, public IConnectionPoint, public WindowHandler {
 public:
  Control(const DispatchTable &members, const DispatchTable &events);
  Control(const Control &) = delete;
  Control &operator=(const Control &) = delete;

  // IUnknown (shared by both interfaces)
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override;
  // IConnectionPoint
  HRESULT Advise(IDispatch *sink, DWORD *cookie) override { return sinks_.advise(sink, cookie); }
  HRESULT Unadvise(DWORD cookie) override { return sinks_.unadvise(cookie); }

  // Sets the container; the control keeps a plain pointer (the container outlives it).
  void setContainer(IControlContainer *c) {
    container_ = c;
    onContainerSet();
  }
  IControlContainer *container() const { return container_; }

  // Creates the control's window as a child of the container's window; false on failure.
  bool createControlWindow(int x, int y, int cx, int cy);
  // Destroys the window (WM_DESTROY reaches the control first).
  void destroyControlWindow();
  HWND hwnd() const { return hwnd_; }

  // Property store of the automation layer, by member id.
  const Variant &storedValue(DISPID id) const;
  void storeValue(DISPID id, Variant v);

  void setModified(bool on = true);
  bool isModified() const { return modified_; }

  // Fires an event to every connected sink; the arguments are checked against the event table
  // (count and kind, converted where needed). The number of sinks reached, -1 for an unknown
  // event or unfit arguments.
  int fireEvent(DISPID id, std::span<Variant> args = {});

  const DispatchTable &memberTable() const { return members_; }
  const DispatchTable &eventTable() const { return events_; }

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  virtual ~Control();
  // A member called with arguments already converted to their declared kinds. For a stored
  // property this is the change announcement after the value was stored (flags PROPERTYPUT,
  // no arguments); stored properties are read from the store without a call. Put the result
  // into `result` (converted to the declared kind afterwards).
  virtual HRESULT invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) = 0;
  // The window's messages; the default is DefWindowProc.
  virtual LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // Called when a container was set (null included).
  virtual void onContainerSet() {}
  // Forgets every stored property value (each reads as empty again).
  void clearStoredValues() { store_.clear(); }

 private:
  HRESULT invokeGuarded(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result);
  com::RefCount ref_;
  const DispatchTable &members_;
  const DispatchTable &events_;
  std::map<DISPID, Variant> store_;
  EventSinks sinks_;
  IControlContainer *container_ = nullptr;
  HWND hwnd_ = nullptr;
  bool modified_ = false;
};

// Names a class by a programmatic identifier: writes "<progId>\CLSID" in the class registry.
bool registerProgId(const std::string &progId, REFCLSID clsid);
// A key that is already gone counts as removed.
bool removeRegistryTree(const std::string &key);

// A dispatch interface described by a type library, with its name.
struct TypeLibInterface {
  const IID *iid;
  const char *name;
};

// Registers version 1.0 of a type library: "TypeLib\<libid>\1.0" named `name` with the
// library file `path` ("0\linux"), FLAGS "0", HELPDIR (the file's folder) when `helpDir`,
// and each interface under "Interface\<iid>" pointing back at the library.
bool registerTypeLib(REFGUID libid, const std::string &name, const std::string &path, bool helpDir,
                     std::span<const TypeLibInterface> interfaces);

// What a server library writes for one of its classes.
struct ClassRegistration {
  const CLSID *clsid;
  std::string progId;
  std::string name;
  std::string path;
  // The class's type library (TypeLib, Version "1.0"), or none.
  const GUID *typeLib = nullptr;
  // MiscStatus "0" with MiscStatus\1 these bits, or none.
  std::optional<unsigned> miscStatus = std::nullopt;
  bool insertable = false;
  bool control = false;
};

// Writes "CLSID\<clsid>" (named, InprocServer32 with the apartment model, ProgID and what
// `r` asks for) and the programmatic identifier (named, with its CLSID).
bool registerClass(const ClassRegistration &r);

// The class of a programmatic identifier, or of a class identifier in text form ("{...}").
std::optional<CLSID> classFromName(const std::string &progIdOrClsid);
// Creates a control by programmatic identifier or class identifier text through the component
// model. REGDB_E_CLASSNOTREG when the name is unknown.
HRESULT createControl(const std::string &progIdOrClsid, REFIID riid, void **ppv);

}  // namespace plat::ctl
