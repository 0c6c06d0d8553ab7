/*
 * Swaps libepoxy's function pointers for wrappers that count each call, note its order and pass it
 * on to the driver. One X-macro list yields the indices, the table of entry points and the
 * wrappers, so the three stay in step. The tables are global, so just one counter can be installed
 * at a time.
 */
#include "support/gl/GLCallCounter.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>
#include <cstdint>

namespace wztest {

namespace {

// The counted entry points, without their "gl" prefix.
#define WZ_GL_COUNTED(X) \
  X(Enable)              \
  X(Disable)             \
  X(DepthMask)           \
  X(Viewport)            \
  X(LineWidth)           \
  X(BlendFunc)           \
  X(BlendFuncSeparate)   \
  X(FrontFace)           \
  X(PolygonOffset)       \
  X(Scissor)             \
  X(StencilFunc)         \
  X(StencilOp)           \
  X(StencilMask)         \
  X(ClearStencil)        \
  X(ClearColor)          \
  X(Clear)               \
  X(BindFramebuffer)     \
  X(BindRenderbuffer)    \
  X(PixelStorei)         \
  X(ReadPixels)          \
  X(GetIntegerv)         \
  X(GetString)

// kEnable is 0, kGetString is 21, and kCounted is therefore 22, the size of the tables.
enum : size_t {
#define WZ_INDEX(name) k##name,
  WZ_GL_COUNTED(WZ_INDEX)
#undef WZ_INDEX
      kCounted
};

struct EntryPoint {
  const char* name;
  void** slot;     // libepoxy's pointer
  void* wrapper;   // the counting function
  void* saved;     // the pointer before the counter
  void* real;      // the driver's function
};

std::array<size_t, kCounted> gCounts{};
std::vector<size_t> gOrder;
EntryPoint gEntryPoints[kCounted];
bool gInstalled = false;

template <class F>
struct Wrapper;

// Takes the signature apart from the pointer's type. GL passes no user data, so the index is a
// template argument and each entry point gets its own function.
template <class R, class... A>
struct Wrapper<R (*)(A...)> {
  template <size_t I>
  static R call(A... args) {
    ++gCounts[I];
    gOrder.push_back(I);
    return reinterpret_cast<R (*)(A...)>(gEntryPoints[I].real)(args...);
  }
};

// Also nulls saved and real, so it must not run while a counter is installed.
void describe() {
#define WZ_DESCRIBE(name)                                                       \
  gEntryPoints[k##name] = {                                                     \
      "gl" #name, reinterpret_cast<void**>(&epoxy_gl##name),                    \
      reinterpret_cast<void*>(&Wrapper<decltype(epoxy_gl##name)>::call<k##name>), \
      nullptr, nullptr};
  WZ_GL_COUNTED(WZ_DESCRIBE)
#undef WZ_DESCRIBE
}

}  // namespace

GLCallCounter::GLCallCounter() {
  // A second counter stays not ok, and its destructor then leaves the first one's pointers alone.
  if (gInstalled) return;
  describe();
  for (EntryPoint& entry : gEntryPoints) {
    // The driver's own function: libepoxy's pointer may still lead to its
    // resolver, which would call back into the wrapper.
    entry.real = reinterpret_cast<void*>(eglGetProcAddress(entry.name));
    // No pointer has been replaced yet, so a failure here needs no undoing.
    if (!entry.real) return;
  }
  for (EntryPoint& entry : gEntryPoints) {
    entry.saved = *entry.slot;
    *entry.slot = entry.wrapper;
  }
  gInstalled = true;
  m_ok = true;
  clear();
}

GLCallCounter::~GLCallCounter() {
  if (!m_ok) return;
  for (EntryPoint& entry : gEntryPoints) *entry.slot = entry.saved;
  gInstalled = false;
}

size_t GLCallCounter::count(const std::string& name) const {
  // Names carry the "gl" prefix; an unlisted one gives 0, just like one that was not called.
  for (size_t i = 0; i < kCounted; ++i)
    if (name == gEntryPoints[i].name) return gCounts[i];
  return 0;
}

size_t GLCallCounter::total() const {
  size_t sum = 0;
  for (size_t count : gCounts) sum += count;
  return sum;
}

std::vector<std::string> GLCallCounter::calls() const {
  std::vector<std::string> names;
  names.reserve(gOrder.size());
  for (size_t index : gOrder) names.emplace_back(gEntryPoints[index].name);
  return names;
}

void GLCallCounter::clear() {
  gCounts.fill(0);
  gOrder.clear();
}

}  // namespace wztest
