// The functions of a system library that only some features use (printing,
// print previews, the platform HTTP engine, update archives), looked up
// when a feature first needs them instead of linked: the program then
// starts without loading and relocating that library and everything it
// pulls in. A feature whose library is missing fails through its own
// error path; the rest of the program runs as usual.
//
// A library is named by its fixed soname and found in the system's library
// path only; it is never unloaded, so the addresses stay valid.
//
// Threading: any thread; the first call loads the library once for all,
// later calls return what the first found.
#pragma once

#include <cstddef>
#include <cstring>
#include <mutex>

class ZLazyLibrary {
 public:
  // Opens the library and looks each name up into the slot of the same
  // index; true when the library and every function were found. A failure
  // is logged with the loader's text, and leaves the slots null.
  static bool load(const char* soname, const char* const* names, size_t count, void** slots);
};

// A table struct lists its functions with these, from one list of names:
//   #define CURL_FUNCTIONS(F) F(curl_easy_init) F(curl_easy_cleanup)
//   struct CurlFunctions { CURL_FUNCTIONS(WZ_LAZY_MEMBER) };
//   const char* const kNames[] = {CURL_FUNCTIONS(WZ_LAZY_NAME)};
#define WZ_LAZY_MEMBER(name) decltype(&::name) name;
#define WZ_LAZY_NAME(name) #name,

// A table of function pointers filled from a lazily loaded library.
template <class Table>
class ZLazyFunctions {
 public:
  template <size_t N>
  ZLazyFunctions(const char* soname, const char* const (&names)[N])
      : m_soname(soname), m_names(names), m_count(N) {
    static_assert(sizeof(Table) == N * sizeof(void*), "one name for each member of the table");
  }

  // The table, or null when the library or one of its functions is missing.
  const Table* get() {
    std::call_once(m_once, [this] {
      void* slots[sizeof(Table) / sizeof(void*)] = {};
      if (!ZLazyLibrary::load(m_soname, m_names, m_count, slots)) return;
      std::memcpy(&m_table, slots, sizeof m_table);
      m_loaded = true;
    });
    return m_loaded ? &m_table : nullptr;
  }

 private:
  const char* m_soname;
  const char* const* m_names;
  size_t m_count;
  std::once_flag m_once;
  Table m_table{};
  bool m_loaded = false;
};
