// Loading shared libraries by name. Libraries of the suite are loaded only from its installation
// folder (the folder of the running program, or of the library that asks), by absolute path, so
// that no file planted in the working or user folder can take their place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace plat {

class Library {
 public:
  Library() = default;
  explicit Library(void *handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~Library();
  Library(Library &&o) noexcept;
  Library &operator=(Library &&o) noexcept;
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  void *symbol(const char *name) const;
  template <typename F>
  F function(const char *name) const {
    return reinterpret_cast<F>(symbol(name));
  }
  const std::string &path() const { return path_; }
  void *handle() const { return handle_; }
  void *release();
  void reset();

 private:
  void *handle_ = nullptr;
  std::string path_;
};

// The file name a library of the given name has here: a trailing ".dll" (any case) is replaced
// by ".so"; a name without extension gets ".so". Folders in the name are kept.
std::string libraryFileName(std::string_view name);

// Loads the named library from the installation folder (or from `folder` when given). A name
// with a folder part is refused unless it is absolute. On failure the returned Library is empty and
// `error` (when given) says why.
Library loadLibrary(std::string_view name, std::string *error = nullptr);
Library loadLibraryFrom(const std::string &folder, std::string_view name, std::string *error = nullptr);

// Raw-handle forms for code that keeps a loaded library as a plain handle (Library::release()).
void *symbolOf(void *handle, const char *name);
// Closes a released handle; true on success.
bool closeHandle(void *handle);

// Absolute path of the running program, its folder, and the folder of the shared object or program
// that contains `address` (the installation folder of a library).
std::string programPath();
std::string programDir();
std::string moduleDirOf(const void *address);
// The installation folder: ZEL_INSTALL_DIR when set (tests), else the program's folder.
std::string installDir();
void setInstallDirForTest(std::string dir);
}  // namespace plat
