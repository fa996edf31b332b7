// The agent's component classes as a script reaches them: created by class id from the
// registered library, called late-bound by member name, with DataIsWaiting fired on the
// creating thread's message loop and failures shown in the agent's error box.
#include <gtest/gtest.h>

#include "exe/lpd/agentcom.h"
#include "exe/lpd/listener.h"
#include "lpd_client.h"
#include "lpd_fixture.h"
#include "platform/com/com.h"
#include "platform/ctl/control.h"
#include "platform/ctl/dispatch.h"
#include "platform/dynlib.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/window.h"
#include "platform/utf.h"
#include "support/wait.h"

namespace {

using plat::com::ComPtr;
using plat::ctl::Variant;

// Calls a member by name: a method or property read with the arguments, or a property write.
Variant call(IDispatch *d, const char *name, std::vector<Variant> args = {}, bool write = false) {
  // An unknown member name is reported by the expectation but does not end the helper, which goes
  // on to Invoke.
  DISPID id = DISPID_UNKNOWN;
  std::u16string wide = plat::utf8ToUtf16(name);
  EXPECT_EQ(d->GetIDsOfNames(wide.c_str(), &id), S_OK) << name;
  std::vector<VARIANT> raw;
  // These are plain copies of the structures; the texts and objects in them still belong to
  // `args`, so `raw` must not be cleared. Invoke takes arguments last first, which makes no
  // difference for the single arguments used here.
  for (Variant &a : args) raw.push_back(*a.get());
  // A property write must pass its new value as an argument named DISPID_PROPERTYPUT.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size()), write ? &putId : nullptr, write ? 1u : 0u};
  Variant result;
  // Reads ask for method and property get together, as a script does when it cannot tell which of
  // them the name is.
  HRESULT hr = d->Invoke(id, write ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET, &p, result.get());
  EXPECT_EQ(hr, S_OK) << name;
  return result;
}

// Loads the agent library, registers it and creates the agent by class id for each test. Message
// boxes are answered by the fixture and collected in boxes_ as "caption|text".
class AgentClasses : public lpdtest::LpdFixture {
 protected:
  void SetUp() override {
    LpdFixture::SetUp();
    std::string error;
    // Static, so the library is loaded once and stays in the process across the tests, while
    // registration is repeated because each test has a fresh machine registry.
    static plat::Library lib = plat::loadLibraryFrom(ZEL_BIN_DIR, "ZelLPDAgent", &error);
    ASSERT_TRUE(lib) << error;
    auto reg = lib.function<DllRegisterServerFn>("DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    ASSERT_EQ(CoCreateInstance(lpd::CLSID_LPDAgent, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, agent_.putVoid()), S_OK);
    plat::setMessageBoxAnswerer([this](const plat::MessageBoxRequest &r) {
      boxes_.push_back(r.caption + "|" + r.text);
      return 1;
    });
  }
  void TearDown() override {
    // The agent is released while the answerer is still in place. The answerer is then taken out
    // because it holds `this`, which ends with the test.
    agent_.reset();
    plat::setMessageBoxAnswerer(nullptr);
    LpdFixture::TearDown();
  }
  ComPtr<IDispatch> agent_;
  std::vector<std::string> boxes_;
};

TEST_F(AgentClasses, PrintersByNameWithRegistryDefaults) {
  Variant p = call(agent_.get(), "AddPrinter", {Variant::fromText("NewPrinter1")});
  IDispatch *printer = p.asDispatch();
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(call(printer, "Name").asText(), "NewPrinter1");
  EXPECT_EQ(call(printer, "FontName").asText(), "Times New Roman");
  EXPECT_TRUE(call(printer, "UseTempDir").asBool());
  // The put takes a short and the read gives a long. As with the agent's C++ object, a stored 3
  // reads back as 4.
  call(printer, "PagesPerPhysicalPage", {Variant::fromShort(3)}, true);
  EXPECT_EQ(call(printer, "PagesPerPhysicalPage").asLong(), 4);
  call(printer, "MinFree", {Variant::fromLong(100000)}, true);
  EXPECT_EQ(call(printer, "MinFree").asLong(), 100000);
  call(printer, "Enable", {Variant::fromBool(true)}, true);
  EXPECT_EQ(call(agent_.get(), "Count").asLong(), 1);
  // A second object for the same key. It sees the Enable written through the first one because
  // both work on the registry.
  Variant again = call(agent_.get(), "Item", {Variant::fromText("newprinter1")});
  ASSERT_NE(again.asDispatch(), nullptr);
  EXPECT_EQ(call(again.asDispatch(), "Name").asText(), "NewPrinter1");
  EXPECT_TRUE(call(again.asDispatch(), "Enable").asBool());
  // A missing printer is a successful call with a null object, since `call` itself expects S_OK.
  EXPECT_EQ(call(agent_.get(), "Item", {Variant::fromText("nosuch")}).asDispatch(), nullptr);
  call(agent_.get(), "AddPrinter", {Variant::fromText("Second")});
  Variant all = call(agent_.get(), "_NewEnum");
  // The enumerator comes back as a plain IUnknown and has to be asked for IEnumVARIANT.
  ASSERT_EQ(all.type(), VT_UNKNOWN);
  ComPtr<IEnumVARIANT> e;
  ASSERT_EQ(all.get()->punkVal->QueryInterface(IID_IEnumVARIANT, e.putVoid()), S_OK);
  std::vector<std::string> names;
  VARIANT item;
  ULONG got = 0;
  // Next hands over one item at a time and ends with a result other than S_OK. Each item holds a
  // reference that VariantClear gives back, so its object must not be used after that.
  while (e->Next(1, &item, &got) == S_OK && got == 1) {
    names.push_back(call(item.pdispVal, "Name").asText());
    VariantClear(&item);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"NewPrinter1", "Second"}));
  call(agent_.get(), "Remove", {Variant::fromText("second")});
  call(agent_.get(), "Remove", {Variant::fromText("NEWPRINTER1")});
  EXPECT_EQ(call(agent_.get(), "Count").asLong(), 0);
  EXPECT_TRUE(call(agent_.get(), "HasRegAccess").asBool());
}

