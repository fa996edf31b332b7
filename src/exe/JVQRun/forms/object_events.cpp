// Event dispatch: window events become calls of script functions, named by the source's
// CallBackProc or "<object>_<event>".
#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/forms/object.h"
#include "util/strings.h"
#include "util/trace.h"

namespace {

// Bounds both arrays in CallJVQCallback and the two in CallJVQFunction, which add room for the
// function name and for the closing zero of the type string.
constexpr int kMaxCallbackArgs = 15;

// The notification of a control mapped to its control event by the control's window class;
// -1 for none.
struct NotifyRow {
  const char *cls;
  int (*map)(int code);
};
int mapEdit(int code) { return code == 0x300 ? 1 : -1; }
int mapCombo(int code) { return code == 1 || code == 5 ? 1 : -1; }
int mapList(int code) { return code == 1 ? 1 : -1; }
constexpr NotifyRow kNotifyRows[] = {
    {"EDIT", mapEdit},        {"COMBOBOX", mapCombo},   {"zelHCombo", mapCombo},
    {"LISTBOX", mapList},     {"zelFontList", mapList}, {"zelFieldListbox", mapList},
};

// Returns -1 or 0 to 4. Code 0 is event 0 for each class, before any lookup. A class in the table
// decides alone: code 2 from an EDIT gives -1 and does not fall through to the 1 to 4 rule, while
// code 2 from an unlisted class gives 2.
int controlEvent(HWND control, int code) {
  if (code == 0) return 0;
  char cls[64] = "";
  GetClassName(control, cls, sizeof cls);
  for (const NotifyRow &r : kNotifyRows)
    if (strcasecmp(r.cls, cls) == 0) return r.map(code);
  return code >= 1 && code <= 4 ? code : -1;
}

// A non-empty CallBackProc replaces the whole name; otherwise object "Main" and event "Click" call
// "Main_Click". ObjEventFunctionName builds names by the same rule, so the two must change
// together.
int fire(ObjRecord *source, const char *event, const ObjCallArg *args, int count) {
  std::string name;
  char cb[256] = "";
  if (ObjGetPropStr(source, "CallBackProc", cb, sizeof cb) && cb[0]) {
    name = cb;
  } else {
    name = source->name;
    name += '_';
    name += event;
  }
  return CallJVQFunction(name.c_str(), args, count);
}

}  // namespace

// Packs the name and arguments into parallel arrays: the arguments 5 and "a" give the types "sis"
// and a count of 3. A failed call returns 0, which the caller cannot tell from a script result of
// 0.
int CallJVQFunction(const char *name, const ObjCallArg *args, int count) {
  if (count > kMaxCallbackArgs) {
    TraceLog(TRACE_FAIL, "%s:%d error %d\n", "CallJVQCallback", 126, 4561);
    OutError(4561, name);
    return 0;
  }
  TraceLog(TRACE_SCRIPT, "CallJVQ %s\n", name);
  const char *argv[kMaxCallbackArgs + 1];
  char types[kMaxCallbackArgs + 2];
  argv[0] = name;
  types[0] = 's';
  for (int i = 0; i < count; ++i) {
    // A non-null text makes the argument a string, whatever its number holds. An empty string must
    // therefore come in as "", since null would turn it into a number.
    if (args[i].text) {
      argv[i + 1] = args[i].text;
      types[i + 1] = 's';
    } else {
      // The number itself travels in the pointer-sized slot; the 'i' in the type string is what
      // marks it as no address.
      argv[i + 1] = reinterpret_cast<const char *>(static_cast<intptr_t>(args[i].number));
      types[i + 1] = 'i';
    }
  }
  types[count + 1] = 0;
  int32_t result = 0;
  if (!jvq::JVQExecute(count + 1, argv, &result, types)) return 0;
  return result;
}

// The variable arguments are the values for nameFormat, then the signature, then the values for
// the signature. ("%s_%d", "Main", 3, "is", 7, "x") calls Main_3 with the number 7 and the text
// "x".
int CallJVQCallback(const char *nameFormat, ...) {
  va_list ap;
  va_start(ap, nameFormat);
  std::string name;
  for (const char *p = nameFormat ? nameFormat : ""; *p; ++p) {
    if (*p != '%') {
      name += *p;
      continue;
    }
    char c = *++p;
    if (!c) break;
    if (c == 'd') {
      name += std::to_string(va_arg(ap, int));
    } else if (c == 's') {
      const char *t = va_arg(ap, const char *);
      name += t ? t : "";
    } else if (c == 'n') {
      // The value must be passed pointer-sized. Below 0x10000 it is written in decimal, so 200
      // gives "200"; from there up it is read as a text pointer.
      intptr_t v = va_arg(ap, intptr_t);
      if (static_cast<uintptr_t>(v) < 0x10000) name += std::to_string(v);
      else name += reinterpret_cast<const char *>(v);
    }
  }
  const char *sig = va_arg(ap, const char *);
  int wanted = 0;
  // Counting comes first, without taking any argument, because the second pass writes into fixed
  // arrays. Letters other than d, i, o and s are skipped and consume no value.
  for (const char *p = sig ? sig : ""; *p; ++p)
    if (strchr("dios", *p)) ++wanted;
  if (wanted > kMaxCallbackArgs) {
    va_end(ap);
    TraceLog(TRACE_FAIL, "%s:%d error %d\n", "CallJVQCallback", 126, 4561);
    OutError(4561, name.c_str());
    return 0;
  }
  ObjCallArg args[kMaxCallbackArgs];
  // Owns the text that args points to for 'd', so it must live until the call returns. A fixed
  // array never moves its strings, which keeps the c_str pointers valid.
  std::string decimal[kMaxCallbackArgs];
  int n = 0;
  for (const char *p = sig ? sig : ""; *p; ++p) {
    switch (*p) {
      // 'd' hands the number over as decimal text, so 42 arrives as "42"; 'i' and 'o' hand it over
      // as a number.
      case 'd':
        decimal[n] = std::to_string(va_arg(ap, int));
        args[n].text = decimal[n].c_str();
        ++n;
        break;
      case 'i': case 'o': args[n++].number = va_arg(ap, int); break;
      case 's': {
        const char *t = va_arg(ap, const char *);
        args[n++].text = t ? t : "";
        break;
      }
      default: break;
    }
  }
  va_end(ap);
  return CallJVQFunction(name.c_str(), args, n);
}

