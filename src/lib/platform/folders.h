// The user's folders (XDG), the environment and temporary files.
#pragma once

#include <optional>
#include <string>

namespace plat {
std::string homeDir();
// $XDG_CONFIG_HOME or ~/.config, and $XDG_DATA_HOME or ~/.local/share; the suite's own folder
// beneath them is "Norvane". Created (mode 0700) on first use.
std::string userConfigDir();
std::string userDataDir();
// Where per-user run-time objects live ($XDG_RUNTIME_DIR, else a private folder in /tmp).
std::string userRuntimeDir();
// The user's documents folder: $XDG_DOCUMENTS_DIR when absolute, else ~/Documents (not created).
std::string documentsDir();
// The user's desktop folder: $XDG_DESKTOP_DIR when absolute, else ~/Desktop (not created).
std::string desktopDir();
std::string tempDir();

std::optional<std::string> getEnv(const char *name);
void setEnv(const char *name, const std::string &value);
void unsetEnv(const char *name);

// Creates the folder and its parents with the given mode; true when it exists afterwards.
bool makeDirs(const std::string &path, unsigned mode = 0700);
bool fileExists(const std::string &path);
bool dirExists(const std::string &path);
}  // namespace plat