TEST_F(AgentClasses, EventsFireOnTheCreatingThreadsLoop) {
  int port = lpdtest::freeTestPort();
  setServiceValue("Port", static_cast<DWORD>(port));
  setServiceText("ListenAddress", "127.0.0.1");
  addQueue("lp", lpd::kEnable);
  lpd::CLPDListener listener;
  listener.StartListening();
  ASSERT_TRUE(listener.listening());

  static const plat::ctl::DispMember events[] = {
      {1, "DataIsWaiting", plat::ctl::MemberKind::Event, VT_EMPTY, plat::ctl::PropForm::None, {}}};
  static const plat::ctl::DispatchTable table{events};
  struct Seen {
    std::vector<std::string> lines;
    std::thread::id thread;
  } seen;
  // The sink starts with the reference held here and Advise takes its own. Unadvise and Release at
  // the end give back both.
  auto *sink = new plat::ctl::EventSink(
      table,
      [](void *ctx, const plat::ctl::DispMember &, std::span<const VARIANT> args) {
        auto *s = static_cast<Seen *>(ctx);
        Variant code, printer;
        // The arguments belong to the caller, so they are copied before the wrappers, which clear
        // what they hold, take them.
        VariantCopy(code.get(), &args[0]);
        VariantCopy(printer.get(), &args[1]);
        s->lines.push_back(std::to_string(code.asLong()) + " " + printer.asText());
        s->thread = std::this_thread::get_id();
      },
      &seen);
  auto cp = agent_.as<plat::ctl::IConnectionPoint>(IID_IConnectionPoint);
  ASSERT_TRUE(cp);
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(sink, &cookie), S_OK);
  // Connecting comes after Advise, so that the first event already finds the sink.
  call(agent_.get(), "Connect");
  EXPECT_TRUE(call(agent_.get(), "IsConnected").asBool());
  // The service tells of the monitor's own request once it has taken the connection as its
  // monitor; a job asked for before that would reach no monitor, and one asked for at the same
  // time could be told first (the two requests are served by threads of their own).
  auto waitLines = [&](size_t n) {
    return zeltest::waitUntil([&] {
      // Runs this thread's message loop, which delivers the events; a plain sleep would leave
      // `lines` empty until the time ran out.
      plat::waitForWork(10);
      return seen.lines.size() >= n;
    }, 30000);
  };
  ASSERT_TRUE(waitLines(1));
  EXPECT_EQ(seen.lines[0], "2 monitor");
  lpdtest::ask(port, "\x03lp\n");
  // The lines are never cleared: one from the monitor and two from this request make three.
  ASSERT_TRUE(waitLines(3));
  EXPECT_EQ(seen.lines[1], "1 lp");
  EXPECT_EQ(seen.lines[2], "2 lp");
  // Delivery on the creating thread is also why `seen` needs no lock.
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  // The sink holds a pointer to `seen` on this stack, so it is disconnected before the test
  // returns.
  cp->Unadvise(cookie);
  sink->Release();
  EXPECT_TRUE(boxes_.empty());
}

// The script sees S_OK even when the connection fails, as `call` checks; the failure shows only in
// the box and in IsConnected.
TEST_F(AgentClasses, FailuresShowTheErrorBoxAndSucceed) {
  setServiceValue("Port", static_cast<DWORD>(lpdtest::freeTestPort()));  // nothing listens there
  call(agent_.get(), "Connect");
  EXPECT_FALSE(call(agent_.get(), "IsConnected").asBool());
  // Exactly one box: asking IsConnected afterwards raises none.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Norvane LPD Error|Unable to connect to ZelLPD Service.\n\nPlease click here to check for more "
                       "information from our knowledgebase.");
}

}  // namespace
