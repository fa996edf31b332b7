/*
 * Implements the scripting object tree: the root object, its session collection, single sessions,
 * their screens and text areas, and the class factories that let clients create the two root
 * classes. Work on sessions goes out as script calls through the host, while screens and areas
 * call the hosted control directly. Each child holds a reference on its parent, so keeping an area
 * alive keeps the chain up to the root alive. The session list is not cached: a Session carries a
 * copy of one record, and the collection asks the host each time.
 */
#include "exe/JVQRun/automation/objects.h"

#include <cstdio>

#include "util/trace.h"

namespace bv::automation {

using plat::ctl::DispParam;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;

const CLSID CLSID_Brelvon = {0x9ACC7108, 0x9C10, 0x4A49, {0xA5, 0x06, 0x07, 0x20, 0xE0, 0xAA, 0xCE, 0x32}};
const IID IID_IBrelvon = {0xE1CAC1E5, 0x7189, 0x49DA, {0xB5, 0x89, 0x1D, 0x3E, 0x22, 0x9F, 0xBD, 0xB3}};
const IID DIID_IBrelvonEvents = {0xC83B1AE3, 0xE25C, 0x414F, {0x95, 0xF2, 0xEC, 0x51, 0x15, 0xA0, 0xB9, 0x0D}};
const GUID LIBID_Brelvon = {0x1173055A, 0x1904, 0x4E08, {0xB4, 0xE1, 0xF1, 0xD2, 0x26, 0xBA, 0x32, 0x3E}};
const IID IID_ISessions = {0x7B708CE2, 0x2ED5, 0x42ED, {0xAE, 0xCA, 0xDE, 0x44, 0x5D, 0x85, 0x46, 0x2D}};
const IID IID_ISession = {0x9D152D0A, 0x9E71, 0x44B3, {0xB5, 0x26, 0xA8, 0x61, 0xEB, 0x23, 0xBF, 0x77}};
const IID IID_IScreen = {0x716FD370, 0x3CDB, 0x451D, {0xA5, 0xE5, 0x00, 0x1B, 0xE9, 0xFD, 0x42, 0xA8}};
const IID IID_IArea = {0x6AA605B0, 0x9C52, 0x490F, {0x8F, 0xE5, 0x35, 0x2C, 0x43, 0x06, 0x64, 0x36}};

namespace {

constexpr VARTYPE VV = VT_VARIANT;

// ---- member tables -------------------------------------------------------------------------------

constexpr DispParam kNSession[] = {{"nSession", VT_I4}};
constexpr DispParam kKvzName[] = {{"kvzName", VT_BSTR}};
constexpr DispParam kFilePath[] = {{"filepath", VT_BSTR}};
// The ids are the case labels of Brelvon::member, so the table and the switch have to change
// together. An id that has no case answers DISP_E_MEMBERNOTFOUND.
const DispMember kBrelvon[] = {
    {1, "Show", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {2, "Control", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {3, "CloseSession", MemberKind::Method, VT_EMPTY, PropForm::None, kNSession},
    {4, "Hide", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {5, "Quit", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {6, "OpenSession", MemberKind::Method, VT_DISPATCH, PropForm::None, kKvzName},
    {7, "SwitchSession", MemberKind::Method, VT_DISPATCH, PropForm::None, kNSession},
    {8, "ActiveSession", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {9, "Sessions", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {10, "TimeoutValue", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {11, "Path", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {12, "FullName", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {13, "Application", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {14, "Parent", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {15, "ExecuteScriptFile", MemberKind::Method, VT_EMPTY, PropForm::None, kFilePath},
    {19, "ChooseConfigFile", MemberKind::Method, VT_BSTR, PropForm::None, {}},
};

// Kept as a variant so that Item can tell an index from a name by the kind of the value.
constexpr DispParam kItem[] = {{"v", VV}};
const DispMember kSessions[] = {
    {1, "Parent", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {2, "Application", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {3, "Count", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {4, "Item", MemberKind::Method, VT_DISPATCH, PropForm::None, kItem},
    {5, "CloseAll", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {6, "JumpNext", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {7, "Open", MemberKind::Method, VT_DISPATCH, PropForm::None, kKvzName},
};

constexpr DispParam kCloseEx[] = {{"nFlag", VT_I4}};
const DispMember kSession[] = {
    {1, "Screen", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {2, "Parent", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {3, "Application", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {4, "Visible", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {5, "Activate", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {6, "Name", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {7, "Close", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {8, "CloseEx", MemberKind::Method, VT_EMPTY, PropForm::None, kCloseEx},
};

constexpr DispParam kGetString[] = {{"Row", VT_I4}, {"Col", VT_I4}, {"length", VT_I4}, {"page", VV}};
constexpr DispParam kMoveTo[] = {{"Row", VT_I4}, {"Col", VT_I4}, {"page", VV}};
constexpr DispParam kSelect[] = {{"startRow", VT_I4}, {"startCol", VT_I4}, {"endRow", VT_I4},
                                 {"endCol", VT_I4},   {"page", VV},         {"selectMode", VV}};
constexpr DispParam kKeystring[] = {{"keystring", VT_BSTR}};
// Screen::member reads only text, Row, column, endRow and endCol, at positions 0, 1, 2, 8 and 9.
// The five in between are accepted and ignored, but they must stay in the table because they hold
// those positions.
constexpr DispParam kWaitForString[] = {{"text", VT_BSTR},  {"Row", VT_I4},     {"column", VT_I4},
                                        {"page_nu", VV},    {"idle_nu", VV},    {"timeout_nu", VV},
                                        {"options_nu", VV}, {"type_nu", VV},    {"endRow", VV},
                                        {"endCol", VV}};
constexpr DispParam kScreenWaitForCursor[] = {
    {"Row", VT_I4}, {"column", VT_I4}, {"endRow", VV}, {"endcolumn", VV}, {"bWaitForIr", VV}};
constexpr DispParam kSettle[] = {{"settleTime", VT_I4}};
// All three are variants because WaitForKeys goes by the kind of each value, not by its position.
constexpr DispParam kWaitForKeys[] = {{"timeout", VV}, {"keystring", VV}, {"bProcess", VV}};
constexpr DispParam kRowCol[] = {{"Row", VT_I4}, {"Col", VT_I4}};
constexpr DispParam kPutString[] = {{"text", VT_BSTR}, {"Row", VT_I4}, {"Col", VT_I4}};
const DispMember kScreen[] = {
    {1, "Parent", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {2, "Row", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {3, "Col", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {4, "Rows", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {5, "Cols", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {6, "Application", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {7, "GetString", MemberKind::Method, VT_BSTR, PropForm::None, kGetString},
    {8, "MoveTo", MemberKind::Method, VT_EMPTY, PropForm::None, kMoveTo},
    {9, "MoveRelative", MemberKind::Method, VT_EMPTY, PropForm::None, kMoveTo},
    {10, "Select", MemberKind::Method, VT_DISPATCH, PropForm::None, kSelect},
    {11, "SelectAll", MemberKind::Method, VT_DISPATCH, PropForm::None, {}},
    {12, "SendKeys", MemberKind::Method, VT_EMPTY, PropForm::None, kKeystring},
    {13, "WaitForString", MemberKind::Method, VT_EMPTY, PropForm::None, kWaitForString},
    {14, "WaitForCursor", MemberKind::Method, VT_EMPTY, PropForm::None, kScreenWaitForCursor},
    {15, "WaitHostQuiet", MemberKind::Method, VT_EMPTY, PropForm::None, kSettle},
    {16, "WaitForKeys", MemberKind::Method, VT_EMPTY, PropForm::None, kWaitForKeys},
    {17, "SetCursorPos", MemberKind::Method, VT_EMPTY, PropForm::None, kRowCol},
    {18, "PutString", MemberKind::Method, VT_EMPTY, PropForm::None, kPutString},
};

// Value has id 0, which is DISPID_VALUE in COM: a script that uses an area where a plain value is
// expected gets its text.
const DispMember kArea[] = {
    {0, "Value", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {1, "Parent", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {2, "Application", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {3, "Left", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {4, "Top", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {5, "Right", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {6, "Bottom", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
};

// The objects keep references to these tables, so the tables must outlive every object.
const DispatchTable kBrelvonTable(kBrelvon);
const DispatchTable kSessionsTable(kSessions);
const DispatchTable kSessionTable(kSession);
const DispatchTable kScreenTable(kScreen);
const DispatchTable kAreaTable(kArea);

// Invoke passes a property access as either get or put. When this is false for a property, the
// access is a put and args[0] holds the new value.
bool isGet(WORD flags) { return flags & DISPATCH_PROPERTYGET; }

// Without a host the text is dropped and the caller is not told.
void runSnippet(const std::string &text) {
  if (AutomationHost *h = Host()) h->runSnippet(text);
}

// Only integers are formatted in, never a caller's text. The longest result, CloseSessionID with
// two values of -2147483648, has 40 characters and fits the buffer.
std::string snippet(const char *format, int32_t a) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

std::string snippet(const char *format, int32_t a, int32_t b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

// SessionNew takes the name as a value: whatever the name holds, it is never source text.
void openByScript(const std::string &name) {
  if (AutomationHost *h = Host()) h->callScript("SessionNew", name);
}

// Stands in for an empty name in both Sessions.Open and the root's OpenSession.
const std::string kDefaultConnection = "default.kvz";

class Brelvon;
class Sessions;

// ---- Session ---------------------------------------------------------------------------------

class Session : public ComBase {
 public:
  // Holds its parent and keeps its own copy of the record, so Name and the id used by Activate and
  // Close stay as they were when the object was made.
  Session(ComBase *parent, const SessionRecord &record) : ComBase(kSessionTable, IID_ISession) {
    initializeParent(parent, true);
    // The session's control comes from its own record's window, not from the parent.
    m_pControl.reset();
    // The bare pointer has to go together with the driver. Otherwise it would still name the
    // parent's control when the record's window yields none.
    m_pControlDispatch = nullptr;
    if (record.window && Host())
      if (ControlRef c = Host()->controlOfWindow(record.window)) attachControl(std::move(c));
    m_info = record;
    TraceLog(kTraceObjects, "%s: %p\n", "Session::Session", static_cast<void *>(this));
  }
  // Works by session id, not by list position: id 7 runs "SwitchToSessionID(7);".
  void Activate() { runSnippet(snippet("SwitchToSessionID(%d);", m_info.id)); }
  void Close(int32_t flag) { runSnippet(snippet("CloseSessionID(%d,%d);", m_info.id, flag)); }

 protected:
  ~Session() override { TraceLog(kTraceObjects, "%s: %p\n", "Session::~Session", static_cast<void *>(this)); }
  HRESULT member(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) override;

 private:
  SessionRecord m_info;
};

// ---- Area ----------------------------------------------------------------------------------------

class Area : public ComBase {
 public:
  // The corners are inclusive, while the control wants left, top, width and height. Top 2, left 5,
  // bottom 4, right 14 is therefore read as 5, 2, 10, 3. The text is read once, here. If the
  // control fails, the exception leaves the constructor, the parent's reference is given back, and
  // the Invoke of the screen that asked reports the failure.
  Area(ComBase *screen, int32_t top, int32_t left, int32_t bottom, int32_t right)
      : ComBase(kAreaTable, IID_IArea), m_nLeft(left), m_nTop(top), m_nRight(right), m_nBottom(bottom) {
    // Has to come before the read, because it provides the driver on the screen's control.
    initializeParent(screen, true);
    if (m_pControl)
      m_strValue = m_pControl
                       ->call(ctlid::GetSelection, {Variant::fromLong(left), Variant::fromLong(top),
                                                    Variant::fromLong(right - left + 1),
                                                    Variant::fromLong(bottom - top + 1), Variant::fromLong(0)})
                       .asText();
  }

 protected:
  HRESULT member(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) override {
    auto coordinate = [&](int32_t &field) {
      if (isGet(flags))
        result = Variant::fromLong(field);
      else
        field = args[0].asLong();  // only stored: the text is not read again
      return S_OK;
    };
    switch (m.id) {
      case 0:
        // A put replaces only the stored text; nothing is written to the terminal.
        if (isGet(flags))
          result = Variant::fromText(m_strValue);
        else
          m_strValue = args[0].asText();
        return S_OK;
      case 1:
        if (isGet(flags)) result = Variant::fromDispatch(GetParent().get());
        return S_OK;
      case 2:
        if (isGet(flags)) result = Variant::fromDispatch(GetApplication().get());
        return S_OK;
      case 3: return coordinate(m_nLeft);
      case 4: return coordinate(m_nTop);
      case 5: return coordinate(m_nRight);
      case 6: return coordinate(m_nBottom);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  int32_t m_nLeft, m_nTop, m_nRight, m_nBottom;
  std::string m_strValue;
};

// ---- Screen ----------------------------------------------------------------------------------

class Screen : public ComBase {
 public:
  // Takes its control from the session at this moment, through a driver of its own.
  explicit Screen(ComBase *session) : ComBase(kScreenTable, IID_IScreen) {
    initializeParent(session, true);
    TraceLog(kTraceObjects, "%s: %p\n", "Screen::Screen", static_cast<void *>(this));
  }

 protected:
  ~Screen() override { TraceLog(kTraceObjects, "%s: %p\n", "Screen::~Screen", static_cast<void *>(this)); }

  // A screen without a control still answers S_OK: numbers read as -1, texts as empty, and moves,
  // keys and waits do nothing. A script has to look at the values to notice.
  HRESULT member(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) override {
    ControlDriver *c = m_pControl.get();
    const bool get = isGet(flags);
    auto number = [&](LONG v) {
      result = Variant::fromLong(v);
      return S_OK;
    };
    switch (m.id) {
      case 1:
        if (get) result = Variant::fromDispatch(GetParent().get());
        return S_OK;
      case 6:
        if (get) result = Variant::fromDispatch(GetApplication().get());
        return S_OK;
      case 2:  // Row
        if (get) return number(c ? c->callLong(ctlid::GetCaretRow) : -1);
        TraceLog(TRACE_INFO, "Screen::SetRow(%d)\n", static_cast<int>(args[0].asLong()));
        // The control can only set both coordinates together, so the column is read back first and
        // sent unchanged.
        if (c) moveCursor(*c, args[0].asLong(), c->callLong(ctlid::GetCaretCol));
        return S_OK;
      case 3:  // Col
        if (get) return number(c ? c->callLong(ctlid::GetCaretCol) : -1);
        TraceLog(TRACE_INFO, "Screen::SetCol(%d)\n", static_cast<int>(args[0].asLong()));
        if (c) moveCursor(*c, c->callLong(ctlid::GetCaretRow), args[0].asLong());
        return S_OK;
      case 4:
        // The size is a property of the control and is read with get(); the caret position is a
        // method and needs callLong().
        if (get) return number(c ? c->get(ctlid::NumLines).asLong() : -1);
        return S_OK;
      case 5:
        if (get) return number(c ? c->get(ctlid::NumColumns).asLong() : -1);
        return S_OK;
      case 7:  // GetString(Row, Col, length, page)
        // The script names the row first, but the control wants the column first, then row, width
        // and height. GetString(3, 10, 5) becomes 10, 3, 5, 1, 0. The page argument is not used.
        result = Variant::fromText(
            c ? c->call(ctlid::GetSelection, {Variant::fromLong(args[1].asLong()), Variant::fromLong(args[0].asLong()),
                                              Variant::fromLong(args[2].asLong()), Variant::fromLong(1),
                                              Variant::fromLong(0)})
                    .asText()
              : std::string());
        return S_OK;
      case 8:  // MoveTo
        if (c) moveCursor(*c, args[0].asLong(), args[1].asLong());
        return S_OK;
      case 9:  // MoveRelative
        // The offsets are added to the caret: from row 5, column 10, the pair -1, 3 leads to row
        // 4, column 13. The sum is not limited to the screen here.
        if (c)
          moveCursor(*c, c->callLong(ctlid::GetCaretRow) + args[0].asLong(),
                     c->callLong(ctlid::GetCaretCol) + args[1].asLong());
        return S_OK;
      case 10:  // Select
        // The four numbers are start row, start column, end row and end column, which is the order
        // of the Area constructor. The page and selectMode arguments are not used.
        result = ObjectResult(new Area(this, args[0].asLong(), args[1].asLong(), args[2].asLong(), args[3].asLong()));
        return S_OK;
      case 11: {  // SelectAll
        // A screen of 24 lines and 80 columns gives the area 1, 1, 24, 80. Without a control both
        // sizes are -1, but the area then has no control either and reads no text.
        LONG rows = c ? c->get(ctlid::NumLines).asLong() : -1;
        LONG cols = c ? c->get(ctlid::NumColumns).asLong() : -1;
        result = ObjectResult(new Area(this, 1, 1, rows, cols));
        return S_OK;
      }
      case 12:
        // The text goes to the control as given. The bracket notation is converted only in the
        // SendKeys of the host-access objects.
        if (c) c->call(ctlid::SendKey, {Variant::fromText(args[0].asText())});
        return S_OK;
      case 13: {  // WaitForString(text, Row, column, ... endRow, endCol)
        if (!c) return S_OK;
        LONG row = args[1].asLong(), col = args[2].asLong();
        // Left-out end values fall back to the start, so the text is then looked for at that one
        // position. The time-out is the shared one, not the timeout_nu argument. The control's
        // answer is dropped, so the script is not told how the wait ended.
        c->call(ctlid::WaitForString,
                {Variant::fromLong(TimeoutValue()), Variant::fromLong(row), Variant::fromLong(col),
                 Variant::fromText(args[0].asText()), Variant::fromLong(OptLong(args[8], row)),
                 Variant::fromLong(OptLong(args[9], col))});
        return S_OK;
      }
      case 14: {  // WaitForCursor(Row, column, endRow, endcolumn, bWaitForIr)
        if (!c) return S_OK;
        LONG row = args[0].asLong(), col = args[1].asLong();
        // Takes the shared time-out first, then the two corners. Without endRow and endcolumn the
        // area shrinks to the single start cell.
        c->call(ctlid::WaitForCursor,
                {Variant::fromLong(TimeoutValue()), Variant::fromLong(row), Variant::fromLong(col),
                 Variant::fromLong(OptLong(args[2], row)), Variant::fromLong(OptLong(args[3], col)),
                 Variant::fromBool(OptTruth(args[4]))});
        return S_OK;
      }
      case 15:
        if (c) c->call(ctlid::WaitHostQuiet, {Variant::fromLong(TimeoutValue()), Variant::fromLong(args[0].asLong())});
        return S_OK;
      case 16: {  // WaitForKeys: the three arguments are told apart by their kinds
        // The defaults are the shared time-out, no keys and true. The arguments may come in either
        // order, and of two with the same kind the later wins. A number counts only as VT_I4;
        // other kinds are passed over and leave the default.
        LONG timeout = TimeoutValue();
        std::string keys;
        bool process = true;
        for (size_t i = 0; i < 3; ++i) {
          const Variant &a = args[i];
          if (a.type() == VT_I4)
            timeout = a.get()->lVal;
          else if (a.type() == VT_BSTR)
            keys = a.asText();
          else if (a.type() == VT_BOOL)
            process = a.get()->boolVal != 0;
        }
        if (c)
          c->call(ctlid::WaitForKeys,
                  {Variant::fromLong(timeout), Variant::fromText(keys), Variant::fromBool(process)});
        return S_OK;
      }
      case 17:  // SetCursorPos(Row, Col)
        if (c) moveCursor(*c, args[0].asLong(), args[1].asLong());
        return S_OK;
      case 18:  // PutString(text, Row, Col)
        if (c)
          c->call(ctlid::SendString,
                  {Variant::fromLong(args[1].asLong()), Variant::fromLong(args[2].asLong()),
                   Variant::fromText(args[0].asText())});
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Every cursor move names (row, column); the control kind settles the order it takes them in.
  static void moveCursor(ControlDriver &c, LONG row, LONG col) {
    // Row 3, column 10 goes out as 10, 3 to the IBM host control and as 3, 10 otherwise. New
    // cursor code should come through here rather than call SetCursorPos itself.
    if (c.kind() == ControlKind::IbmHost)
      c.call(ctlid::SetCursorPos, {Variant::fromLong(col), Variant::fromLong(row)});
    else
      c.call(ctlid::SetCursorPos, {Variant::fromLong(row), Variant::fromLong(col)});
  }
};

// Defined down here because the first case creates a Screen, and that class has to be complete by
// then.
HRESULT Session::member(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool get = isGet(flags);
  switch (m.id) {
    case 1:
      // Each read makes a new screen, which holds this session.
      if (get) result = ObjectResult(new Screen(this));
      return S_OK;
    case 2:
      if (get) result = Variant::fromDispatch(GetParent().get());
      return S_OK;
    case 3:
      if (get) result = Variant::fromDispatch(GetApplication().get());
      return S_OK;
    case 4:
      // A constant: the state of the window is not asked for, and a put is ignored.
      if (get) result = Variant::fromBool(true);
      return S_OK;
    case 5: Activate(); return S_OK;
    case 6:
      if (get) result = Variant::fromText(m_info.GetDisplayName());
      return S_OK;
    // Close is CloseEx with the flag 0; session 7 runs "CloseSessionID(7,0);".
    case 7: Close(0); return S_OK;
    case 8: Close(args[0].asLong()); return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// ---- Sessions --------------------------------------------------------------------------------

class Sessions : public ComBase {
 public:
  explicit Sessions(ComBase *app) : ComBase(kSessionsTable, IID_ISessions) {
    initializeParent(app, true);
    TraceLog(kTraceObjects, "%s: %p\n", "Sessions::Sessions", static_cast<void *>(this));
  }

  void CloseAll() {
    // Each pass closes the first session and relies on the script removing it from the list;
    // a pass that removes nothing ends the loop (a script that refuses to close would make it
    // run for ever otherwise).
    for (size_t count = SessionCount(); count != 0;) {
      // adopt takes over the first reference without adding one, so the reset below destroys this
      // short-lived object, and its reference on the control goes with it before the list is
      // counted again.
      ComPtr<Session> s = ComPtr<Session>::adopt(new Session(this, SessionAt(0)));
      s->Close(0);
      s.reset();
      size_t after = SessionCount();
      // Three sessions should count down 3, 2, 1, 0. If the second pass still finds 2, the loop
      // ends with 2 left.
      if (after >= count) {
        TraceLog(TRACE_FAIL, "%s: a pass closed no session; %d left\n", "Sessions::CloseAll", static_cast<int>(after));
        break;
      }
      count = after;
    }
  }

  // Goes round at the end: with ids 4, 7, 9 and 9 current, no next one is found and 4 is
  // activated. The first session is also taken when the current one is not in the list.
  void JumpNext() {
    // With one session there is nowhere else to go, and with none SessionAt(0) would give an empty
    // record.
    if (SessionCount() < 2) return;
    SessionRecord cur = FindCurrentSession();
    SessionRecord next = FindNextSession(cur.id);
    if (!next.IsValid()) next = SessionAt(0);
    ComPtr<Session> s = ComPtr<Session>::adopt(new Session(this, next));
    s->Activate();
  }

 protected:
  ~Sessions() override { TraceLog(kTraceObjects, "%s: %p\n", "Sessions::~Sessions", static_cast<void *>(this)); }

  HRESULT member(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) override {
    const bool get = isGet(flags);
    switch (m.id) {
      case 1:
        if (get) result = Variant::fromDispatch(GetParent().get());
        return S_OK;
      case 2:
        if (get) result = Variant::fromDispatch(GetApplication().get());
        return S_OK;
      case 3:
        if (get) result = Variant::fromLong(static_cast<LONG>(SessionCount()));
        return S_OK;
      case 4: {  // Item
        const Variant &v = args[0];
        SessionRecord r;
        // Numbers count from zero. Text is matched against the display name. Other kinds, an
        // omitted or floating-point value among them, leave the record empty, and the script gets
        // an empty object instead of an error.
        switch (v.type()) {
          case VT_I2: r = SessionAt(v.get()->iVal); break;
          case VT_I4: r = SessionAt(v.get()->lVal); break;
          case VT_I8: r = SessionAt(static_cast<int32_t>(v.get()->llVal)); break;
          case VT_BSTR: r = FindSessionByName(v.asText()); break;
          default: break;
        }
        result = r.IsValid() ? ObjectResult(new Session(this, r)) : EmptyObject();
        return S_OK;
      }
      case 5: CloseAll(); return S_OK;
      case 6: JumpNext(); return S_OK;
      case 7: {  // Open
        std::string name = args[0].asText();
        if (name.empty()) name = kDefaultConnection;
        // A session that already has this name is returned as it is: it is neither opened twice
        // nor activated.
        SessionRecord found = FindSessionByName(name);
        if (found.IsValid()) {
          result = ObjectResult(new Session(this, found));
          return S_OK;
        }
        openByScript(name);
        // The new session is not looked up by name: the result wraps whichever session is current
        // once the script has returned. This relies on SessionNew making its session the current
        // one before it comes back.
        result = ObjectResult(new Session(this, FindCurrentSession()));
        return S_OK;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

// ---- Brelvon ---------------------------------------------------------------------------------

class Brelvon : public ComBase, public plat::ctl::IConnectionPoint {
 public:
  // The root of the tree: it has no parent, so GetApplication on a descendant ends here. The lock
  // taken on the host is given back in the destructor, so each root object accounts for exactly
  // one lock.
  Brelvon() : ComBase(kBrelvonTable, IID_IBrelvon) {
    initializeParent(nullptr, false);
    TraceLog(kTraceObjects, "%s: %p\n", "Brelvon::Brelvon", static_cast<void *>(this));
    if (AutomationHost *h = Host()) h->lockServer(true);
  }

  // IUnknown of the connection point: the object's own.
  HRESULT QueryInterface(REFIID riid, void **ppv) override { return ComBase::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return ComBase::AddRef(); }
  ULONG Release() override { return ComBase::Release(); }
  // The event interface is offered; the object never raises its one event.
  HRESULT Advise(IDispatch *sink, DWORD *cookie) override { return m_xBrelvonEvents.advise(sink, cookie); }
  HRESULT Unadvise(DWORD cookie) override { return m_xBrelvonEvents.unadvise(cookie); }

 protected:
  // Runs at the last release, which may come long after Quit: a Sessions object, or a Session or
  // Screen below it, still holds the root. The lock is given back before the process is ended. The
  // host is asked again at this point, as it may have changed since the construction.
  ~Brelvon() override {
    TraceLog(kTraceObjects, "%s: %p\n", "Brelvon::~Brelvon", static_cast<void *>(this));
    AutomationHost *h = Host();
    if (h) h->lockServer(false);
    if (m_bQuitRequested && h && h->hasApplication()) h->endProcess();
  }

  // The cast matters: the connection point is a second base class with its own address inside the
  // object, and a plain this would give the caller the wrong function table.
  void *extraInterface(REFIID riid) override {
    return riid == IID_IConnectionPoint ? static_cast<plat::ctl::IConnectionPoint *>(this) : nullptr;
  }

  HRESULT member(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) override {
    AutomationHost *h = Host();
    const bool get = isGet(flags);
    switch (m.id) {
      case 1:
        if (h) h->showMainWindow(true);
        return S_OK;
      case 2:
        if (get) {
          // Asked for on each read and not kept, so a script sees the control that the main window
          // holds now. Without one it gets an empty object.
          ControlRef c = h ? h->mainWindowControl() : ControlRef{};
          result = Variant::fromDispatch(c.dispatch.get());
        }
        return S_OK;
      case 3: runSnippet(CloseSessionSnippet(args[0].asLong())); return S_OK;
      case 4:
        if (h) h->showMainWindow(false);
        return S_OK;
      case 5:
        // Quit only marks the object, hides the window and closes the documents. The program goes
        // on until the destructor sees the mark, so a client can still use the objects it holds.
        // Without an application nothing is marked.
        if (h && h->hasApplication()) {
          m_bQuitRequested = 1;
          h->showMainWindow(false);
          h->closeAllDocuments();
        }
        return S_OK;
      case 6: {
        std::string name = args[0].asText();
        // Unlike Sessions.Open, this does not look for a session of the same name first, and it
        // returns an empty object. A script reaches the new session through ActiveSession or
        // Sessions.
        openByScript(name.empty() ? kDefaultConnection : name);
        result = EmptyObject();
        return S_OK;
      }
      case 7:
        runSnippet(SwitchSessionSnippet(args[0].asLong()));
        result = EmptyObject();
        return S_OK;
      case 8: {
        if (!get) return S_OK;
        // The session needs a collection as its parent. The Session holds a reference on it, so
        // the collection lives on after temp is gone; with no current session it is destroyed on
        // return.
        ComPtr<Sessions> temp = ComPtr<Sessions>::adopt(new Sessions(this));
        SessionRecord r = FindCurrentSession();
        result = r.IsValid() ? ObjectResult(new Session(temp.get(), r)) : EmptyObject();
        return S_OK;
      }
      case 9:
        if (get) result = ObjectResult(new Sessions(this));
        return S_OK;
      case 10:
        if (get)
          result = Variant::fromLong(TimeoutValue());
        else
          SetTimeoutValue(args[0].asLong());
        return S_OK;
      case 11:
      case 12: {
        if (!get) return S_OK;
        std::string full = h ? h->programPath() : std::string();
        if (m.id == 12) {
          result = Variant::fromText(full);
        } else {
          // Path is FullName up to the last slash, without it: "/opt/app/prog" gives "/opt/app". A
          // name without a slash gives an empty text.
          size_t slash = full.rfind('/');
          result = Variant::fromText(slash == std::string::npos ? std::string() : full.substr(0, slash));
        }
        return S_OK;
      }
      case 13:
      case 14:
        // The root answers with itself for both Application and Parent, so a script that climbs
        // the parents never meets an empty object.
        if (get) result = Variant::fromDispatch(GetApplication().get());
        return S_OK;
      case 15:
        if (h) h->executeScriptFile(args[0].asText());
        return S_OK;
      case 19:
        result = Variant::fromText(h ? h->chooseConfigFile() : std::string());
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  plat::ctl::EventSinks m_xBrelvonEvents;
  uint8_t m_bQuitRequested = 0;
};

// ---- class objects ---------------------------------------------------------------------------

template <IDispatch *(*Make)()>
class Factory : public plat::com::StaticClassFactory {
 public:
  // The new object starts with one reference. A successful QueryInterface adds the caller's, and
  // the Release below takes the first one back. When the interface is not supported, that same
  // Release destroys the object, so nothing is left behind on failure.
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IDispatch *o = Make();
    HRESULT hr = o->QueryInterface(riid, ppv);
    o->Release();
    return hr;
  }
};

// Zero means not registered. The first entry belongs to the root class, the second to the
// host-access session class.
DWORD g_cookies[2] = {0, 0};

}  // namespace

const DispatchTable &BrelvonMembers() { return kBrelvonTable; }
const DispatchTable &SessionsMembers() { return kSessionsTable; }
const DispatchTable &SessionMembers() { return kSessionTable; }
const DispatchTable &ScreenMembers() { return kScreenTable; }
const DispatchTable &AreaMembers() { return kAreaTable; }

// Script authors count sessions from 1 and the script's array from 0: 3 gives
// "File_Close(TESESS[2]);". The value -1 stands for the current session and uses CSESS instead of
// an index.
std::string CloseSessionSnippet(int32_t nSession) {
  return nSession == -1 ? std::string("File_Close(CSESS);") : snippet("File_Close(TESESS[%d]);", nSession - 1);
}

// The same step from one-based to zero-based: 3 gives "SwitchSess(2,1);". Here -1 has no special
// meaning.
std::string SwitchSessionSnippet(int32_t nSession) { return snippet("SwitchSess(%d,1);", nSession - 1); }

IDispatch *NewBrelvon() { return new Brelvon; }

// One factory serves the whole process; it is made on the first call and must not be deleted by
// the caller.
IClassFactory *BrelvonFactory() {
  static Factory<NewBrelvon> f;
  return &f;
}

IClassFactory *AutECLSessionFactory() {
  static Factory<NewAutECLSession> f;
  return &f;
}

// May be called again: a class that already has a cookie is skipped. A failure of the first class
// does not keep the second from being tried, and the result is true only if no attempt failed.
// After a partial failure, another call tries just the class that is still missing.
bool RegisterClassObjects() {
  bool ok = true;
  if (!g_cookies[0]) ok &= SUCCEEDED(CoRegisterClassObject(CLSID_Brelvon, BrelvonFactory(), 0, 0, &g_cookies[0]));
  if (!g_cookies[1])
    ok &= SUCCEEDED(CoRegisterClassObject(CLSID_autECLSession, AutECLSessionFactory(), 0, 0, &g_cookies[1]));
  return ok;
}

// Each cookie is set to zero as it is handed over, so a second call does nothing and
// RegisterClassObjects can register both classes again later.
void RevokeClassObjects() {
  for (DWORD &c : g_cookies)
    if (c) CoRevokeClassObject(std::exchange(c, 0));
}

}  // namespace bv::automation
