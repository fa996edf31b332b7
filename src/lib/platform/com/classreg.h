// The component model's class registry: keys with named values, as the system registry's class
// root holds them ("CLSID\{...}\InprocServer32" and the like). It is kept per user in the file
// classes.reg of the suite's configuration folder. The default value of a key has the empty name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plat::com {

class ClassRegistry {
 public:
  // Creates the key (and its parents) when missing.
  static bool createKey(const std::string &key);
  static bool setValue(const std::string &key, const std::string &name, const std::string &value);
  static std::optional<std::string> getValue(const std::string &key, const std::string &name = {});
  static bool keyExists(const std::string &key);
  // Removes the key with its values and every subkey.
  static bool deleteTree(const std::string &key);
  // Names of the direct subkeys.
  static std::vector<std::string> subKeys(const std::string &key);
  // The file in use (tests point XDG_CONFIG_HOME elsewhere).
  static std::string filePath();
};

}  // namespace plat::com
