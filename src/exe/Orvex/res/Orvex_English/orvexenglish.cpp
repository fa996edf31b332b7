// The English language library of the file-transfer client: one resource object per process,
// created when the library is loaded and destroyed when it is unloaded, owning the main menu and
// the reusable string that GetStringResource hands out.
#include <dlfcn.h>

#include <exception>
#include <memory>
#include <string>

#include "orvexres.h"
#include "orvextrace.h"
#include "platform/dynlib.h"

extern "C" const OrvexResources OrvexResourceData;

namespace {

// The library's own file name is fixed here: a copy of the library under another name finds no
// module of this name and works without its menu.
constexpr const char *kLibraryFileName = "Orvex_English.dll";
// What the loader reports for a resource that the library does not hold.
constexpr int kErrorResourceNameNotFound = 1814;
constexpr int kMaxFileName = 199;

void log(const wchar_t *text) { traceMessage(kOrvexRouteDebugger, newVariantString(text)); }

class NqOrvex_Resource {
 public:
  NqOrvex_Resource(std::wstring language, std::string fileName, UINT menuId)
      : language_(std::move(language)), fileName_(std::move(fileName)), menuId_(menuId) {}
  ~NqOrvex_Resource() {
    try {
      string_.reset();
      if (menu_) {
        menu_.reset();
        traceMessage1(kOrvexRouteDebugger, L"Unloaded the \"%s\" menu resource.",
                      newVariantString(language_.c_str()));
      }
    } catch (...) {
      log(L"Exception occurred in NqOrvex_Resource destructor!");
    }
  }

  void attach() {
    if (string_)
      log(L"Resource string was not NULL upon load of the dll!");
    else
      string_ = std::make_unique<std::wstring>();
    std::string name = plat::libraryFileName(fileName_.substr(0, kMaxFileName));
    // The module of that name among the loaded ones; no reference is kept (the library does not
    // hold itself loaded), so the handle stays valid exactly as long as the library is loaded.
    std::string path = plat::moduleDirOf(reinterpret_cast<const void *>(&OrvexResourceData)) + "/" + name;
    module_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!module_) {
      log(L"Could not obtain a module handle for the language resource dll within the dll itself!");
      return;
    }
    dlclose(module_);
    try {
      menu_ = OrvexBuildMenu(OrvexResourceData, menuId_);
      if (menu_)
        traceMessage1(kOrvexRouteDebugger, L"\"%s\" menu resource loaded.",
                      newVariantString(language_.c_str()));
      else
        traceMessage2(kOrvexRouteDebugger, L"Could not load the \"%s\" menu resource with system error %d.",
                      newVariantString(language_.c_str()), newVariantInt(kErrorResourceNameNotFound));
    } catch (...) {
      traceMessage1(kOrvexRouteDebugger, L"Exception occurred while loading \"%s\" menu resource.",
                    newVariantString(language_.c_str()));
    }
  }

  HMODULE module() const { return module_; }
  OrvexMenu *menu() const { return menu_.get(); }

  std::wstring &loadString(UINT id) {
    if (!string_) string_ = std::make_unique<std::wstring>();
    string_->clear();
    try {
      const char *text = OrvexFindString(OrvexResourceData, id);
      if (!text) {
        traceMessage2(kOrvexRouteDebugger, L"Could not load string resource %d with system error %d.",
                      newVariantInt(static_cast<int>(id)), newVariantInt(kErrorResourceNameNotFound));
      } else {
        *string_ = OrvexWiden(std::string(text).substr(0, kOrvexMaxString).c_str());
      }
    } catch (...) {
      string_->clear();
      log(L"Exception occurred while attempting to load a string resource.");
    }
    return *string_;
  }

 private:
  std::wstring language_;
  std::string fileName_;
  UINT menuId_;
  std::unique_ptr<std::wstring> string_;
  std::unique_ptr<OrvexMenu> menu_;
  HMODULE module_ = nullptr;
};

std::unique_ptr<NqOrvex_Resource> g_resource;

__attribute__((constructor)) void processAttach() {
  try {
    g_resource = std::make_unique<NqOrvex_Resource>(L"English", kLibraryFileName, kOrvexMainMenuId);
    g_resource->attach();
  } catch (...) {
    log(L"Exception occurred while handling process attach event.");
  }
}

__attribute__((destructor)) void processDetach() { g_resource.reset(); }

}  // namespace

extern "C" HMODULE GetDLLModuleHandle() { return g_resource ? g_resource->module() : nullptr; }

extern "C" OrvexMenu *GetMenuResource() { return g_resource ? g_resource->menu() : nullptr; }

extern "C" std::wstring &GetStringResource(UINT id) {
  static std::wstring none;  // only when the resource object could not be created
  if (!g_resource) {
    none.clear();
    return none;
  }
  return g_resource->loadString(id);
}
