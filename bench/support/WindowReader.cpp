/*
 * Reads windows over an Xlib connection opened in the constructor; ok() must be true before a
 * window is listed or read, as those methods use the connection unchecked. Window ids come from
 * windowsTitled() and go to the reading methods. A window can vanish in between, so X errors are
 * swallowed and show up as failed return values.
 */
#include "support/WindowReader.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace wzbench {

namespace {

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

WindowReader::WindowReader(const std::string& display) {
  m_x = XOpenDisplay(display.c_str());
  // The handler holds for the whole process, not just this connection. Xlib's default one would
  // exit on a protocol error.
  if (m_x) XSetErrorHandler(ignoreXErrors);
}

WindowReader::~WindowReader() {
  if (m_x) XCloseDisplay(m_x);
}

std::vector<Window> WindowReader::windowsTitled(const std::string& ending) {
  std::vector<Window> out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count)) return out;
  const Atom utf8 = XInternAtom(m_x, "UTF8_STRING", False);
  const Atom name = XInternAtom(m_x, "_NET_WM_NAME", False);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_x, children[i], &a) || a.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 1024 bytes of title are read, and the ending of a
    // longer one is not seen.
    if (XGetWindowProperty(m_x, children[i], name, 0, 256, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      const std::string title(reinterpret_cast<char*>(data), items);
      if (title.size() >= ending.size() &&
          title.compare(title.size() - ending.size(), ending.size(), ending) == 0)
        out.push_back(children[i]);
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return out;
}

bool WindowReader::size(Window w, int& width, int& height) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(m_x, w, &a)) return false;
  width = a.width;
  height = a.height;
  return true;
}

// A point outside the window makes XGetImage fail, which gives -1.
int64_t WindowReader::pixel(Window w, int x, int y) {
  XImage* image = XGetImage(m_x, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return -1;
  const int64_t value = int64_t(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return value;
}

bool WindowReader::find(Window w, uint32_t rgb, int& x0, int& y0, int& x1, int& y1) {
  int width = 0, height = 0;
  if (!size(w, width, height)) return false;
  XImage* image = XGetImage(m_x, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image) return false;
  // The box starts inside out, so the first match sets all four sides, and x1 stays -1 without
  // one. Both corners are inclusive: a lone match at (5, 7) gives 5, 7, 5, 7.
  x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (close(uint32_t(XGetPixel(image, x, y)), rgb)) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  XDestroyImage(image);
  return x1 >= 0;
}

bool WindowReader::save(Window w, const std::string& path) {
  int width = 0, height = 0;
  if (!size(w, width, height)) return false;
  XImage* image = XGetImage(m_x, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image) return false;
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      uint8_t* out = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
      // The alpha is fixed at opaque whatever the X pixel's top byte holds: 0x302010 becomes 30 20
      // 10 FF.
      out[0] = uint8_t(p >> 16), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p), out[3] = 255;
    }
  XDestroyImage(image);
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkTexture* texture =
      gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes, size_t(width) * 4);
  const bool saved = gdk_texture_save_to_png(texture, path.c_str());
  g_object_unref(texture);
  g_bytes_unref(bytes);
  return saved;
}

// Compared per channel: 0x80 against 0x98 differs by 24 and passes, 0x99 fails. Bits above the low
// 24 are ignored, so find() can pass raw X pixels.
bool WindowReader::close(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 24) return false;
  return true;
}

}  // namespace wzbench
