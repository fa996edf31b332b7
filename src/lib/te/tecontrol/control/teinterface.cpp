// The member table of the character-terminal control's dispatch interface and of its event
// interface: member ids, names, kinds, argument and result types. Hosts call by member id, so
// these values are the contract with every caller.
#include "te/tecontrol/control/teinterface.h"

using plat::ctl::DispMember;
using plat::ctl::DispParam;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;

namespace {
// Each list is named after its dispatch id: kM168 belongs to member 168 in TEControlMembers. Event
// lists use kE and the id plus 1000, so kE1003 is event 3 and kE393 is event -607. Members without
// arguments have no list and carry an empty one in their row, which is why numbers such as 173 and
// 185 are skipped. The order of the entries is the order of the arguments.
constexpr DispParam kM168[] = {{"nType", VT_I4}, {"nValue", VT_I4}};
// GetBGColor (214) is the one-argument counterpart, but it calls its argument nAttribute where
// this list says nType. The same holds for the foreground pair, 168 and 213.
constexpr DispParam kM169[] = {{"nType", VT_I4}, {"nValue", VT_I4}};
// The getter's list (171) with the value appended, so nType means the same position in both calls.
constexpr DispParam kM170[] = {{"nType", VT_I4}, {"nValue", VT_I4}};
constexpr DispParam kM171[] = {{"nType", VT_I4}};
// Member 172 returns VT_BOOL, while the colour and attribute members before it return VT_I4.
// Automation's true is -1, so a host that compares the result with 1 would miss a success.
constexpr DispParam kM172[] = {{"szImage", VT_BSTR}, {"nMethod", VT_I4}};
// The selector comes before the file. Event 3, ECapture, puts a boolean in front of its type and
// file, so the two lists do not line up position for position.
constexpr DispParam kM174[] = {{"nType", VT_I4}, {"pszFile", VT_BSTR}};
// The font is given by number, as in SetFontCP (184), and the argument has the same name there.
// AddFont (176) calls its number nNumber and takes it last.
constexpr DispParam kM175[] = {{"nFont", VT_I4}};
// Three strings precede the number. A host that leads with the number, as for 184, would put an
// integer into a position declared VT_BSTR.
constexpr DispParam kM176[] = {{"strFont", VT_BSTR}, {"strCPFile", VT_BSTR}, {"strCodePage", VT_BSTR}, {"nNumber", VT_I4}};
// Display and DisplayNL (183) have the same signature, one string and no result, so a mix-up of
// the two ids passes every type check.
constexpr DispParam kM177[] = {{"pszDisplay", VT_BSTR}};
// Two strings like the members that follow, but the second is a scheme and not pszCP.
constexpr DispParam kM178[] = {{"pszFilename", VT_BSTR}, {"pszScheme", VT_BSTR}};
// The pair pszDATFile and pszCP recurs in members 179 to 182, 197 to 199, 233 and 240, all
// returning VT_I4. Each member still has a list of its own, so a change to one signature leaves
// the others as they are.
constexpr DispParam kM179[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
constexpr DispParam kM180[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
constexpr DispParam kM181[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
constexpr DispParam kM182[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
constexpr DispParam kM183[] = {{"pszDisplay", VT_BSTR}};
// The file and code page pair with a font number in front, and with the longer spellings
// pszCPDataFile and pszCodePage. A caller that binds arguments by name cannot reuse the names from
// 179 here.
constexpr DispParam kM184[] = {{"nFont", VT_I4}, {"pszCPDataFile", VT_BSTR}, {"pszCodePage", VT_BSTR}};
// Lines up with TeDialogDriver::Read(prompt, echo): pszDisplay is the prompt and bEcho the echo
// switch. The typed text comes back as the VT_BSTR result.
constexpr DispParam kM186[] = {{"pszDisplay", VT_BSTR}, {"bEcho", VT_BOOL}};
// The rectangle is an origin plus a size, not two corners. Members 189, 248, 265 and 281 follow
// the same form, while WaitForString (260) and WaitForCursor (274) take an end row and an end
// column instead.
constexpr DispParam kM187[] = {{"x", VT_I4}, {"y", VT_I4}, {"w", VT_I4}, {"h", VT_I4}};
// There is no string argument, so the text to paste cannot be supplied through this call. Xmit
// (190), SendKey (249) and SendString (277) are members that do take one.
constexpr DispParam kM188[] = {{"nType", VT_I4}};
// The rectangle of 187 with nType added at the end. CopySelection returns nothing, whereas
// GetSelection gives its text back as VT_BSTR.
constexpr DispParam kM189[] = {{"x", VT_I4}, {"y", VT_I4}, {"w", VT_I4}, {"h", VT_I4}, {"nType", VT_I4}};
// SendKey (249) declares the same argument name, type and VT_I4 result, so nothing but the id
// keeps the two calls apart.
constexpr DispParam kM190[] = {{"pString", VT_BSTR}};
// The host passes the script alone. TeDialogDriver::DoDialog fills in the rest of PerformLogin,
// wait 1 and isLogin 0, so the call stays in a modal loop while the dialog runs. The result is the
// matched case, 0 without a session or with a dialog already running, -1 on time-out and -2 on
// user exit.
constexpr DispParam kM191[] = {{"strDialog", VT_BSTR}};
// An entry holds a name and a type and nothing more, so no argument in these lists is marked
// optional or given a default. All three values here are part of the signature, the string
// included.
constexpr DispParam kM192[] = {{"nButton", VT_I4}, {"nFunction", VT_I4}, {"strString", VT_BSTR}};
// The number is called nIndex here but nFont in 175 and 184. The result is VT_BSTR, so the host
// receives a text and not a font object.
constexpr DispParam kM194[] = {{"nIndex", VT_I4}};
// The pair of 179 with a number behind it; SetFontCP (184) has its number in front. Swapping the
// two habits puts an integer where a string is declared.
constexpr DispParam kM196[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}, {"nAlt", VT_I4}};
constexpr DispParam kM197[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
constexpr DispParam kM198[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
constexpr DispParam kM199[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
// The setup travels as one string: it is the result of member 200 and the second argument of
// member 202. Both lead with nPrinter.
constexpr DispParam kM200[] = {{"nPrinter", VT_I4}};
// The window handle travels as a 32-bit integer. Windows handles have 32 significant bits even in
// a 64-bit process, so the value can be widened back by sign extension.
constexpr DispParam kM201[] = {{"hWnd", VT_I4}};
constexpr DispParam kM202[] = {{"nPrinter", VT_I4}, {"strSetup", VT_BSTR}};
// The limit is in seconds, as TeDialogDriver::Wait declares it. WaitScript builds a dialog script
// from the texts, so Wait uses the driver's single running dialog, the same one DoDialog needs.
constexpr DispParam kM203[] = {{"strWaitfor", VT_BSTR}, {"nTimeOut", VT_I4}};
// Row comes before column here and in 260, 262, 274, 277 and 285, while the rectangle members put
// x before y. Code that moves a position from one family to the other has to swap the pair.
constexpr DispParam kM206[] = {{"nType", VT_I4}, {"nRow", VT_I4}, {"nCol", VT_I4}, {"pszDisplay", VT_BSTR}};
// Entry number in, value out as VT_I4. SetRGBEntry (212) takes the same number followed by the
// value and returns nothing.
constexpr DispParam kM211[] = {{"nEntry", VT_I4}};
constexpr DispParam kM212[] = {{"nEntry", VT_I4}, {"nRGBValue", VT_I4}};
constexpr DispParam kM213[] = {{"nAttribute", VT_I4}};
constexpr DispParam kM214[] = {{"nAttribute", VT_I4}};
// The attribute comes before the text, as nType does in DisplayAttr (206), but there is no row or
// column.
constexpr DispParam kM215[] = {{"nIBMAttr", VT_I4}, {"pszAsciiPrint", VT_BSTR}};
// Same order as TeDialogDriver::Cread(timeoutSeconds, chars, option), so nTimeOut counts seconds.
// The driver keeps a separate loop pointer for this read, m_collectFrame.
constexpr DispParam kM225[] = {{"nTimeOut", VT_I4}, {"nChars", VT_I4}, {"nOption", VT_I4}};
// Creadint matches Cread in its result too: the row declares VT_BSTR, so a host gets a string from
// it and not an integer, whatever the name suggests.
constexpr DispParam kM226[] = {{"nTimeOut", VT_I4}, {"nChars", VT_I4}, {"nOption", VT_I4}};
// TEMemberSlotName gives SetDTRExit for this method and also for a put of property 17,
// DropDTROnExit, because that property is renamed to DTRExit. Two ids therefore lead to one slot
// name.
constexpr DispParam kM229[] = {{"bNewValue", VT_BOOL}};
// One boolean in and nothing back, as for 229. Quiet (237) and DCD (238) also take one boolean but
// return a VT_BOOL.
constexpr DispParam kM230[] = {{"bOnOff", VT_BOOL}};
// Three integers in a row, so exchanging iSource and iDest would pass a type check and reverse the
// meaning of the call.
constexpr DispParam kM231[] = {{"iType", VT_I4}, {"iSource", VT_I4}, {"iDest", VT_I4}};
// SetKey picks the key with two numbers, keyID and iType, whereas GetKey (239) takes a single
// nEntry. The arguments of one cannot simply be passed to the other.
constexpr DispParam kM232[] = {{"keyID", VT_I4}, {"iType", VT_I4}, {"sNew", VT_BSTR}};
// The two Reset members repeat the signatures of their plain forms, 179 for this one and 180 for
// member 240, so a host changes between the forms by id alone.
constexpr DispParam kM233[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
// Despite its name, buf is an input: the type is plain VT_BSTR without VT_BYREF, so nothing is
// written back through it. The answer is the VT_BSTR result.
constexpr DispParam kM235[] = {{"buf", VT_BSTR}};
// Both strings are inputs here as well, and the path comes back as the result.
constexpr DispParam kM236[] = {{"sFile", VT_BSTR}, {"sPar", VT_BSTR}};
constexpr DispParam kM237[] = {{"bNewValue", VT_BOOL}};
constexpr DispParam kM238[] = {{"bNewValue", VT_BOOL}};
constexpr DispParam kM239[] = {{"nEntry", VT_I4}};
constexpr DispParam kM240[] = {{"pszDATFile", VT_BSTR}, {"pszCP", VT_BSTR}};
// Terminal has no time-out argument, in contrast to Wait (203). Its texts also become a dialog
// script. In terminal mode a collected ETX does not count as an abort, see
// TeDialogDriver::AbortCollected.
constexpr DispParam kM241[] = {{"strWait", VT_BSTR}};
// The file can be named here and nowhere later, since KeyMacroEnd (243) takes no arguments.
constexpr DispParam kM242[] = {{"skfile", VT_BSTR}};
// iProperty selects the property by number and the choice of member fixes the type of the value:
// 244 for strings, 245 for integers. Neither returns a result, so a number that is not accepted
// cannot be reported that way.
constexpr DispParam kM244[] = {{"iProperty", VT_I4}, {"sValue", VT_BSTR}};
constexpr DispParam kM245[] = {{"iProperty", VT_I4}, {"iValue", VT_I4}};
// Just the file; the type that Capture (174) takes next to its file has no place in this call.
constexpr DispParam kM247[] = {{"file", VT_BSTR}};
constexpr DispParam kM248[] = {{"x", VT_I4}, {"y", VT_I4}, {"w", VT_I4}, {"h", VT_I4}};
constexpr DispParam kM249[] = {{"pString", VT_BSTR}};
// The macro members name their target in different ways: one file string to play, a directory and
// a name to record (251), and a directory to list (253). MacroStop (252) takes nothing.
constexpr DispParam kM250[] = {{"szMacroFile", VT_BSTR}};
// The result is VT_BSTR, while MacroPlay (250) and MacroStop (252) return VT_I4, so a host cannot
// handle the three results alike.
constexpr DispParam kM251[] = {{"szMacroDir", VT_BSTR}, {"szMacroName", VT_BSTR}};
// Id 254 does not occur in the member table, so the lists go on with 255. Ids are written out in
// each row, which keeps such a gap from shifting the members behind it.
constexpr DispParam kM253[] = {{"szMacroDir", VT_BSTR}};
// The whole mapping sits in one string, with no separate key number as in SetKey (232).
constexpr DispParam kM255[] = {{"szKeyMapping", VT_BSTR}};
// The characters are passed as strings, unlike the properties WRUChar and TurnCharacter, whose
// values are VT_I4.
constexpr DispParam kM256[] = {{"DBCSOpen", VT_BSTR}, {"DBCSClose", VT_BSTR}, {"passwordBlank", VT_BSTR}};
// VT_I4 is signed, so the type leaves room for a negative iOffset.
constexpr DispParam kM257[] = {{"iType", VT_I4}, {"iOffset", VT_I4}};
// Members 258, 259, 261, 283 and 284 take a time-out alone and return VT_I4. What they wait for is
// fixed by the id, so a wrong id here gives a valid call that waits for something else.
constexpr DispParam kM258[] = {{"nTimeOut", VT_I4}};
constexpr DispParam kM259[] = {{"nTimeOut", VT_I4}};
// The text stands between the start position and the end position. With start 2, 5 and end 2, 40
// the arguments are the time-out, 2, 5, the text, 2, 40, whereas WaitForCursor (274) has the four
// numbers side by side.
constexpr DispParam kM260[] = {{"nTimeOut", VT_I4}, {"nRow", VT_I4}, {"nCol", VT_I4}, {"strMatch", VT_BSTR}, {"endrow", VT_I4}, {"endcol", VT_I4}};
constexpr DispParam kM261[] = {{"nTimeOut", VT_I4}};
// Both coordinates are set in one call, but reading them back takes two, GetCaretRow (217) and
// GetCaretCol (218). The caret may move between those two calls.
constexpr DispParam kM262[] = {{"nRow", VT_I4}, {"nCol", VT_I4}};
// The four numbers of 187 plus options. Appending the argument to 187 itself would change the
// signature for hosts that call it with four, which the separate id avoids.
constexpr DispParam kM265[] = {{"x", VT_I4}, {"y", VT_I4}, {"w", VT_I4}, {"h", VT_I4}, {"options", VT_I4}};
// The names are neutral, so callers have to rely on position and type: an integer, then two
// strings. WinHLLAPI_UnRegister (269) takes a single integer, also called arg1, and returns
// nothing.
constexpr DispParam kM268[] = {{"arg1", VT_I4}, {"arg2", VT_BSTR}, {"arg3", VT_BSTR}};
constexpr DispParam kM269[] = {{"arg1", VT_I4}};
// The position arguments are spelled column and endcolumn here, but nCol and endcol in 260 and col
// in 285, which matters to callers that bind by name. bWaitForIr is the last argument, as it is in
// 285.
constexpr DispParam kM274[] = {{"nTimeOut", VT_I4}, {"row", VT_I4}, {"column", VT_I4}, {"endrow", VT_I4}, {"endcolumn", VT_I4}, {"bWaitForIr", VT_BOOL}};
// Two different times of the same type, the overall limit first and the quiet period second.
// Swapped values would still be accepted as VT_I4. The member returns nothing, so its result
// cannot tell a time-out from a quiet host.
constexpr DispParam kM275[] = {{"nTimeOut", VT_I4}, {"quietTime", VT_I4}};
// Member 276 returns VT_EMPTY like 275, while the other WaitFor members return VT_I4. Which key
// arrived, or that none did, cannot be seen from a result.
constexpr DispParam kM276[] = {{"nTimeOut", VT_I4}, {"keystring", VT_BSTR}, {"process", VT_BOOL}};
// Position and text go in one call, with row first. Xmit (190) and SendKey (249) take text without
// a position.
constexpr DispParam kM277[] = {{"row", VT_I4}, {"column", VT_I4}, {"text", VT_BSTR}};
// PrintScreen (193) is the reverse case: no arguments, but a VT_BSTR result. This member takes an
// option and returns nothing.
constexpr DispParam kM279[] = {{"option", VT_I4}};
// Same rectangle form as 187, but with width and height spelled out. CopyScreenBitmap (280) is the
// member without a rectangle.
constexpr DispParam kM281[] = {{"x", VT_I4}, {"y", VT_I4}, {"width", VT_I4}, {"height", VT_I4}};
constexpr DispParam kM282[] = {{"delay", VT_I4}};
constexpr DispParam kM283[] = {{"nTimeOut", VT_I4}};
constexpr DispParam kM284[] = {{"nTimeOut", VT_I4}};
// The time-out is the sixth argument here and is spelled timeOut, while the other WaitFor members
// have it first. Arguments laid out as for 274 would put the time-out into row.
constexpr DispParam kM285[] = {{"row", VT_I4}, {"col", VT_I4}, {"waitData", VT_I4}, {"waitMask", VT_I4}, {"plane", VT_I4}, {"timeOut", VT_I4}, {"bWaitForIr", VT_BOOL}};
// Button and Shift are 16-bit values and the position is 32-bit, so an event sink reads iVal for
// the first two and lVal for x and y.
constexpr DispParam kE393[] = {{"Button", VT_I2}, {"Shift", VT_I2}, {"x", VT_I4}, {"y", VT_I4}};
// Same signature as MouseUp, so one routine can decode both. Click and DblClick carry no
// arguments, and a host that needs their position has to remember it from these events.
constexpr DispParam kE395[] = {{"Button", VT_I2}, {"Shift", VT_I2}, {"x", VT_I4}, {"y", VT_I4}};
// Capture has a single event, so bCaptureOn is what tells on from off. Insert mode and terminal
// mode use pairs of events without arguments instead, 11 and 12, 15 and 16.
constexpr DispParam kE1003[] = {{"bCaptureOn", VT_BOOL}, {"nCaptureType", VT_I4}, {"strCaptureFile", VT_BSTR}};
// bPrintOn gives the state, yet there is also an EPrintStop (27) without arguments. The two are
// separate ids, and a sink has to handle each one.
constexpr DispParam kE1006[] = {{"bPrintOn", VT_BOOL}};
constexpr DispParam kE1026[] = {{"szCommand", VT_BSTR}};
// A flag but no file name, so a host that wants the file has to keep the one it passed to
// KeyMacroRec (242).
constexpr DispParam kE1028[] = {{"bBoolOn", VT_BOOL}};
// Events 29, 30 and 31 each pass one file string and tell play, record and stop apart by id, not
// by a flag as EKeyMacro (28) does.
constexpr DispParam kE1029[] = {{"szMacroFile", VT_BSTR}};
constexpr DispParam kE1030[] = {{"szMacroFile", VT_BSTR}};
constexpr DispParam kE1031[] = {{"szMacroFile", VT_BSTR}};
constexpr DispParam kE1032[] = {{"szTopLine", VT_BSTR}};
}  // namespace

// For a method the VT value is the result type, with VT_EMPTY for none; for a property it is the
// type of the value. The property form decides the slot name in TEMemberSlotName: Stored gives
// OnPagesChanged for Pages, GetSet gives GetBaud and SetBaud for Baud. No column marks a property
// as read-only, so IsConnected and Version look just like Baud here. The position of a row is not
// its id: the 254th row has id 255. A new member needs an unused id, and existing ids, types and
// argument orders have to stay.
const DispMember TEControlMembers[] = {
    {1, "TurnCharacter", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {2, "Extend", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {3, "ColorNum", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {4, "DestructiveBackspace", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {5, "TabEx", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {6, "Pages", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {7, "TermID", MemberKind::Property, VT_BSTR, PropForm::Stored, {}},
    {8, "CharSet", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {9, "WRU", MemberKind::Property, VT_BSTR, PropForm::Stored, {}},
    {10, "WRUChar", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {11, "ScrollBar", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {12, "TDelay", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {13, "CaptureOn", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {14, "LogFile", MemberKind::Property, VT_BSTR, PropForm::Stored, {}},
    {15, "DisconnectOnExit", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {16, "Emulation", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {17, "DropDTROnExit", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {18, "UserName", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {19, "Password", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {20, "CursorType", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {21, "CommLink", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {22, "NetPort", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {23, "Node", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {24, "CaptureType", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {25, "CaptureMode", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {26, "CaptureDevice", MemberKind::Property, VT_BSTR, PropForm::Stored, {}},
    {27, "CaptureOverwrite", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {28, "IsConnected", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {29, "WindowsLookandFeel", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {30, "NumColumns", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {31, "NumLines", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {32, "BlockMode", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {33, "DuplexMode", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {34, "CanAbort", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {35, "JumpScroll", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {36, "Baud", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {37, "WordLength", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {38, "StopBits", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {39, "CommSettings", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {40, "ComPort", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {41, "ConnectionType", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {42, "AddCR", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {43, "AddLF", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {44, "Parity", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {45, "LastError", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {46, "IgnoreHostColor", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {47, "WrapLines", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {48, "MaskParity", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {49, "ScrollBack", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {50, "LoginString", MemberKind::Property, VT_BSTR, PropForm::Stored, {}},
    {51, "LogoffString", MemberKind::Property, VT_BSTR, PropForm::Stored, {}},
    {52, "AutoLogin", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {53, "ViewLogin", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {54, "Modem", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {55, "ModemConfig", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {56, "ChiseledLineDraw", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {57, "ChiseledSelection", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {58, "SolidLineDraw", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {59, "UseAlt", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {60, "PrinterMode", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {61, "TerminalType", MemberKind::Property, VT_BSTR, PropForm::Stored, {}},
    {62, "NumLockOn", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {63, "BackspaceIsDelete", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {64, "PrinterLines", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {65, "PrinterColumns", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {66, "PrinterFile", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {67, "PrinterFlags", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {68, "PrinterFlush", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {69, "IgnorePrintStop", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {70, "PrintStopFlags", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {71, "ESCPassThru", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {72, "ProtRev", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {73, "ShowTelnet", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {74, "ShowAttributes", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {75, "ExtendedAttributes", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {76, "AutoScale", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {77, "EnableHLLAPI", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {78, "NoScroll", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {79, "RTS", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {80, "LDelay", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {81, "SSHCypherType", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {82, "SSHCompressionLevel", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {83, "HasSSH", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {84, "UseBinary", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {85, "PrinterPause", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {86, "XonCom", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {87, "FingerPrint", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {88, "ProxyType", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {89, "ProxyHostID", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {90, "ProxyPort", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {91, "ProxyUserID", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {92, "ProxyPassword", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {93, "ProxyScheme", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {94, "Proxytn_gw_nav", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {95, "KeyMacroPse", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {96, "WaitForCall", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {97, "MajorSSHVersion", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {98, "PrinterMode2", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {99, "PrinterFile2", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {100, "PrinterFlush2", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {101, "PrintStopFlags2", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {102, "IgnorePrintStop2", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {103, "PrinterPause2", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {104, "PrinterFlags2", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {105, "PrinterMode3", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {106, "PrinterFile3", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {107, "PrinterFlush3", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {108, "PrintStopFlags3", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {109, "IgnorePrintStop3", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {110, "PrinterPause3", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {111, "PrinterFlags3", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {112, "CaptureFlush", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {113, "MBMode", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {114, "PrinterMode4", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {115, "PrinterFile4", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {116, "PrinterFlush4", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {117, "PrintStopFlags4", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {118, "IgnorePrintStop4", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {119, "PrinterPause4", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {120, "PrinterFlags4", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {121, "PrinterMode5", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {122, "PrinterFile5", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {123, "PrinterFlush5", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {124, "PrintStopFlags5", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {125, "IgnorePrintStop5", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {126, "PrinterPause5", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {127, "PrinterFlags5", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {128, "PrinterMode6", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {129, "PrinterFile6", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {130, "PrinterFlush6", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {131, "PrintStopFlags6", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {132, "IgnorePrintStop6", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {133, "PrinterPause6", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {134, "PrinterFlags6", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {135, "CDelay", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {136, "VextendSize", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {137, "TraceRoute", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {138, "TraceMask", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {139, "TraceFilename", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {140, "PasteRemoveCR", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {141, "AddCopyCR", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {142, "PasteRemoveLF", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {143, "Version", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {144, "CopyLineEnding", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {145, "PasteLineEnding", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {146, "FontSmoothing", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {147, "KeepAlive", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {148, "ClearToSb", MemberKind::Property, VT_I4, PropForm::Stored, {}},
    {149, "FieldDots", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {150, "CrossHairs", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {151, "CrossHairsLineStyle", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {152, "HistoryCount", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {153, "EnablePCO", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {154, "UseUrl", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {155, "DrawUrl", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {156, "NotAnEmulator", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {157, "NumericOverride", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {158, "VVXML", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {159, "VVRuntime", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {160, "VVThreshold", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {161, "MatchingFile", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {162, "KeymapFile", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {163, "ShowTraceTime", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {164, "SilenceBEL", MemberKind::Property, VT_BOOL, PropForm::Stored, {}},
    {165, "StatusMode", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {166, "Connect", MemberKind::Method, VT_I4, PropForm::None, {}},
    {167, "Disconnect", MemberKind::Method, VT_I4, PropForm::None, {}},
    {168, "SetFGColor", MemberKind::Method, VT_I4, PropForm::None, kM168},
    {169, "SetBGColor", MemberKind::Method, VT_I4, PropForm::None, kM169},
    {170, "SetTextAttribute", MemberKind::Method, VT_I4, PropForm::None, kM170},
    {171, "GetTextAttribute", MemberKind::Method, VT_I4, PropForm::None, kM171},
    {172, "SetBackgroundImage", MemberKind::Method, VT_BOOL, PropForm::None, kM172},
    {173, "Cls", MemberKind::Method, VT_I4, PropForm::None, {}},
    {174, "Capture", MemberKind::Method, VT_I4, PropForm::None, kM174},
    {175, "DeleteFont", MemberKind::Method, VT_I4, PropForm::None, kM175},
    {176, "AddFont", MemberKind::Method, VT_I4, PropForm::None, kM176},
    {177, "Display", MemberKind::Method, VT_EMPTY, PropForm::None, kM177},
    {178, "LoadKeyboard", MemberKind::Method, VT_I4, PropForm::None, kM178},
    {179, "SetEmOutCP", MemberKind::Method, VT_I4, PropForm::None, kM179},
    {180, "SetEmInCP", MemberKind::Method, VT_I4, PropForm::None, kM180},
    {181, "SetKbdCP", MemberKind::Method, VT_I4, PropForm::None, kM181},
    {182, "SetVidCP", MemberKind::Method, VT_I4, PropForm::None, kM182},
    {183, "DisplayNL", MemberKind::Method, VT_EMPTY, PropForm::None, kM183},
    {184, "SetFontCP", MemberKind::Method, VT_I4, PropForm::None, kM184},
    {185, "Redraw", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {186, "Read", MemberKind::Method, VT_BSTR, PropForm::None, kM186},
    {187, "CopySelection", MemberKind::Method, VT_EMPTY, PropForm::None, kM187},
    {188, "Paste", MemberKind::Method, VT_EMPTY, PropForm::None, kM188},
    {189, "GetSelection", MemberKind::Method, VT_BSTR, PropForm::None, kM189},
    {190, "Xmit", MemberKind::Method, VT_I4, PropForm::None, kM190},
    {191, "DoDialog", MemberKind::Method, VT_I4, PropForm::None, kM191},
    {192, "MouseFunction", MemberKind::Method, VT_EMPTY, PropForm::None, kM192},
    {193, "PrintScreen", MemberKind::Method, VT_BSTR, PropForm::None, {}},
    {194, "GetFont", MemberKind::Method, VT_BSTR, PropForm::None, kM194},
    {195, "StopPrint", MemberKind::Method, VT_BOOL, PropForm::None, {}},
    {196, "SetAltCP", MemberKind::Method, VT_I4, PropForm::None, kM196},
    {197, "SetDECSGCP", MemberKind::Method, VT_I4, PropForm::None, kM197},
    {198, "SetDECMNCP", MemberKind::Method, VT_I4, PropForm::None, kM198},
    {199, "SetVT100SGCP", MemberKind::Method, VT_I4, PropForm::None, kM199},
    {200, "GetPrintSetup", MemberKind::Method, VT_BSTR, PropForm::None, kM200},
    {201, "PrintSetup", MemberKind::Method, VT_BSTR, PropForm::None, kM201},
    {202, "SetPrintSetup", MemberKind::Method, VT_EMPTY, PropForm::None, kM202},
    {203, "Wait", MemberKind::Method, VT_I4, PropForm::None, kM203},
    {204, "CancelDialog", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {205, "MdmStat", MemberKind::Method, VT_I4, PropForm::None, {}},
    {206, "DisplayAttr", MemberKind::Method, VT_EMPTY, PropForm::None, kM206},
    {207, "DoAuxKeypad", MemberKind::Method, VT_BOOL, PropForm::None, {}},
    {208, "DoSymbolTable", MemberKind::Method, VT_BOOL, PropForm::None, {}},
    {209, "CloseSymbolTable", MemberKind::Method, VT_BOOL, PropForm::None, {}},
    {210, "CloseAuxKeypad", MemberKind::Method, VT_BOOL, PropForm::None, {}},
    {211, "GetRGBEntry", MemberKind::Method, VT_I4, PropForm::None, kM211},
    {212, "SetRGBEntry", MemberKind::Method, VT_EMPTY, PropForm::None, kM212},
    {213, "GetFGColor", MemberKind::Method, VT_I4, PropForm::None, kM213},
    {214, "GetBGColor", MemberKind::Method, VT_I4, PropForm::None, kM214},
    {215, "DebugOut", MemberKind::Method, VT_EMPTY, PropForm::None, kM215},
    {216, "DebugPrintBuffer", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {217, "GetCaretRow", MemberKind::Method, VT_I4, PropForm::None, {}},
    {218, "GetCaretCol", MemberKind::Method, VT_I4, PropForm::None, {}},
    {219, "DoFileTransfer", MemberKind::Method, VT_BOOL, PropForm::None, {}},
    {220, "Chrdy", MemberKind::Method, VT_BSTR, PropForm::None, {}},
    {221, "Chrin", MemberKind::Method, VT_BSTR, PropForm::None, {}},
    {222, "Comin", MemberKind::Method, VT_BSTR, PropForm::None, {}},
    {223, "Comst", MemberKind::Method, VT_BOOL, PropForm::None, {}},
    {224, "Keyin", MemberKind::Method, VT_I4, PropForm::None, {}},
    {225, "Cread", MemberKind::Method, VT_BSTR, PropForm::None, kM225},
    {226, "Creadint", MemberKind::Method, VT_BSTR, PropForm::None, kM226},
    {227, "Flush", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {228, "Break", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {229, "SetDTRExit", MemberKind::Method, VT_EMPTY, PropForm::None, kM229},
    {230, "RevDim", MemberKind::Method, VT_EMPTY, PropForm::None, kM230},
    {231, "Xlat", MemberKind::Method, VT_EMPTY, PropForm::None, kM231},
    {232, "SetKey", MemberKind::Method, VT_EMPTY, PropForm::None, kM232},
    {233, "SetEmOutCPReset", MemberKind::Method, VT_I4, PropForm::None, kM233},
    {234, "IsClipboardEmpty", MemberKind::Method, VT_BOOL, PropForm::None, {}},
    {235, "GetExe", MemberKind::Method, VT_BSTR, PropForm::None, kM235},
    {236, "GetPath", MemberKind::Method, VT_BSTR, PropForm::None, kM236},
    {237, "Quiet", MemberKind::Method, VT_BOOL, PropForm::None, kM237},
    {238, "DCD", MemberKind::Method, VT_BOOL, PropForm::None, kM238},
    {239, "GetKey", MemberKind::Method, VT_BSTR, PropForm::None, kM239},
    {240, "SetEmInCPReset", MemberKind::Method, VT_I4, PropForm::None, kM240},
    {241, "Terminal", MemberKind::Method, VT_I4, PropForm::None, kM241},
    {242, "KeyMacroRec", MemberKind::Method, VT_BSTR, PropForm::None, kM242},
    {243, "KeyMacroEnd", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {244, "SetPropString", MemberKind::Method, VT_EMPTY, PropForm::None, kM244},
    {245, "SetPropInt", MemberKind::Method, VT_EMPTY, PropForm::None, kM245},
    {246, "CreateNoConnection", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {247, "ReplayCapture", MemberKind::Method, VT_EMPTY, PropForm::None, kM247},
    {248, "SelectRegion", MemberKind::Method, VT_EMPTY, PropForm::None, kM248},
    {249, "SendKey", MemberKind::Method, VT_I4, PropForm::None, kM249},
    {250, "MacroPlay", MemberKind::Method, VT_I4, PropForm::None, kM250},
    {251, "MacroRecord", MemberKind::Method, VT_BSTR, PropForm::None, kM251},
    {252, "MacroStop", MemberKind::Method, VT_I4, PropForm::None, {}},
    {253, "MacroList", MemberKind::Method, VT_BSTR, PropForm::None, kM253},
    {255, "AddKeyMapping", MemberKind::Method, VT_EMPTY, PropForm::None, kM255},
    {256, "SetIBMChars", MemberKind::Method, VT_EMPTY, PropForm::None, kM256},
    {257, "SetScreenOffset", MemberKind::Method, VT_EMPTY, PropForm::None, kM257},
    {258, "WaitForConnect", MemberKind::Method, VT_I4, PropForm::None, kM258},
    {259, "WaitForDisconnect", MemberKind::Method, VT_I4, PropForm::None, kM259},
    {260, "WaitForString", MemberKind::Method, VT_I4, PropForm::None, kM260},
    {261, "WaitForScreen", MemberKind::Method, VT_I4, PropForm::None, kM261},
    {262, "SetCursorPos", MemberKind::Method, VT_EMPTY, PropForm::None, kM262},
    {263, "NextField", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {264, "PrevField", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {265, "CopySelectionWithOptions", MemberKind::Method, VT_EMPTY, PropForm::None, kM265},
    {266, "SelectedRow", MemberKind::Method, VT_I4, PropForm::None, {}},
    {267, "SelectedColumn", MemberKind::Method, VT_I4, PropForm::None, {}},
    {268, "WinHLLAPI_Register", MemberKind::Method, VT_I4, PropForm::None, kM268},
    {269, "WinHLLAPI_UnRegister", MemberKind::Method, VT_EMPTY, PropForm::None, kM269},
    {270, "Undo", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {271, "HistoryBack", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {272, "HistoryForward", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {273, "HistoryHome", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {274, "WaitForCursor", MemberKind::Method, VT_I4, PropForm::None, kM274},
    {275, "WaitHostQuiet", MemberKind::Method, VT_EMPTY, PropForm::None, kM275},
    {276, "WaitForKeys", MemberKind::Method, VT_EMPTY, PropForm::None, kM276},
    {277, "SendString", MemberKind::Method, VT_I4, PropForm::None, kM277},
    {278, "InterruptProcess", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {279, "PrintScreenMultiple", MemberKind::Method, VT_EMPTY, PropForm::None, kM279},
    {280, "CopyScreenBitmap", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {281, "CopyScreenBitmapEx", MemberKind::Method, VT_EMPTY, PropForm::None, kM281},
    {282, "Sleep", MemberKind::Method, VT_I4, PropForm::None, kM282},
    {283, "WaitForInputReady", MemberKind::Method, VT_I4, PropForm::None, kM283},
    {284, "WaitForAppAvailable", MemberKind::Method, VT_I4, PropForm::None, kM284},
    {285, "WaitForAttrib", MemberKind::Method, VT_I4, PropForm::None, kM285},
};
// Comes to 284: ids 1 to 253 and 255 to 285. It is computed beside the array because sizeof needs
// the complete array type, which the initialiser above supplies, and it follows added rows by
// itself.
const size_t TEControlMemberCount = sizeof TEControlMembers / sizeof TEControlMembers[0];

// Events have an id space of their own: 1 is EConnect here but TurnCharacter among the members, so
// an id means nothing without its table. The negative ids are the stock Automation events, such as
// DISPID_CLICK for -600, and must keep those values for hosts to recognise them. The rows are not
// sorted (-607, -605, -600, -601, then 1 to 32), so a binary search straight over this array would
// fail. Each row has VT_EMPTY, since no event hands a value back.
const DispMember TEControlEvents[] = {
    {-607, "MouseUp", MemberKind::Event, VT_EMPTY, PropForm::None, kE393},
    {-605, "MouseDown", MemberKind::Event, VT_EMPTY, PropForm::None, kE395},
    {-600, "Click", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {-601, "DblClick", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {1, "EConnect", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {2, "EDisconnect", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {3, "ECapture", MemberKind::Event, VT_EMPTY, PropForm::None, kE1003},
    {4, "EExit", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {5, "ENextSession", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {6, "EPrint", MemberKind::Event, VT_EMPTY, PropForm::None, kE1006},
    {7, "EKeyboardLock", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {8, "EKeyboardUnlock", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {9, "EMessageOn", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {10, "EMessageOff", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {11, "EInsertOn", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {12, "EInsertOff", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {13, "ESystemOn", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {14, "ESystemOff", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {15, "ETerminalOn", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {16, "ETerminalOff", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {17, "EWriteError", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {18, "ERowColChanged", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {19, "ELoginStart", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {20, "ELoginStop", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {21, "EBinaryMode", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {22, "ENumLockOn", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {23, "ENumLockOff", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {24, "ECapsLockOn", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {25, "ECapsLockOff", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {26, "ECommand", MemberKind::Event, VT_EMPTY, PropForm::None, kE1026},
    {27, "EPrintStop", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {28, "EKeyMacro", MemberKind::Event, VT_EMPTY, PropForm::None, kE1028},
    {29, "EMacroPlay", MemberKind::Event, VT_EMPTY, PropForm::None, kE1029},
    {30, "EMacroRecord", MemberKind::Event, VT_EMPTY, PropForm::None, kE1030},
    {31, "EMacroStop", MemberKind::Event, VT_EMPTY, PropForm::None, kE1031},
    {32, "EPrintScreenMultiple", MemberKind::Event, VT_EMPTY, PropForm::None, kE1032},
};
// Comes to 36, the four stock events and the 32 of the control. TEControlEventTable passes it
// along with the array, so a fixed number here could leave new rows out of the table.
const size_t TEControlEventCount = sizeof TEControlEvents / sizeof TEControlEvents[0];
