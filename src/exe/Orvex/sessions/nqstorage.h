// Stored settings: initialization files (the session files) and registry keys of the current
// user (the preferences), behind one interface that addresses a value by section and key.
// Failures are traced on the diagnostic route and answered with false; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

class NqOrvex_Storage {
 public:
  virtual ~NqOrvex_Storage() = default;
  virtual void Initialise(int) {}
  virtual bool GetString(const std::wstring &key, std::wstring &value) = 0;
  virtual bool SetString(const std::wstring &key, const std::wstring &value) = 0;
  virtual bool GetInt(const std::wstring &key, int32_t &value) = 0;
  virtual bool SetInt(const std::wstring &key, int32_t value) = 0;
  virtual bool GetUInt(const std::wstring &key, uint32_t &value) = 0;
  virtual bool SetUInt(const std::wstring &key, uint32_t value) = 0;
};

// The longest value the stores hand out, in characters.
constexpr size_t kStoredValueMax = 299;

// An initialization file: "[section]" lines, then "key=value" lines; section and key names
// compare without regard to ASCII case. Every call reads the file anew; every write rewrites it
// whole (a reader never sees half a file) and keeps every line it does not change.
class NqOrvex_StorageIni : public NqOrvex_Storage {
 public:
  void SetFileName(const std::wstring &path) { file_ = path; }
  void SetSection(const std::wstring &name) {
    if (!name.empty()) section_ = name;
  }
  const std::wstring &GetSection() const { return section_; }

  bool GetString(const std::wstring &key, std::wstring &value) override;
  bool SetString(const std::wstring &key, const std::wstring &value) override;
  bool GetInt(const std::wstring &key, int32_t &value) override;
  bool SetInt(const std::wstring &key, int32_t value) override;
  bool GetUInt(const std::wstring &key, uint32_t &value) override;
  bool SetUInt(const std::wstring &key, uint32_t value) override;

 private:
  std::wstring section_, file_;
};

// The parsing under the file store, usable on text alone (and by the fuzz target).
namespace nqini {
// Files larger than this are taken as unreadable.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
// The value of section/key in the text; false when the section or key is missing.
bool find(std::string_view text, std::string_view section, std::string_view key, std::string &value);
// The text with section/key set to value: the key's line replaced in place, or a line added at
// the end of the section, or the section added at the end of the text.
std::string set(std::string_view text, std::string_view section, std::string_view key, std::string_view value);
}  // namespace nqini

// A thin wrapper over one open registry key.
class NqRegistryAccessRegistry {
 public:
  NqRegistryAccessRegistry() = default;
  ~NqRegistryAccessRegistry() { Close(); }
  NqRegistryAccessRegistry(const NqRegistryAccessRegistry &) = delete;
  NqRegistryAccessRegistry &operator=(const NqRegistryAccessRegistry &) = delete;

  LONG Create(plat::HKEY root, const std::wstring &path);
  LONG Open(plat::HKEY root, const std::wstring &path);
  // byteCount in: the buffer's size in bytes (at most 300); the text is at most 299 characters.
  LONG QueryString(std::wstring &buffer, const std::wstring &name, DWORD &byteCount);
  LONG QueryInt(int32_t &value, const std::wstring &name);
  LONG SetString(const std::wstring &value, const std::wstring &name);
  LONG SetInt(int32_t value, const std::wstring &name);
  LONG SetStringAt(plat::HKEY root, const std::wstring &path, const std::wstring &value, const std::wstring &name);
  void Close();
  LONG CloseKey();
  plat::HKEY GetOpenKey() const { return open_; }
  const std::string &GetOpenPath() const { return openPath_; }

 private:
  LONG take(LONG status, plat::HKEY made, const std::string &path);
  plat::HKEY opening_ = nullptr;
  plat::HKEY open_ = nullptr;
  std::string openPath_;
};

// Registry values below HKEY_CURRENT_USER; the section is a whole key path.
class NqOrvex_StorageRegistry : public NqOrvex_Storage {
 public:
  NqOrvex_StorageRegistry();
  ~NqOrvex_StorageRegistry() override { key_.Close(); }
  void SetSection(const std::wstring &path);
  const std::wstring &GetSection() const { return path_; }

  bool GetString(const std::wstring &key, std::wstring &value) override;
  bool SetString(const std::wstring &key, const std::wstring &value) override;
  bool GetInt(const std::wstring &key, int32_t &value) override;
  bool SetInt(const std::wstring &key, int32_t value) override;
  bool GetUInt(const std::wstring &key, uint32_t &value) override;
  bool SetUInt(const std::wstring &key, uint32_t value) override;

 private:
  bool open();
  void close();
  void reportStatus(const wchar_t *format, const std::wstring &name, LONG status);
  NqRegistryAccessRegistry key_;
  std::wstring path_;
  std::wstring errorText_;
};
