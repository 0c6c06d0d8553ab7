/*
 * Describes the desktop's displays and switches their modes by way of GDK and XRandR. The
 * constructor builds a first configuration; after that, display events are counted, and a delayed
 * check rebuilds the configuration and tells the listeners. applyMode() works on the server
 * directly and leaves the stored configuration as it was, so a switch shows there only after a
 * rebuild. Code that talks to the display server runs on the main thread, and work posted to the
 * loop holds a counted reference, except for the destruction itself.
 */
#include "viewer/display/HVDisplayManagerMac.h"
#include "foundation/ZThread.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdk.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "viewer/display/HVDisplayConfig.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

Z_CLASS_NAME_DEF(HVDisplayManagerMac);

namespace {

const char kTag[] = "HVDisplayManagerMac";

// Constructed during static initialisation, which ties this class to the base class's name before
// HVDisplayManager::create() looks that name up.
const ZClassRegistration gRegistration(HVDisplayManagerMac::kClassName,
                                       HVDisplayManager::kClassName,
                                       &HVDisplayManagerMac::createInstance);

bool isX11(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display); }

// Frees an XRandR reply when the scope ends.
template <class T, void (*Free)(T*)>
struct XReply {
  // Owned, and null when the request failed; test the holder before using the arrow operator.
  T* p = nullptr;
  explicit XReply(T* reply) : p(reply) {}
  ~XReply() {
    if (p) Free(p);
  }
  // A copy would free the same reply twice.
  XReply(const XReply&) = delete;
  XReply& operator=(const XReply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};
using Resources = XReply<XRRScreenResources, XRRFreeScreenResources>;
using OutputInfo = XReply<XRROutputInfo, XRRFreeOutputInfo>;
using CrtcInfo = XReply<XRRCrtcInfo, XRRFreeCrtcInfo>;

// The answer points into the resources reply, so it is valid only until that reply is freed. Null
// means the reply has no mode with this identifier.
const XRRModeInfo* modeInfo(const XRRScreenResources* resources, RRMode id) {
  for (int i = 0; i < resources->nmode; ++i)
    if (resources->modes[i].id == id) return &resources->modes[i];
  return nullptr;
}

// Hz as xrandr reports them; 0 when the mode has no timings (Xvfb's own).
double refreshRate(const XRRModeInfo& info) {
  // A dot clock of 64,800,000 over 1440 dots and 750 lines gives 60 Hz. Interlaced, a pass draws
  // half the lines, so 32,400,000 over 1440 by 375 is 60 Hz too.
  double lines = info.vTotal;
  if (info.modeFlags & RR_DoubleScan) lines *= 2;
  if (info.modeFlags & RR_Interlace) lines /= 2;
  if (info.hTotal == 0 || lines == 0) return 0;
  return static_cast<double>(info.dotClock) / (static_cast<double>(info.hTotal) * lines);
}

// XRandR sizes are device pixels and the logical size is that divided by the scale: 3840x2160 at
// scale 2 becomes 1920x1080 logical. Depth stays 0, and applyMode() builds its candidates here
// too, so a request that names a depth matches none of them.
ZSmartPtr<HVDisplayMode> makeMode(const XRRModeInfo& info, int scale) {
  const int64_t width = info.width, height = info.height;
  return ZSmartPtr<HVDisplayMode>(new HVDisplayMode(
      static_cast<uint32_t>(info.id), width, height, width / scale, height / scale,
      refreshRate(info), 0, static_cast<double>(scale), (info.modeFlags & RR_Interlace) != 0));
}

// A quarter turn swaps the width and height a mode takes up on the screen; a half turn or a
// reflection does not.
bool rotatedSideways(Rotation rotation) { return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

// GDK answers in logical (application) pixels, not device pixels.
ZIntRect geometryOf(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  return ZIntRect{{g.x, g.y}, {g.width, g.height}};
}

// The monitor described by GDK alone, with its one current mode.
HVDisplaySource readOnlySource(GdkMonitor* monitor, uint32_t displayId) {
  HVDisplaySource source;
  source.displayId = displayId;
  source.bounds = geometryOf(monitor);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // The pixel size is worked back from the logical one: 1280x720 at scale 2 gives 2560x1440. GDK
  // reports the rate in millihertz, so 59940 becomes 59.94. The mode identifier is a fixed 1, as
  // there is no XRandR mode to name.
  source.current = new HVDisplayMode(
      1, source.bounds.size.width * scale, source.bounds.size.height * scale,
      source.bounds.size.width, source.bounds.size.height,
      gdk_monitor_get_refresh_rate(monitor) / 1000.0, 0, scale, false);
  source.offered.push_back(source.current);
  return source;
}

// A millimetre size for a pixel size at the screen's present density (96
// dots per inch when it reports none).
int millimetres(int pixels, int currentPixels, int currentMillimetres) {
  // Keeps the density: if 1920 pixels measure 508 mm now, 3840 pixels become 1016 mm. The product
  // is taken in 64 bits so that it cannot overflow an int.
  if (currentPixels > 0 && currentMillimetres > 0)
    return static_cast<int>(static_cast<int64_t>(pixels) * currentMillimetres / currentPixels);
  return static_cast<int>(pixels * 25.4 / 96);
}

}  // namespace

ZObject* HVDisplayManagerMac::createInstance() {
  ZAssertMainThread();
  return new HVDisplayManagerMac;
}

HVDisplayManagerMac::HVDisplayManagerMac() {
  // The reference taken here is given back at the end of the destructor.
  if (GdkDisplay* display = gdk_display_get_default())
    m_display = GDK_DISPLAY(g_object_ref(display));
  // The event base serves two ends: it is subtracted from event types in xevent(), and a negative
  // value means that XRandR cannot be used, which the other methods test before any XRandR call.
  if (isX11(m_display)) {
    int errorBase = 0;
    if (!XRRQueryExtension(gdk_x11_display_get_xdisplay(m_display), &m_randrEventBase, &errorBase))
      m_randrEventBase = -1;
  }
  ZSmartPtr<HVDisplayConfigMac> configuration;
  // Built here and not on first use, so that currentConfiguration() has an answer as soon as the
  // manager exists, whether or not monitoring is ever started.
  buildConfiguration(configuration);
  replaceConfiguration(configuration);
}

// The restore has to happen in this destructor: applyMode() is pure virtual in the base class and
// could no longer be reached from there. It also needs m_display, which is therefore released
// last.
HVDisplayManagerMac::~HVDisplayManagerMac() {
  // The registration carries no reference: it must not outlive the manager.
  unregisterCallback();
  // Switched modes last for the session only.
  restoreModes();
  zLog(kTag, this, 3, "~HVDisplayManagerMac");
  if (m_display) g_object_unref(m_display);
}

// Off the main thread the destruction is posted. The lambda carries the bare pointer because the
// last reference is already gone.
void HVDisplayManagerMac::destroy() {
  if (ZMainThreadLoop::isMainThread()) {
    HVDisplayManager::destroy();
    return;
  }
  // The display server is the main thread's to talk to.
  ZMainThreadLoop::perform([this] { HVDisplayManager::destroy(); }, false,
                           ZMainThreadLoop::kCommonModes);
}

// Goes through GDK's monitors and follows each to its XRandR output, CRTC and mode. A monitor for
// which one of these links is missing is still listed, with only what GDK knows of it.
void HVDisplayManagerMac::buildConfiguration(ZSmartPtr<HVDisplayConfigMac>& out) {
  std::vector<HVDisplaySource> sources;
  uint32_t mainDisplayId = 0;
  GListModel* monitors = m_display ? gdk_display_get_monitors(m_display) : nullptr;
  const guint count = monitors ? g_list_model_get_n_items(monitors) : 0;
  if (count == 0) zLog(kTag, this, 3, "zero active displays");

  // These stay null without X11 and XRandR. A non-null resources pointer therefore also vouches
  // for xdisplay and root in the loop below.
  Display* xdisplay = nullptr;
  Window root = 0;
  XRRScreenResources* resources = nullptr;
  if (isX11(m_display) && m_randrEventBase >= 0) {
    xdisplay = gdk_x11_display_get_xdisplay(m_display);
    root = gdk_x11_display_get_xrootwindow(m_display);
    // The "Current" request returns what the server already knows and does not probe the outputs,
    // which can be slow.
    resources = XRRGetScreenResourcesCurrent(xdisplay, root);
    if (resources) mainDisplayId = static_cast<uint32_t>(XRRGetOutputPrimary(xdisplay, root));
  }
  // Holds the reply to the end of the method, since the mode pointers used in the loop point into
  // it.
  Resources heldResources(resources);
  // GDK's monitors may name an output that was unplugged since: an X error,
  // which must not reach GDK's fatal handler.
  if (resources) gdk_x11_display_error_trap_push(m_display);

  for (guint i = 0; i < count; ++i) {
    // The list model hands out a new reference for each item, given back at the end of the loop
    // body.
    GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    if (!monitor) continue;
    RROutput output = resources ? gdk_x11_monitor_get_output(monitor) : 0;
    OutputInfo outputInfo(output ? XRRGetOutputInfo(xdisplay, resources, output) : nullptr);
    // An output that is connected but switched off has no CRTC, and so no current mode.
    CrtcInfo crtc(outputInfo && outputInfo->crtc
                      ? XRRGetCrtcInfo(xdisplay, resources, outputInfo->crtc)
                      : nullptr);
    const XRRModeInfo* current = crtc ? modeInfo(resources, crtc->mode) : nullptr;
    // Without an output the identifier is the monitor's position counted from one, which keeps
    // clear of 0, the value that stands for "no main display" below.
    if (!current) {
      // No output behind the monitor: what GDK knows, without switching.
      sources.push_back(readOnlySource(monitor, output ? static_cast<uint32_t>(output) : i + 1));
    } else {
      const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
      HVDisplaySource source;
      source.displayId = static_cast<uint32_t>(output);
      source.bounds = geometryOf(monitor);
      source.current = makeMode(*current, scale);
      // A listed mode that the resources reply does not describe is left out.
      for (int m = 0; m < outputInfo->nmode; ++m)
        if (const XRRModeInfo* info = modeInfo(resources, outputInfo->modes[m]))
          source.offered.push_back(makeMode(*info, scale));
      sources.push_back(std::move(source));
    }
    g_object_unref(monitor);
  }
  if (resources) gdk_x11_display_error_trap_pop_ignored(m_display);
  // Either no output is marked as primary or XRandR was not asked: the first monitor then counts
  // as the main one. With no monitors at all the identifier stays 0.
  if (mainDisplayId == 0 && !sources.empty()) mainDisplayId = sources.front().displayId;
  HVDisplayConfigMac::build(out, mainDisplayId, sources, kTag);
}

// Works in stages: find the output's own mode that matches the request, remember the present mode,
// grow the screen if needed, set the CRTC, then fit the screen. Nothing on the server changes
// before the growing step, so the refusals above it need no undoing.
int32_t HVDisplayManagerMac::applyMode(uint32_t displayId, HVDisplayMode* mode) {
  ZAssertMainThread();
  if (!mode) return -1;
  ZSmartPtr<ZString> text;
  mode->description(text);
  zLog(kTag, this, 3, "applying mode: %s", text ? text->UTF8String() : "");
  if (!isX11(m_display) || m_randrEventBase < 0) {
    zLog(kTag, this, 2, "display modes cannot be changed on this display server.");
    return -1;
  }
  Display* xdisplay = gdk_x11_display_get_xdisplay(m_display);
  Window root = gdk_x11_display_get_xrootwindow(m_display);
  const int screen = DefaultScreen(xdisplay);

  // An identifier that names no output is an X error, not a null answer.
  gdk_x11_display_error_trap_push(m_display);
  // Fetched anew for each switch: the reply carries the configuration timestamp that
  // XRRSetCrtcConfig() sends along, and the server turns down an outdated one.
  Resources resources(XRRGetScreenResourcesCurrent(xdisplay, root));
  OutputInfo output(resources ? XRRGetOutputInfo(xdisplay, resources.p, displayId) : nullptr);
  CrtcInfo crtc(output && output->crtc ? XRRGetCrtcInfo(xdisplay, resources.p, output->crtc)
                                       : nullptr);
  gdk_x11_display_error_trap_pop_ignored(m_display);
  const XRRModeInfo* chosen = nullptr;
  if (crtc) {
    // The display's modes carry its scale, which the request must share.
    int scale = 1;
    {
      // The display and its mode are reached through bare pointers, so they are used only while
      // the mutex keeps the configuration from being replaced.
      ZLockGuard guard(&m_mutex);
      HVDisplayInfo* display = m_configuration ? m_configuration->displayById(displayId) : nullptr;
      if (HVDisplayMode* current = display ? display->currentMode() : nullptr)
        scale = std::max(1, static_cast<int>(current->scale()));
    }
    // Each candidate is rebuilt the way buildConfiguration() made it and then compared with the
    // request, whose own identifier plays no part. The first match wins.
    for (int m = 0; m < output->nmode && !chosen; ++m) {
      const XRRModeInfo* info = modeInfo(resources.p, output->modes[m]);
      if (info && makeMode(*info, scale)->matches(*mode)) chosen = info;
    }
  }
  if (!chosen) {
    zLog(kTag, this, 2, "mode is not supported by display.");
    return -1;
  }
  // Comes after the refusals, so a refused request leaves no entry, and before the switch. The
  // mode remembered is the one in the stored configuration.
  rememberMode(displayId);

  // The screen must hold every CRTC: grown before the switch, fitted after.
  int width = 0, height = 0;
  // Gathers the extent of the other active CRTCs: one at x 1920 that is 1280 wide needs a screen
  // 3200 wide. Their reported sizes already allow for rotation.
  for (int c = 0; c < resources->ncrtc; ++c) {
    CrtcInfo other(resources->crtcs[c] == output->crtc
                       ? nullptr
                       : XRRGetCrtcInfo(xdisplay, resources.p, resources->crtcs[c]));
    if (other && other->mode != None) {
      width = std::max(width, other->x + static_cast<int>(other->width));
      height = std::max(height, other->y + static_cast<int>(other->height));
    }
  }
  // A mode's own size is unrotated: 1280x720 turned by 90 degrees takes up 720x1280.
  const bool sideways = rotatedSideways(crtc->rotation);
  width = std::max(width, crtc->x + static_cast<int>(sideways ? chosen->height : chosen->width));
  height = std::max(height, crtc->y + static_cast<int>(sideways ? chosen->width : chosen->height));
  // Xlib's cached screen size waits for GDK to see the change events: ask
  // the server.
  XWindowAttributes rootAttributes;
  if (!XGetWindowAttributes(xdisplay, root, &rootAttributes)) {
    rootAttributes.width = DisplayWidth(xdisplay, screen);
    rootAttributes.height = DisplayHeight(xdisplay, screen);
  }
  const int oldWidth = rootAttributes.width, oldHeight = rootAttributes.height;
  const int oldWidthMM = DisplayWidthMM(xdisplay, screen);
  const int oldHeightMM = DisplayHeightMM(xdisplay, screen);
  // Returns 0 or the X error code. The XSync makes the server answer before the trap is popped;
  // without it a late error would miss the trap.
  const auto setScreenSize = [&](int w, int h) {
    gdk_x11_display_error_trap_push(m_display);
    XRRSetScreenSize(xdisplay, root, w, h, millimetres(w, oldWidth, oldWidthMM),
                     millimetres(h, oldHeight, oldHeightMM));
    XSync(xdisplay, False);
    return static_cast<unsigned>(gdk_x11_display_error_trap_pop(m_display));
  };
  // From 1280x720 to 1920x1080 the screen grows first and needs no fitting. From 1920x1080 to
  // 1280x720 nothing grows, and the screen shrinks after the switch.
  const int grownWidth = std::max(width, oldWidth), grownHeight = std::max(height, oldHeight);
  const bool grow = grownWidth != oldWidth || grownHeight != oldHeight;
  if (grow) {
    if (unsigned error = setScreenSize(grownWidth, grownHeight)) {
      zLog(kTag, this, 2, "failed to begin display configuration with error %u.", error);
      return -1;
    }
  }
  // Changes the mode alone; position, rotation and outputs are sent back as they were read.
  // Returns the X error if there is one, otherwise the XRandR status, where 0 is success.
  const auto setCrtc = [&](RRMode to) {
    gdk_x11_display_error_trap_push(m_display);
    Status status = XRRSetCrtcConfig(xdisplay, resources.p, output->crtc, CurrentTime, crtc->x,
                                     crtc->y, to, crtc->rotation, crtc->outputs, crtc->noutput);
    XSync(xdisplay, False);
    unsigned error = static_cast<unsigned>(gdk_x11_display_error_trap_pop(m_display));
    return error ? error : static_cast<unsigned>(status);
  };
  // Undoes in reverse order: the old mode goes back while the screen is still large enough for
  // both, and only then does the old screen size return. If the mode cannot be put back, the size
  // is left alone.
  const auto cancel = [&](bool crtcChanged) {
    unsigned error = crtcChanged ? setCrtc(crtc->mode) : 0;
    if (!error && (grow || crtcChanged)) error = setScreenSize(oldWidth, oldHeight);
    if (error) zLog(kTag, this, 2, "failed to cancel display configuration with error %u.", error);
  };
  if (unsigned error = setCrtc(chosen->id)) {
    zLog(kTag, this, 2, "failed to configure display with mode %u with error %u.",
         mode->modeId(), error);
    cancel(false);
    return -1;
  }
  // Skipped when the grown size is already the exact one, as with a single display moving to a
  // larger mode.
  if (width != grownWidth || height != grownHeight) {
    if (unsigned error = setScreenSize(width, height)) {
      zLog(kTag, this, 2, "failed to complete display configuration with error %u.", error);
      cancel(true);
      return -1;
    }
  }
  return 0;
}

void HVDisplayManagerMac::startMonitoring() {
  ZAssertMainThread();
  // The counted reference keeps the manager alive until the posted call has run.
  ZSmartPtr<HVDisplayManagerMac> self(this);
  ZMainThreadLoop::perform([self] { self->registerCallback(); }, false,
                           ZMainThreadLoop::kCommonModes);
}

void HVDisplayManagerMac::stopMonitoring() {
  ZAssertMainThread();
  ZSmartPtr<HVDisplayManagerMac> self(this);
  ZMainThreadLoop::perform([self] { self->unregisterCallback(); }, false,
                           ZMainThreadLoop::kCommonModes);
}

void HVDisplayManagerMac::registerCallback() {
  // A second start must not connect again: the new handler identifier would replace the first,
  // which could then never be disconnected.
  if (m_callbackRegistered) return;
  if (m_display) {
    // XRandR's events on X11; elsewhere GDK's monitor list tells.
    if (isX11(m_display) && m_randrEventBase >= 0)
      m_xeventHandler = g_signal_connect(m_display, "xevent",
                                         G_CALLBACK(&HVDisplayManagerMac::xevent), this);
    else
      m_xeventHandler = g_signal_connect_swapped(
          gdk_display_get_monitors(m_display), "items-changed",
          G_CALLBACK(+[](HVDisplayManagerMac* self) { self->reconfigured(); }), this);
  }
  // Still 0 when there is no display or the connection failed; the flag then stays false and a
  // later start tries again.
  if (m_xeventHandler) {
    m_callbackRegistered = true;
    zLog(kTag, this, 3, "registered display reconfiguration callback");
  } else {
    zLog(kTag, this, 3, "failed to register display reconfiguration callback");
  }
}

void HVDisplayManagerMac::unregisterCallback() {
  if (!m_callbackRegistered) return;
  // The same test as in registerCallback(), because a handler identifier is valid only on the
  // object it was connected to. Both inputs are settled in the constructor, so the answer cannot
  // change in between.
  if (isX11(m_display) && m_randrEventBase >= 0)
    g_signal_handler_disconnect(m_display, m_xeventHandler);
  else
    g_signal_handler_disconnect(gdk_display_get_monitors(m_display), m_xeventHandler);
  m_xeventHandler = 0;
  m_callbackRegistered = false;
}

int HVDisplayManagerMac::xevent(_GdkDisplay*, const void* event, void* manager) {
  auto* self = static_cast<HVDisplayManagerMac*>(manager);
  // XRandR's events are numbered from the base: with a base of 89, type 89 is a screen change and
  // 90 a notify event. Core events have lower numbers, come out negative and match neither.
  const int type = static_cast<const XEvent*>(event)->type - self->m_randrEventBase;
  if (type == RRScreenChangeNotify || type == RRNotify) self->reconfigured();
  return FALSE;  // GDK handles the event as well
}

// Each event adds one to the count and posts one check. With events at 0 and 0.4 seconds, the
// check at 1.0 brings the count from 2 to 1 and stops; the one at 1.4 reaches 0 and rebuilds.
void HVDisplayManagerMac::reconfigured() {
  {
    ZLockGuard guard(&m_mutex);
    ++m_pendingReconfigurations;
  }
  ZSmartPtr<HVDisplayManagerMac> self(this);
  ZMainThreadLoop::performAfterDelay([self] { self->checkReconfiguration(); }, 1.0,
                                     ZMainThreadLoop::kCommonModes);
}

void HVDisplayManagerMac::checkReconfiguration() {
  {
    ZLockGuard guard(&m_mutex);
    if (--m_pendingReconfigurations != 0) return;
  }
  ZSmartPtr<HVDisplayConfigMac> configuration;
  buildConfiguration(configuration);
  replaceConfiguration(configuration);
  // Comes after the replacement, so a listener that asks for the current configuration gets the
  // new one.
  m_changeListeners.invoke(this);
}
