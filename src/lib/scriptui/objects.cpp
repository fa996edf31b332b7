// Named classes and the object tree. A class is a name, a base, a procedure and an amount of
// extra storage; objects of it sit in a tree (a dialog with its controls as children) and all
// behaviour lives in the class procedures, which pass what they do not handle to their base.
#include <algorithm>
#include <cstring>
#include <memory>

#include "scriptui/scriptui.h"

namespace scriptui {

// base and subclasses mirror each other: a class is listed under its base, or in topClasses() when
// base is null, and removeClass looks for it there. The class points at its instances, and
// UIDestroyObject takes each one out of the list as it goes.
struct UIClass {
  std::string name;
  UIClass *base = nullptr;
  ClassProc proc = nullptr;
  int extra = 0;
  std::vector<UIClass *> subclasses;
  std::vector<UIObject *> instances;  // newest first
};

namespace {
constexpr size_t kNameLength = 80;

std::vector<UIClass *> &topClasses() {
  static auto *top = new std::vector<UIClass *>;  // outlives the static destructors (unload at exit)
  return *top;
}

// Depth first, a class before its subclasses. UIRegisterClass refuses a name found anywhere in the
// tree, so at most one class can match and the order of the search does not change the answer.
UIClass *findIn(const std::vector<UIClass *> &list, const std::string &name) {
  for (UIClass *c : list) {
    if (c->name == name) return c;
    if (UIClass *d = findIn(c->subclasses, name)) return d;
  }
  return nullptr;
}

// Names count up to 80 bytes: two longer names that agree in the first 80 are the same name. Null
// gives an empty name.
std::string cut(const char *name) {
  if (!name) return {};
  return std::string(name, strnlen(name, kNameLength));
}

UIClass *findClass(const char *name) { return name ? findIn(topClasses(), cut(name)) : nullptr; }

void eraseFrom(std::vector<UIObject *> &v, UIObject *o) {
  v.erase(std::remove(v.begin(), v.end(), o), v.end());
}

// Removes a class and everything below it, deepest first, with their objects.
void removeClass(UIClass *c) {
  while (!c->subclasses.empty()) removeClass(c->subclasses.front());
  while (!c->instances.empty()) UIDestroyObject(c->instances.front());
  // Leaving the list here is what ends the subclass loop of the calling removeClass; it must
  // happen before the delete, or the list would keep a dead pointer.
  auto &siblings = c->base ? c->base->subclasses : topClasses();
  siblings.erase(std::remove(siblings.begin(), siblings.end(), c), siblings.end());
  delete c;
}

struct ClassRow {
  const char *name, *base;
  ClassProc proc;
  int extra;
};
// A base must stand above the classes built on it: InitUIClasses registers from the top down, and
// UIRegisterClass refuses a class whose base is not there yet.
const ClassRow kClasses[] = {
    {"GUIWINDOW", nullptr, GuiWindowProc, 48},
    {"FRAME", "GUIWINDOW", FrameProc, 4},
    {"CALLBACK", nullptr, CallbackProc, 16},
    {"DIALOG", "GUIWINDOW", DialogProc, 8},
    {"CONTROL", "GUIWINDOW", ControlProc, 4},
    {"PUSHBUTTON", "CONTROL", PushButtonProc, 4},
    {"RADIOBUTTONGROUP", "CONTROL", RadioGroupProc, 8},
    {"RADIOBUTTON", "CONTROL", RadioButtonProc, 0},
    {"CHECKBOX", "CONTROL", CheckBoxProc, 0},
    {"GROUPBOX", "CONTROL", GroupBoxProc, 0},
    {"STATIC", "CONTROL", StaticProc, 8},
    {"PICTURE", "CONTROL", PictureProc, 8},
    {"EDIT", "CONTROL", EditProc, 0},
    {"LISTBOX", "CONTROL", ListBoxProc, 0},
    {"DDLISTBOX", "CONTROL", DDListBoxProc, 0},
    {"ECOMBOBOX", "DDLISTBOX", EComboBoxProc, 0},
    {"KEYIN", "DDLISTBOX", KeyInProc, 0},
    {"CUSTOMCTL", "CONTROL", CustomCtlProc, 0},
    {"METER", "CONTROL", MeterProc, 0},
};
bool g_classesUp = false;
}  // namespace

int UIRegisterClass(const char *baseName, const char *className, ClassProc proc, int extra) {
  // A null name gets the same answer as a name already in use.
  if (!className || findClass(className)) return kUINameTaken;
  UIClass *base = nullptr;
  if (baseName) {
    base = findClass(baseName);
    if (!base) return kUINoBase;
  }
  auto c = std::make_unique<UIClass>();
  c->name = cut(className);
  c->base = base;
  c->proc = proc;
  // The amount is cumulative and a negative request counts as 0. PUSHBUTTON asks for 4 on top of
  // CONTROL's 4 and GUIWINDOW's 48, so its objects get 56 bytes.
  c->extra = std::max(0, extra) + (base ? base->extra : 0);
  UIClass *raw = c.release();
  (base ? base->subclasses : topClasses()).push_back(raw);
  // There is no object yet, so the procedure gets null and the class pointer in b. GuiWindowProc,
  // FrameProc and DialogProc keep that pointer in a global.
  if (proc) proc(nullptr, UIM_CLASSINIT, 0, reinterpret_cast<intptr_t>(raw));
  return kUIRegistered;
}

int UIUnregisterClass(const char *className) {
  UIClass *c = findClass(className);
  if (!c) return kUIUnknown;
  // Read before removeClass deletes the class.
  ClassProc proc = c->proc;
  removeClass(c);
  // Only the named class hears of its end: those below it went with it.
  if (proc) proc(nullptr, UIM_CLASSEND, 0, 0);
  return kUIRegistered;
}

int UIClassExtra(const char *className) {
  UIClass *c = findClass(className);
  return c ? c->extra : -1;
}

bool UIClassExists(const char *className) { return findClass(className) != nullptr; }

UIObject *UICreateObject(const char *className, UIObject *parent, const char *name, int id,
                         const void *params) {
  UIClass *c = findClass(className);
  if (!c) return nullptr;
  auto *o = new UIObject;
  o->name = cut(name);
  o->id = id;
  o->cls = c;
  o->proc = c->proc;
  o->parent = parent;
  o->extra.assign(static_cast<size_t>(c->extra), 0);
  // Linked to the parent before UIM_CREATE, because the procedure needs o->parent to find the
  // owner window. Inserting at the front keeps both lists newest first, so UIFindObject returns
  // the latest object with an id.
  if (parent) parent->children.insert(parent->children.begin(), o);
  c->instances.insert(c->instances.begin(), o);
  // A refusal (-1) or a class without a procedure destroys the object again. The procedure then
  // still gets UIM_DESTROY, so it must cope with an object that was only partly set up.
  if (!o->proc || o->proc(o, UIM_CREATE, 0, reinterpret_cast<intptr_t>(params)) == -1) {
    UIDestroyObject(o);
    return nullptr;
  }
  return o;
}

// Children go first, while the parent object and its window still exist. The object stays linked
// during its own UIM_DESTROY and is unlinked and freed only afterwards.
int UIDestroyObject(UIObject *obj) {
  if (!obj) return kUINoObject;
  while (!obj->children.empty()) UIDestroyObject(obj->children.front());
  if (obj->proc) obj->proc(obj, UIM_DESTROY, 0, 0);
  if (obj->cls) eraseFrom(obj->cls->instances, obj);
  if (obj->parent) eraseFrom(obj->parent->children, obj);
  delete obj;
  return 0;
}

UIObject *UIFindObject(const char *className, int id) {
  UIClass *c = findClass(className);
  if (!c) return nullptr;
  for (UIObject *o : c->instances)
    if (o->id == id) return o;
  return nullptr;
}

UIObject *UIFindChildById(UIObject *parent, int id) {
  if (!parent) return nullptr;
  for (UIObject *o : parent->children)
    if (o->id == id) return o;
  return nullptr;
}

UIObject *UIFindChildByName(UIObject *parent, const char *name) {
  if (!parent || !name) return nullptr;
  std::string n = cut(name);
  for (UIObject *o : parent->children)
    if (o->name == n) return o;
  return nullptr;
}

// Tests obj itself first and then searches the whole subtree, unlike UIFindChildById, which sees
// direct children only.
UIObject *UIFindDescendantById(UIObject *obj, int id) {
  if (!obj) return nullptr;
  if (obj->id == id) return obj;
  for (UIObject *o : obj->children)
    if (UIObject *d = UIFindDescendantById(o, id)) return d;
  return nullptr;
}

UIObject *UIParentObject(UIObject *obj) { return obj ? obj->parent : nullptr; }
UIObject *UIFirstChild(UIObject *obj) {
  return obj && !obj->children.empty() ? obj->children.front() : nullptr;
}
// Children are stored newest first, so the next sibling is the one created just before obj.
UIObject *UINextSibling(UIObject *obj) {
  if (!obj || !obj->parent) return nullptr;
  auto &kids = obj->parent->children;
  auto it = std::find(kids.begin(), kids.end(), obj);
  return it != kids.end() && ++it != kids.end() ? *it : nullptr;
}

// -1 means "not handled" throughout, and a missing object gives the same, so callers can fall back
// to default handling in both cases.
intptr_t UISendMessage(UIObject *obj, int msg, intptr_t a, intptr_t b) {
  if (!obj || !obj->proc) return -1;
  return obj->proc(obj, msg, a, b);
}

// cls is the class whose procedure is calling, not obj->cls. For an object of a derived class,
// obj->cls would lead back to the calling procedure and recurse without end.
intptr_t UICallBaseClass(UIClass *cls, UIObject *obj, int msg, intptr_t a, intptr_t b) {
  if (msg == UIM_CLASSINIT || msg == UIM_CLASSEND) return 0;
  if (!obj || !cls || !cls->base || !cls->base->proc) return -1;
  return cls->base->proc(obj, msg, a, b);
}

// Gives 0 when at least one child handled the message and -1 otherwise; the children's own values
// are dropped.
intptr_t UIBroadcast(UIObject *obj, int msg, intptr_t a, intptr_t b) {
  if (!obj) return -1;
  intptr_t result = -1;
  // A child may go away while it handles the message: walk a copy, checking each is still there.
  std::vector<UIObject *> kids = obj->children;
  for (UIObject *k : kids) {
    if (std::find(obj->children.begin(), obj->children.end(), k) == obj->children.end()) continue;
    if (UISendMessage(k, msg, a, b) != -1) result = 0;
  }
  return result;
}

int InitUIClasses() {
  if (g_classesUp) return 1;
  if (!winUIinit()) return 0;
  for (const ClassRow &r : kClasses) UIRegisterClass(r.base, r.name, r.proc, r.extra);
  g_classesUp = true;
  return 1;
}

// Goes up the table so that derived classes leave before their bases and each procedure gets its
// own UIM_CLASSEND. Removing a base first would take the derived classes along without telling
// them.
void FreeUIClasses() {
  if (g_classesUp)
    for (size_t i = sizeof kClasses / sizeof kClasses[0]; i-- > 0;) UIUnregisterClass(kClasses[i].name);
  g_classesUp = false;
  // Comes after the classes have destroyed their objects: a window class cannot be unregistered
  // while windows of it exist.
  winUIfree();
}

}  // namespace scriptui
