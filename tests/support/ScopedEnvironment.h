// Environment variables changed for one test: each set() remembers what
// was there, and destruction puts it all back (or unsets it again), so the
// next test in the same process starts from the same environment.
//
// Threading: the test's thread; the environment is the whole process's,
// so no other thread may read it meanwhile.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace wztest {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  // One variable from the start; null unsets it.
  ScopedEnvironment(const std::string& name, const char* value) { set(name, value); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto i = m_saved.rbegin(); i != m_saved.rend(); ++i) {
      if (i->second.first)
        setenv(i->first.c_str(), i->second.second.c_str(), 1);
      else
        unsetenv(i->first.c_str());
    }
  }

  // Null unsets the variable.
  void set(const std::string& name, const char* value) {
    const char* old = getenv(name.c_str());
    m_saved.push_back({name, {old != nullptr, old ? old : ""}});
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

}  // namespace wztest
