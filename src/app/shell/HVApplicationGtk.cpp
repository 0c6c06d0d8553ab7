// The application object's GTK side: the capture-phase controller that
// hands every event of an attached window to the filter first, the
// conversion of GDK events, and the keyboard lock as system shortcuts
// inhibited on the attached windows.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/shell/HVApplication.h"
#include "foundation/ZThread.h"

namespace {

// Marks the controllers that attachToWindow() adds, so that detachWindows() can pick them out
// among a window's other controllers.
constexpr char kControllerName[] = "HVApplication";

// Several modifiers add up: Control with Shift gives 0x40000 | 0x20000 = 0x60000. The Function
// flag is never set here.
uint64_t flagsOf(GdkModifierType state) {
  uint64_t flags = 0;
  if (state & GDK_LOCK_MASK) flags |= kHVEventFlagCapsLock;
  if (state & GDK_SHIFT_MASK) flags |= kHVEventFlagShift;
  if (state & GDK_CONTROL_MASK) flags |= kHVEventFlagControl;
  if (state & GDK_ALT_MASK) flags |= kHVEventFlagOption;
  if (state & GDK_SUPER_MASK) flags |= kHVEventFlagCommand;
  return flags;
}

// Buttons as the tablet fields count them: bit 0 the tip or first button.
int64_t buttonsOf(GdkModifierType state) {
  // GDK counts the middle button as 2 and the right one as 3, so the two trade places: left and
  // right held together give 1 | 2 = 3.
  int64_t buttons = 0;
  if (state & GDK_BUTTON1_MASK) buttons |= 1;
  if (state & GDK_BUTTON3_MASK) buttons |= 2;
  if (state & GDK_BUTTON2_MASK) buttons |= 4;
  return buttons;
}

// Same bit layout as buttonsOf(). The 0 for further buttons leaves a mask unchanged, whether it is
// added or cleared.
int64_t buttonBit(guint button) {
  switch (button) {
    case 1: return 1;
    case 3: return 2;
    case 2: return 4;
    default: return 0;
  }
}

// The character a key symbol types, UTF-8; empty for none or a control
// character.
std::string printable(guint keyval) {
  const gunichar character = gdk_keyval_to_unicode(keyval);
  // A key symbol without a character converts to 0, so the first test catches it along with the
  // control characters.
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return {};
  // g_unichar_to_utf8() writes no terminating zero; the zeroed buffer supplies it.
  char buffer[8] = {};
  g_unichar_to_utf8(character, buffer);
  return buffer;
}

// Shortcuts name Latin keys: with a non-Latin layout (Russian, Greek ...)
// a shortcut's key goes as the Latin letter another layout of this
// keyboard has on it, as the desktop's own shortcuts do. Any other key,
// and a key no other layout gives a Latin character, keeps its symbol.
guint shortcutKeyval(GdkDisplay* display, guint keycode, guint layout, guint level, guint keyval) {
  // Keys without a character (arrows, function keys) convert to 0 and leave here too, as do all
  // Latin-1 characters.
  if (gdk_keyval_to_unicode(keyval) <= 0xFF) return keyval;
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  int count = 0;
  if (!gdk_display_map_keycode(display, keycode, &keys, &keyvals, &count)) return keyval;
  guint out = keyval;
  for (int i = 0; i < count; ++i) {
    const gunichar character = gdk_keyval_to_unicode(keyvals[i]);
    // Keeping to the same level preserves Shift: a Cyrillic capital at level 1 finds "C", not "c".
    // The first entry that fits wins.
    if (keys[i].group == static_cast<int>(layout) || keys[i].level != static_cast<int>(level) ||
        character < 0x20 || character > 0x7E)
      continue;
    out = keyvals[i];
    break;
  }
  g_free(keys);
  g_free(keyvals);
  return out;
}

// Reads the device's ID strings as base 16: "056a" gives 1386. A null string gives 0.
int64_t hexValue(const char* text) { return text ? std::strtoll(text, nullptr, 16) : 0; }

// An axis the event does not carry reads as 0, so callers can scale the result without a check.
double axis(GdkEvent* event, GdkAxisUse use) {
  double value = 0;
  return gdk_event_get_axis(event, use, &value) ? value : 0;
}

// Without a tool, only proximity events are filled in; for a plain mouse every field keeps its
// default, pointerType 0 included.
void tabletFields(GdkEvent* event, GdkEventType type, HVTabletFields& out) {
  GdkDeviceTool* tool = gdk_event_get_device_tool(event);
  GdkDevice* device = gdk_event_get_device(event);
  if (!tool && type != GDK_PROXIMITY_IN && type != GDK_PROXIMITY_OUT) return;
  double x = 0, y = 0;
  if (gdk_event_get_position(event, &x, &y)) {
    out.absX = std::lround(x);
    out.absY = std::lround(y);
  }
  int64_t buttons = buttonsOf(gdk_event_get_modifier_state(event));
  // A button event's state is the one before it.
  if (type == GDK_BUTTON_PRESS) buttons |= buttonBit(gdk_button_event_get_button(event));
  // On a release the state still has the button held, so its bit is cleared: lifting the tip turns
  // 1 into 0.
  if (type == GDK_BUTTON_RELEASE) buttons &= ~buttonBit(gdk_button_event_get_button(event));
  out.buttons = buttons;
  out.pressure = axis(event, GDK_AXIS_PRESSURE);
  // An axis value of 0.5 becomes 16384.
  out.tiltX = std::lround(axis(event, GDK_AXIS_XTILT) * 32768.0);
  out.tiltY = std::lround(axis(event, GDK_AXIS_YTILT) * 32768.0);
  // GDK gives the turn as a fraction of a full turn.
  out.rotation = std::lround(axis(event, GDK_AXIS_ROTATION) * 360.0);
  // The factor is 32767, not 32768, so that 1.0 still fits a signed 16-bit value.
  out.tangentialPressure = std::lround(axis(event, GDK_AXIS_SLIDER) * 32767.0);
  if (device) {
    // The ID call is for X11 devices only; with another backend deviceID stays 0.
    if (GDK_IS_X11_DEVICE_XI2(device)) out.deviceID = gdk_x11_device_get_id(device);
    out.vendorID = hexValue(gdk_device_get_vendor_id(device));
    out.tabletID = hexValue(gdk_device_get_product_id(device));
  }
  if (tool) {
    // The serial is 64 bits wide: its low half goes here, the whole of it into uniqueID.
    out.pointerSerialNumber = static_cast<int64_t>(gdk_device_tool_get_serial(tool) & 0xFFFFFFFF);
    out.uniqueID = static_cast<int64_t>(gdk_device_tool_get_serial(tool));
    out.vendorPointerType = static_cast<int64_t>(gdk_device_tool_get_hardware_id(tool));
    out.capabilityMask = gdk_device_tool_get_axes(tool);
    switch (gdk_device_tool_get_tool_type(tool)) {
      case GDK_DEVICE_TOOL_TYPE_ERASER: out.pointerType = 3; break;
      case GDK_DEVICE_TOOL_TYPE_MOUSE:
      case GDK_DEVICE_TOOL_TYPE_LENS: out.pointerType = 2; break;
      // Pens, brushes and tools of unknown type all count as 1.
      default: out.pointerType = 1; break;
    }
  }
  out.enterProximity = type == GDK_PROXIMITY_IN ? 1 : 0;
}

// Events that eventFromGdk() does not take go on to the widgets unfiltered. For the rest, true
// from sendEvent() means pass on and false stops the event at the window.
gboolean onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  HVInputEvent input;
  if (!HVApplication::eventFromGdk(event, input)) return GDK_EVENT_PROPAGATE;
  ZSmartPtr<HVApplication> application(static_cast<HVApplication*>(data));
  return application->sendEvent(input) ? GDK_EVENT_PROPAGATE : GDK_EVENT_STOP;
}

