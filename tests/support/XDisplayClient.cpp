/*
 * Reads, draws on and watches one X display over a single Xlib connection, working out pixel
 * layouts from the colour masks so that 16-bit and deeper screens share the code. open() comes
 * first; close() also puts back the error handler that open() replaced. screenshot() and
 * windowPicture() both read through picture(), while the drawing calls turn colours into pixels
 * with pixelOf(). The watch calls choose the events, waitForEvents() sorts them into two records,
 * and the public waits copy a record out.
 */
#include "support/XDisplayClient.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace wztest {

namespace {

// Xlib's own handler ends the process on any protocol error; a test wants
// the failing call to fail instead.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Where one colour component sits in a pixel. On a 16-bit 5-6-5 screen the red mask 0xF800 gives
// shift 11 and 5 bits.
struct Channel {
  unsigned long mask;
  int shift;
  int bits;
};

// Counts the zeros below the mask's ones, then the ones. An empty mask gives shift 0 and 0 bits.
Channel channel(unsigned long mask) {
  Channel c{mask, 0, 0};
  while (mask != 0 && !(mask & 1)) mask >>= 1, ++c.shift;
  while (mask & 1) mask >>= 1, ++c.bits;
  return c;
}

// An n-bit value as 8 bits, its bits repeated into the low ones.
uint8_t widen(unsigned long value, int bits) {
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  if (bits <= 0) return 0;
  unsigned out = 0;
  // Copies are appended until there are 8 bits or more, and the surplus is shifted out below. For
  // 5 bits, 10110 becomes 1011010110, ten bits long, and dropping two leaves 10110101; so 31
  // widens to 255 and 0 stays 0.
  for (int filled = 0; filled < 8; filled += bits) out = (out << bits) | value;
  return static_cast<uint8_t>(out >> ((8 + bits - 1) / bits * bits - 8));
}

// Goes the other way from widen(): low bits that a narrow component has no room for are dropped,
// so 0xFF in 5 bits is 31 and, at shift 11, 0xF800.
unsigned long narrow(uint8_t value, const Channel& c) {
  const unsigned long v = c.bits >= 8 ? static_cast<unsigned long>(value) << (c.bits - 8)
                                      : static_cast<unsigned long>(value) >> (8 - c.bits);
  return (v << c.shift) & c.mask;
}

}  // namespace

bool XDisplayClient::open(const std::string& display) {
  // Ends an earlier connection first, which also puts its saved handler back; otherwise the
  // handler saved next would be ignoreError itself and the process's own would be lost.
  close();
  // Xlib has one error handler for the whole process. This one stays set even when connecting
  // fails, until close() or the destructor.
  m_previousHandler = reinterpret_cast<void*>(XSetErrorHandler(ignoreError));
  m_display = XOpenDisplay(display.c_str());
  return m_display != nullptr;
}

void XDisplayClient::close() {
  if (m_display) XCloseDisplay(m_display);
  if (m_previousHandler)
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previousHandler));
  m_previousHandler = nullptr;
  m_display = nullptr;
  m_mask = 0;
  m_buttons.clear();
  m_keys.clear();
}

int XDisplayClient::depth() const { return m_display ? DefaultDepth(m_display, 0) : 0; }

bool XDisplayClient::screenshot(XvncPicture& out) {
  if (!m_display) return false;
  const Window root = DefaultRootWindow(m_display);
  // The root's size now: the display's record keeps the size it had when
  // opened, and the screen may have changed size since.
  Window ignored = 0;
  int x0 = 0, y0 = 0;
  unsigned rootWidth = 0, rootHeight = 0, border = 0, rootDepth = 0;
  if (!XGetGeometry(m_display, root, &ignored, &x0, &y0, &rootWidth, &rootHeight, &border,
                    &rootDepth))
    return false;
  return picture(root, static_cast<int>(rootWidth), static_cast<int>(rootHeight), out);
}

