/*
 * Binds one language-resource DLL at run time and hands out its strings, menu and module handle.
 * SetLanguage turns a language name into a file name, Load turns the file name into a loaded
 * library with three bound entry points, and the getters work through these. The constructor runs
 * both steps in that order and drops Load's result, so its caller learns of a failure from a null
 * GetMenu(), the last thing Load fills in. Strings and menu belong to the library and must not be
 * used once this object is gone.
 */
#include "nqlanguage.h"

#include "nqtrace.h"
#include "nqtypes.h"

namespace {
struct LanguageFile {
  const wchar_t *language, *file;
};
const LanguageFile kLanguages[] = {{L"English", L"Orvex_English.dll"},
                                   {L"French", L"Orvex_French.dll"},
                                   {L"German", L"Orvex_German.dll"},
                                   {L"Polish", L"Orvex_Polish.dll"},
                                   {L"Spanish", L"Orvex_Spanish.dll"}};
}  // namespace

NqLanguageResource::NqLanguageResource(const std::wstring &language) {
  SetLanguage(language);
  Load();
}

// Lets go of what points into the library before the library itself: the menu holder, the three
// function pointers, then the DLL.
NqLanguageResource::~NqLanguageResource() {
  try {
    if (menu_) {
      menu_->menu = nullptr;  // the library destroys its own menu when it is unloaded
      menu_.reset();
    }
    getMenu_ = nullptr;
    getString_ = nullptr;
    getModule_ = nullptr;
    library_.reset();
  } catch (...) {
    traceText(kRouteDiagnostic, L"Exception occurred attempting to unload the language resource DLL.");
  }
}

// Compares exactly, so "english" matches nothing: language_ takes the new name while fileName_
// keeps its old value, which is empty on a new object.
void NqLanguageResource::SetLanguage(const std::wstring &language) {
  language_ = language;
  for (const LanguageFile &l : kLanguages)
    if (language == l.language) {
      fileName_ = l.file;
      return;
    }
  traceMessage1(255, L"An unsupported language \"%s\" was specified.", newVariantString(language));
}

// With an installation folder of C:/Orvex/bin this gives C:/Orvex/bin/../dll, that is
// C:/Orvex/dll.
std::string NqLanguageResource::fallbackFolder() { return plat::installDir() + "/../dll"; }

bool NqLanguageResource::Load() {
  try {
    if (fileName_.empty()) {
      traceText(kRouteDiagnostic,
                L"No language resource DLL was loaded since no resource name (or language) was specified!");
      return false;
    }
    std::string name = narrow(fileName_);
    plat::Library lib = plat::loadLibrary(name);
    // The second place is fixed beside the installation, never the working folder, so that no
    // library planted where the program is started can take the place of the real one.
    if (!lib) lib = plat::loadLibraryFrom(fallbackFolder(), name);
    if (!lib) {
      traceMessage2(kRouteDiagnostic,
                    L"Could not load the language resource dll for language \"%s\" with resource name \"%s\".",
                    newVariantString(language_), newVariantString(fileName_));
      return false;
    }
    // From here on a missing entry point returns false but keeps the library and the pointers
    // bound so far; without GetMenuResource, for example, GetStringResource still works.
    library_ = std::move(lib);
    traceMessage1(kRouteDiagnostic, L"Loaded the language resource dll for language \"%s\".",
                  newVariantString(language_));
    getString_ = library_.function<StringFn>("GetStringResource");
    if (!getString_) {
      traceMessage1(kRouteDiagnostic, L"\"%s\" procedure address not loaded.", newVariantString(L"GetStringResource"));
      return false;
    }
    getMenu_ = library_.function<MenuFn>("GetMenuResource");
    if (!getMenu_) {
      traceMessage1(kRouteDiagnostic, L"\"%s\" procedure address not loaded.", newVariantString(L"GetMenuResource"));
      return false;
    }
    getModule_ = library_.function<ModuleFn>("GetDLLModuleHandle");
    if (!getModule_) {
      traceMessage1(kRouteDiagnostic, L"\"%s\" procedure address not loaded.",
                    newVariantString(L"GetDLLModuleHandle"));
      return false;
    }
    OrvexMenu *menu = getMenu_();
    if (!menu) return false;
    menu_ = std::make_unique<MenuHolder>();
    menu_->menu = menu;
    return true;
  } catch (...) {
    traceText(kRouteDiagnostic, L"Exception occurred attempting to load the language resource DLL.");
    return false;
  }
}

// Returns the address of a string the library owns, without copying it; an exception from the
// library is traced and becomes null, like an unbound entry point.
const std::wstring *NqLanguageResource::GetStringResource(int id) {
  if (!getString_) return nullptr;
  try {
    return &getString_(static_cast<UINT>(id));
  } catch (...) {
    traceMessage2(kRouteDiagnostic,
                  L"Exception occurred attempting to get resource string with id:%d from language resource \"%s\".",
                  newVariantInt(id), newVariantString(language_));
    return nullptr;
  }
}

HMODULE NqLanguageResource::GetModule() { return getModule_ ? getModule_() : nullptr; }