// A window not yet realized has no surface and is skipped; watchSurface() catches up when it is
// realized.
void applyToWindow(GtkWindow* window, bool active) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  if (active)
    gdk_toplevel_inhibit_system_shortcuts(GDK_TOPLEVEL(surface), nullptr);
  else
    gdk_toplevel_restore_system_shortcuts(GDK_TOPLEVEL(surface));
}

// GTK takes the shortcuts away only from a focused window, and forgets a
// request made while the window was in the background: a window that comes
// forward while the lock is on takes them away then.
void onSurfaceState(GdkSurface* surface, GParamSpec*, gpointer data) {
  if (!static_cast<HVApplication*>(data)->isKeyboardLockActive()) return;
  if (!(gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_FOCUSED)) return;
  gboolean inhibited = FALSE;
  // The state changes for many reasons besides focus, so the request is made only if it is not
  // already in force.
  g_object_get(surface, "shortcuts-inhibited", &inhibited, nullptr);
  if (!inhibited) gdk_toplevel_inhibit_system_shortcuts(GDK_TOPLEVEL(surface), nullptr);
}

// Runs at each realize, because a window gets a new surface then and the handler on the old one
// does not carry over.
void watchSurface(GtkWidget* window, gpointer data) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceState), data);
  // The surface may already be focused while the lock is on, and then no state change need follow
  // to trigger the handler.
  onSurfaceState(surface, nullptr, data);
}

}  // namespace