bool XDisplayClient::picture(unsigned long drawable, int width, int height, XvncPicture& out) {
  if (width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(m_display, drawable, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // XGetImage gives null on a protocol error, for instance when part of the window lies off the
  // screen. The output is still untouched then.
  if (!image) return false;
  const Channel c[3] = {channel(image->red_mask), channel(image->green_mask),
                        channel(image->blue_mask)};
  out.width = width;
  out.height = height;
  out.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  for (int k = 0; k < 3; ++k) out.bits[k] = c[k].bits;
  // A screen of whole bytes in 32-bit pixels (the usual 24-bit one) is read
  // straight from the image's rows: through XGetPixel a full-HD screen took
  // a fifth of a second.
  bool bytes = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (const Channel& k : c) bytes = bytes && k.bits == 8 && k.shift % 8 == 0;
  // The byte of each component within a pixel, lowest first: masks 0xFF0000, 0xFF00 and 0xFF give
  // 2, 1 and 0.
  const int at[3] = {c[0].shift / 8, c[1].shift / 8, c[2].shift / 8};
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(image->data) +
                      static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line);
    uint8_t* p = out.pixel(0, y);
    for (int x = 0; x < width; ++x, p += 4) {
      if (bytes) {
        const uint8_t* q = row + static_cast<size_t>(x) * 4;
        p[0] = q[at[0]], p[1] = q[at[1]], p[2] = q[at[2]];
      } else {
        const unsigned long pixel = XGetPixel(image, x, y);
        for (int k = 0; k < 3; ++k) p[k] = widen((pixel & c[k].mask) >> c[k].shift, c[k].bits);
      }
      p[3] = 0xFF;
    }
  }
  XDestroyImage(image);
  return true;
}

std::vector<XDisplayClient::WindowInfo> XDisplayClient::viewableWindows() {
  std::vector<WindowInfo> out;
  if (!m_display) return out;
  // Windows still to look under. Their order does not matter, as the result is sorted at the end;
  // the root is searched but not listed.
  std::vector<Window> pending = {DefaultRootWindow(m_display)};
  const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
  while (!pending.empty()) {
    const Window parent = pending.back();
    pending.pop_back();
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A window that went meanwhile has no children to look at.
    if (!XQueryTree(m_display, parent, &root, &up, &children, &count)) continue;
    for (unsigned i = 0; i < count; ++i) {
      const Window w = children[i];
      XWindowAttributes attributes{};
      // A window that is not viewable is not searched either, since nothing under an unmapped
      // window can be viewable.
      if (!XGetWindowAttributes(m_display, w, &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      pending.push_back(w);
      WindowInfo info;
      info.id = w;
      windowName(w, info.name);
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      // Xlib hands out 32-bit property items as longs, 8 bytes each on 64-bit Linux, hence the
      // unsigned long. A property of another type or format leaves pid at -1.
      if (XGetWindowProperty(m_display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                             &items, &after, &data) == Success &&
          data && format == 32 && items == 1)
        info.pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
      if (data) XFree(data);
      out.push_back(std::move(info));
    }
    if (children) XFree(children);
  }
  std::sort(out.begin(), out.end(),
            [](const WindowInfo& a, const WindowInfo& b) { return a.id < b.id; });
  return out;
}

bool XDisplayClient::windowName(unsigned long window, std::string& out) {
  out.clear();
  if (!m_display) return false;
  XWindowAttributes attributes{};
  // Tells a window that is gone from one without a name: the first gives false, the second true
  // with an empty string.
  if (!XGetWindowAttributes(m_display, window, &attributes)) return false;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), 0,
                         4096, False, XInternAtom(m_display, "UTF8_STRING", False), &type,
                         &format, &items, &after, &data) == Success &&
      data && format == 8) {
    out.assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return true;
  }
  if (data) XFree(data);
  XTextProperty text{};
  if (XGetWMName(m_display, window, &text) && text.value) {
    out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
  }
  return true;
}

bool XDisplayClient::windowGeometry(unsigned long window, int& x, int& y, int& width,
                                    int& height) {
  if (!m_display) return false;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(m_display, window, &attributes)) return false;
  Window child = 0;
  // The attributes give a place relative to the parent, so the window's own corner is translated
  // to the root. Without borders, (10, 20) inside a window at (100, 50) gives (110, 70).
  if (!XTranslateCoordinates(m_display, window, attributes.root, 0, 0, &x, &y, &child))
    return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

bool XDisplayClient::windowPicture(unsigned long window, XvncPicture& out) {
  if (!m_display) return false;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(m_display, window, &attributes) ||
      attributes.map_state != IsViewable)
    return false;
  return picture(window, attributes.width, attributes.height, out);
}

// Callers check m_display first. In 5-6-5, 0xFF8000 becomes 31 << 11 | 32 << 5 | 0, which is
// 0xFC00.
uint64_t XDisplayClient::pixelOf(uint32_t rgb) const {
  Visual* visual = DefaultVisual(m_display, 0);
  return narrow(static_cast<uint8_t>(rgb >> 16), channel(visual->red_mask)) |
         narrow(static_cast<uint8_t>(rgb >> 8), channel(visual->green_mask)) |
         narrow(static_cast<uint8_t>(rgb), channel(visual->blue_mask));
}

