// Counts the GL calls that code makes, per entry point. libepoxy calls GL
// through global function pointers (epoxy_glEnable and so on); while a
// counter lives, the pointers of the render-state entry points and of the
// queries a state manager makes lead to counting wrappers around the real
// functions, and the destructor puts the previous pointers back. Code
// compiled against <epoxy/gl.h> is counted without any change to it.
//
// Threading: one counter at a time, on the thread whose GL context is
// current; the wrappers count without a lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wztest {

class GLCallCounter {
 public:
  // Needs a current GL context (the real entry points come from EGL).
  GLCallCounter();
  ~GLCallCounter();
  GLCallCounter(const GLCallCounter&) = delete;
  GLCallCounter& operator=(const GLCallCounter&) = delete;

  // Every counted entry point was found and the counter is installed.
  bool ok() const { return m_ok; }
  // Calls of one entry point ("glEnable") since the last clear().
  size_t count(const std::string& name) const;
  // Calls of every counted entry point since the last clear().
  size_t total() const;
  // Their names in call order.
  std::vector<std::string> calls() const;
  void clear();

 private:
  bool m_ok = false;
};

}  // namespace wztest
