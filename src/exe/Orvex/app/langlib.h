// One language library of the client: its file is "Orvex_<name>.dll" in the installation
// folder; once loaded it gives the module handle, the strings by number and the main menu.
#pragma once

#include <string>

#include "platform/dynlib.h"
#include "platform/types.h"
#include "platform/ui/menu.h"

struct OrvexMenu;

class OrvexLanguageLibrary {
 public:
  OrvexLanguageLibrary() = default;
  ~OrvexLanguageLibrary() = default;
  OrvexLanguageLibrary(const OrvexLanguageLibrary &) = delete;
  OrvexLanguageLibrary &operator=(const OrvexLanguageLibrary &) = delete;

  void SetLanguage(const std::wstring &name) { name_ = name; }
  const std::wstring &GetLanguage() const { return name_; }
  // Loads the library; false (with the loader's reason traced) when it is missing or lacks
  // one of its entry points.
  bool Load();
  bool IsLoaded() const { return static_cast<bool>(lib_); }
  HMODULE GetModule() const;
  // The string with that number; empty when the library has none or is not loaded.
  std::wstring GetString(UINT id) const;
  // A new menu bar built from the library's main menu (owned by the caller); null when the
  // library holds no menu.
  HMENU BuildMenu() const;

 private:
  using ModuleFn = HMODULE (*)();
  using MenuFn = OrvexMenu *(*)();
  using StringFn = std::wstring &(*)(UINT);
  std::wstring name_;
  plat::Library lib_;
  ModuleFn module_ = nullptr;
  MenuFn menu_ = nullptr;
  StringFn string_ = nullptr;
};

// Text conversions between the program's wide texts and the window layer's UTF-8.
std::string orvexNarrow(const std::wstring &text);
std::wstring orvexWiden(const std::string &text);