bool XDisplayClient::putPicture(const XvncPicture& picture) {
  if (!m_display || picture.width <= 0 || picture.height <= 0) return false;
  const int depth = DefaultDepth(m_display, 0);
  XImage* image = XCreateImage(m_display, DefaultVisual(m_display, 0),
                               static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(picture.width),
                               static_cast<unsigned>(picture.height), 32, 0);
  if (!image) return false;
  // XDestroyImage() releases the data with free(), so it has to come from the malloc family.
  image->data = static_cast<char*>(
      std::calloc(static_cast<size_t>(image->bytes_per_line) * picture.height, 1));
  if (!image->data) {
    XDestroyImage(image);
    return false;
  }
  for (int64_t y = 0; y < picture.height; ++y)
    for (int64_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.pixel(x, y);
      XPutPixel(image, static_cast<int>(x), static_cast<int>(y),
                pixelOf(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]));
    }
  const Window root = DefaultRootWindow(m_display);
  XPutImage(m_display, root, DefaultGC(m_display, 0), image, 0, 0, 0, 0,
            static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height));
  XDestroyImage(image);
  // XPutImage() may leave the request in Xlib's buffer; XSync() waits until the server has handled
  // it.
  XSync(m_display, False);
  return true;
}

bool XDisplayClient::fillRect(int x, int y, int width, int height, uint32_t rgb) {
  if (!m_display) return false;
  GC gc = DefaultGC(m_display, 0);
  // The connection's default GC keeps this colour afterwards. putPicture() is not affected, as its
  // image carries full pixel values.
  XSetForeground(m_display, gc, pixelOf(rgb));
  XFillRectangle(m_display, DefaultRootWindow(m_display), gc, x, y,
                 static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(m_display, False);
  return true;
}

bool XDisplayClient::watchButtons() {
  if (!m_display) return false;
  m_buttons.clear();
  m_mask |= ButtonPressMask | ButtonReleaseMask;
  // XSelectInput() replaces this client's whole event mask on the root, so the bits add up in
  // m_mask; passing just the new ones would end an earlier watchKeys().
  XSelectInput(m_display, DefaultRootWindow(m_display), m_mask);
  XSync(m_display, False);
  return true;
}

bool XDisplayClient::watchKeys() {
  if (!m_display) return false;
  m_keys.clear();
  m_mask |= KeyPressMask;
  XSelectInput(m_display, DefaultRootWindow(m_display), m_mask);
  XSync(m_display, False);
  return true;
}

bool XDisplayClient::waitForEvents(const std::function<bool()>& enough, double seconds) {
  if (!m_display) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!enough()) {
    // Xlib's queue has to be emptied before poll(): events it has already read no longer make the
    // socket readable. A record can grow past the count asked for here.
    while (XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
      if (event.type == ButtonPress || event.type == ButtonRelease) {
        m_buttons.push_back(ButtonEvent{event.type == ButtonPress, event.xbutton.button,
                                        event.xbutton.x_root, event.xbutton.y_root});
      } else if (event.type == KeyPress) {
        char text[16];
        KeySym symbol = NoSymbol;
        // The symbol takes Shift into account, so Shift with the a key is recorded as "A"; the
        // text is not used.
        XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
        // The server presses modifiers itself to reach a symbol.
        const char* name = symbol != NoSymbol ? XKeysymToString(symbol) : nullptr;
        if (name && !IsModifierKey(symbol)) m_keys.push_back(name);
      }
    }
    if (enough()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Checked after a round of reading, so a wait of 0 seconds still picks up the events already
    // here.
    if (left <= 0) break;
    pollfd p{ConnectionNumber(m_display), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  return enough();
}

bool XDisplayClient::waitForButtons(size_t count, double seconds, std::vector<ButtonEvent>& out) {
  const bool all = waitForEvents([&] { return m_buttons.size() >= count; }, seconds);
  // The whole record is given, also when the time ran out, and it is kept: after a wait for 2
  // events, waiting for 2 more means asking for 4.
  out = m_buttons;
  return all;
}

bool XDisplayClient::waitForKeys(size_t count, double seconds, std::vector<std::string>& out) {
  const bool all = waitForEvents([&] { return m_keys.size() >= count; }, seconds);
  out = m_keys;
  return all;
}

XDisplayClient::~XDisplayClient() { close(); }

}  // namespace wztest