// Gives the name that fire would call, without calling it. A longer name is cut to size - 1 bytes,
// and an invalid object leaves an empty string.
void ObjEventFunctionName(ObjRecord *obj, const char *event, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!ObjIsValid(obj)) return;
  char cb[256] = "";
  std::string name;
  if (ObjGetPropStr(obj, "CallBackProc", cb, sizeof cb) && cb[0]) name = cb;
  else name = std::string(obj->name) + "_" + event;
  size_t n = std::min(name.size(), size - 1);
  memcpy(out, name.data(), n);
  out[n] = 0;
}

// The code indexes kFormEventNames, hence the check for 0 to 7 before use. An unknown window
// returns 0, just as a script function may.
int FireFormEvent(HWND window, int code, int number) {
  ObjRecord *form = ObjFindByHWND(nullptr, window);
  if (!form || code < 0 || code > 7) return 0;
  ObjCallArg args[3];
  args[0].number = static_cast<int32_t>(ObjHandleOf(form));
  args[1].number = code;
  args[2].number = number;
  return fire(form, kFormEventNames[code], args, 3);
}

int FireFormTextEvent(HWND window, int code, const char *text) {
  ObjRecord *form = ObjFindByHWND(nullptr, window);
  if (!form || code < 0 || code > 7) return 0;
  ObjCallArg args[3];
  args[0].number = static_cast<int32_t>(ObjHandleOf(form));
  args[1].number = code;
  args[2].text = text ? text : "";
  return fire(form, kFormEventNames[code], args, 3);
}

// The function is named after the form, not the control; the control's handle goes along as the
// second argument.
int FireCommandEvent(HWND formWindow, HWND control, int code, int number) {
  ObjRecord *form = ObjFindByHWND(nullptr, formWindow);
  if (!form || code < 0 || code > 7) return 0;
  ObjRecord *ctl = control ? ObjFindByHWND(nullptr, control) : nullptr;
  ObjCallArg args[4];
  args[0].number = static_cast<int32_t>(ObjHandleOf(form));
  args[1].number = static_cast<int32_t>(ObjHandleOf(ctl));
  args[2].number = code;
  args[3].number = number;
  return fire(form, kFormEventNames[code], args, 4);
}

// Here the control names the function. An EDIT sending 0x300 becomes event 1, so
// kControlEventNames[1] supplies the event part and 1 is the last argument.
int ObjHandleControlCallback(HWND formWindow, HWND control, UINT id, int notification) {
  ObjRecord *ctl = ObjFindByHWND(nullptr, control);
  if (!ctl) return 0;
  // The window decides which object is meant; a differing id is only traced and the event still
  // fires.
  if (ctl->id != id)
    TraceLog(TRACE_SCRIPT | TRACE_FAIL, "ObjHandleControlCallback: warning ID's differ %d, %d\n", static_cast<int>(ctl->id),
             static_cast<int>(id));
  ObjRecord *form = ObjFindByHWND(nullptr, formWindow);
  if (!form) return 0;
  int event = controlEvent(control, notification);
  if (event < 0) return 0;
  ObjCallArg args[3];
  args[0].number = static_cast<int32_t>(ObjHandleOf(form));
  args[1].number = static_cast<int32_t>(ObjHandleOf(ctl));
  args[2].number = event;
  return fire(ctl, kControlEventNames[event], args, 3);
}

// Calls one fixed function, so the object's CallBackProc plays no part. The number is narrowed to
// 32 bits.
intptr_t ObjRuntimeSystemCallback(HWND window, int code, intptr_t number) {
  ObjRecord *obj = ObjFindByHWND(nullptr, window);
  if (!obj) return 0;
  ObjCallArg args[3];
  args[0].number = static_cast<int32_t>(ObjHandleOf(obj));
  args[1].number = code;
  args[2].number = static_cast<int32_t>(number);
  return CallJVQFunction("System_InitMenu", args, 3);
}
