#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qox::testing {

// Sets an environment variable (or clears it, for a null value) for the life of the object,
// then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : _name(name) {
    if (const char* old = std::getenv(name)) _old = old;
    set(name, value);
  }
  ScopedEnv(const char* name, const std::filesystem::path& value)
      : ScopedEnv(name, value.string().c_str()) {}
  ~ScopedEnv() { set(_name.c_str(), _old ? _old->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const char* name, const char* value) {
#if defined(_WIN32)
    // An empty value removes the variable.
    _putenv_s(name, value ? value : "");
#else
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

  std::string _name;
  std::optional<std::string> _old;
};

}  // namespace qox::testing