bool HVApplication::eventFromGdk(GdkEvent* event, HVInputEvent& out) {
  ZAssertMainThread();
  // Clears what an earlier event left, so a caller may reuse the same object.
  out = HVInputEvent();
  if (!event) return false;
  const GdkEventType type = gdk_event_get_event_type(event);
  const GdkModifierType state = gdk_event_get_modifier_state(event);
  out.modifierFlags = flagsOf(state);
  out.time = gdk_event_get_time(event);
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      out.type = type == GDK_KEY_PRESS ? kHVEventKeyDown : kHVEventKeyUp;
      out.keyval = gdk_key_event_get_keyval(event);
      out.keyCode = gdk_key_event_get_keycode(event);
      guint plain = 0;
      // Translates the key again with no modifiers but in the event's own layout. For Shift+A,
      // keyval is "A" and unmodifiedKeyval "a". If it fails, plain stays 0 and the characters
      // below come from keyval instead.
      if (gdk_display_translate_key(
              gdk_event_get_display(event), out.keyCode, static_cast<GdkModifierType>(0),
              static_cast<int>(gdk_key_event_get_layout(event)), &plain, nullptr, nullptr, nullptr))
        out.unmodifiedKeyval = plain;
      out.characters = printable(plain ? plain : out.keyval);
      out.typedCharacters = printable(out.keyval);
      // Only the key symbols are swapped for Latin ones. Both strings are already made and keep
      // the layout's own character, so Control with a Cyrillic letter can carry the symbol "c"
      // beside Cyrillic text.
      if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) {
        GdkDisplay* display = gdk_event_get_display(event);
        const guint layout = gdk_key_event_get_layout(event);
        // Level 0 is the key without Shift; the typed symbol below uses the event's own level
        // instead.
        out.unmodifiedKeyval = shortcutKeyval(display, out.keyCode, layout, 0, out.unmodifiedKeyval);
        out.keyval =
            shortcutKeyval(display, out.keyCode, layout, gdk_key_event_get_level(event), out.keyval);
      }
      return true;
    }
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      const bool down = type == GDK_BUTTON_PRESS;
      switch (gdk_button_event_get_button(event)) {
        case 1: out.type = down ? kHVEventLeftMouseDown : kHVEventLeftMouseUp; break;
        case 3: out.type = down ? kHVEventRightMouseDown : kHVEventRightMouseUp; break;
        default: out.type = down ? kHVEventOtherMouseDown : kHVEventOtherMouseUp; break;
      }
      break;
    }
    case GDK_MOTION_NOTIFY:
      // With several buttons held, the left one decides, then the right one.
      if (state & GDK_BUTTON1_MASK)
        out.type = kHVEventLeftMouseDragged;
      else if (state & GDK_BUTTON3_MASK)
        out.type = kHVEventRightMouseDragged;
      else if (state & (GDK_BUTTON2_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK))
        out.type = kHVEventOtherMouseDragged;
      else
        out.type = kHVEventMouseMoved;
      break;
    case GDK_ENTER_NOTIFY: out.type = kHVEventMouseEntered; break;
    case GDK_LEAVE_NOTIFY: out.type = kHVEventMouseExited; break;
    case GDK_SCROLL: out.type = kHVEventScrollWheel; break;
    // Entering and leaving share one type; enterProximity tells them apart.
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT: out.type = kHVEventTabletProximity; break;
    default: return false;
  }
  tabletFields(event, type, out.tablet);
  return true;
}

