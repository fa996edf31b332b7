// The binding to one language-resource library: its file by language name, its three entry
// points and its main menu. The main frame keeps one per language; other code makes a temporary
// one for a single use (the host-key question builds its dialog from one).
#pragma once

#include <memory>
#include <string>

#include "orvexres.h"
#include "platform/dynlib.h"

class NqLanguageResource {
 public:
  struct MenuHolder {
    OrvexMenu *menu = nullptr;
  };

  NqLanguageResource() = default;
  explicit NqLanguageResource(const std::wstring &language);
  virtual ~NqLanguageResource();
  NqLanguageResource(const NqLanguageResource &) = delete;
  NqLanguageResource &operator=(const NqLanguageResource &) = delete;

  // "English", "French", "German", "Polish", "Spanish" (exact); another name is reported and
  // leaves the file name as it was.
  void SetLanguage(const std::wstring &language);
  // True when the library is loaded, its three entry points bound and its menu obtained.
  bool Load();
  // The library's shared string (valid until the next call), or null.
  const std::wstring *GetStringResource(int id);
  HMODULE GetModule();
  MenuHolder *GetMenu() const { return menu_.get(); }
  const std::wstring &GetLanguage() const { return language_; }
  const std::wstring &GetFileName() const { return fileName_; }

  // The folder searched after the installation folder (the "dll" folder beside it).
  static std::string fallbackFolder();

 private:
  using StringFn = std::wstring &(*)(UINT);
  using MenuFn = OrvexMenu *(*)();
  using ModuleFn = HMODULE (*)();

  std::wstring language_;
  std::unique_ptr<MenuHolder> menu_;
  plat::Library library_;
  std::wstring fileName_;
  MenuFn getMenu_ = nullptr;
  StringFn getString_ = nullptr;
  ModuleFn getModule_ = nullptr;
};