// A second call for the same window does nothing; another controller would run each event through
// the filter twice. The handlers hold a bare pointer to this object, so detachWindows() must run
// before it goes away.
void HVApplication::attachToWindow(GtkWindow* window) {
  ZAssertMainThread();
  if (!window || std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end()) return;
  GtkEventController* controller = gtk_event_controller_legacy_new();
  gtk_event_controller_set_name(controller, kControllerName);
  // The capture phase runs from the window down to the target widget, so an event stopped here
  // reaches none of the widgets inside.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect(controller, "event", G_CALLBACK(onEvent), this);
  // The window takes over the controller, so it is not released here.
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
  g_signal_connect(window, "realize", G_CALLBACK(watchSurface), this);
  // A window that is already realized will not send the signal for its present surface.
  if (gtk_widget_get_realized(GTK_WIDGET(window))) watchSurface(GTK_WIDGET(window), this);
  g_object_weak_ref(G_OBJECT(window), &HVApplication::windowDestroyed, this);
  m_windows.push_back(window);
}

// The window is already being torn down, so its pointer serves only as a value to compare and must
// not be passed to GTK.
void HVApplication::windowDestroyed(void* data, GObject* window) {
  static_cast<HVApplication*>(data)->windowGone(reinterpret_cast<GtkWindow*>(window));
}

void HVApplication::windowGone(GtkWindow* window) {
  m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

void HVApplication::detachWindows() {
  for (GtkWindow* window : m_windows) {
    // Must name the same function and data as the weak reference in attachToWindow(), or it would
    // not be matched.
    g_object_weak_unref(G_OBJECT(window), &HVApplication::windowDestroyed, this);
    g_signal_handlers_disconnect_by_data(window, this);
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)))
      g_signal_handlers_disconnect_by_data(surface, this);
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window));
    // Counts down because the list is live: removing a controller shifts those after it, and the
    // lower indexes stay valid. An empty list skips the loop.
    for (guint i = g_list_model_get_n_items(controllers); i-- > 0;) {
      auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
      // Another application object may have its own controller here.
      if (g_strcmp0(gtk_event_controller_get_name(controller), kControllerName) == 0 &&
          g_signal_handler_find(controller, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this)) {
        g_signal_handlers_disconnect_by_data(controller, this);
        gtk_widget_remove_controller(GTK_WIDGET(window), controller);
      }
      // The list hands out a new reference for each item, so it is dropped whether or not the
      // controller was removed.
      g_object_unref(controller);
    }
    g_object_unref(controllers);
  }
  // Cleared only after the loop, which walks this same list.
  m_windows.clear();
}

// Reaches only the windows attached now; one attached while the lock is on gets it through
// watchSurface().
void HVApplication::applyKeyboardLock(bool active) {
  for (GtkWindow* window : m_windows) applyToWindow(window, active);
}
