// The application object: it sees every input event of an attached window
// before the window's widgets do and drives the keyboard of the focused
// session from there. It keeps its own record of the left and right
// modifier keys, reports modifier changes and the Caps Lock state to the
// dispatcher, turns keys into key symbols and decides, by the focused
// session's keyboard mode, modifier map and the modifiers held, whether a
// key goes to the remote computer (and is withheld locally) or is left to
// the local widgets. It switches the keyboard lock (system shortcuts
// inhibited on the attached windows), routes mouse buttons to the windows
// of remote applications and keeps the last pen tablet records. Logs
// under "App".
//
// The filter itself is platform-neutral: sendEvent() takes an HVInputEvent.
// attachToWindow() installs it on a GTK window as a capture-phase event
// controller, which turns GDK events into HVInputEvents and stops the ones
// the filter withholds.
//
// Threading: main thread only; it has no lock. The dispatcher, the events
// helper and the window locator are called directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/ZObject.h"
#include "gl/scene/imaging/ZTabletRecords.h"

class HVDispatcher;
class HVEventsHelper;
class MHVMultiWindowLocator;
class ZString;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkEvent GdkEvent;
typedef struct _GObject GObject;

// Event kinds, numbered as the filter's rules count them.
enum HVInputEventType : int32_t {
  kHVEventLeftMouseDown = 1,
  kHVEventLeftMouseUp = 2,
  kHVEventRightMouseDown = 3,
  kHVEventRightMouseUp = 4,
  kHVEventMouseMoved = 5,
  kHVEventLeftMouseDragged = 6,
  kHVEventRightMouseDragged = 7,
  kHVEventMouseEntered = 8,
  kHVEventMouseExited = 9,
  kHVEventKeyDown = 10,
  kHVEventKeyUp = 11,
  kHVEventFlagsChanged = 12,
  kHVEventScrollWheel = 22,
  kHVEventTabletProximity = 24,
  kHVEventOtherMouseDown = 25,
  kHVEventOtherMouseUp = 26,
  kHVEventOtherMouseDragged = 27,
};

// Modifier flag bits of an event.
enum : uint64_t {
  kHVEventFlagCapsLock = 0x10000,
  kHVEventFlagShift = 0x20000,
  kHVEventFlagControl = 0x40000,
  kHVEventFlagOption = 0x80000,
  kHVEventFlagCommand = 0x100000,
  kHVEventFlagFunction = 0x800000,
};

// Key codes of the modifier keys in a flags-changed event.
enum : uint16_t {
  kHVKeyCodeRightCommand = 0x36,
  kHVKeyCodeLeftCommand = 0x37,
  kHVKeyCodeLeftShift = 0x38,
  kHVKeyCodeCapsLock = 0x39,
  kHVKeyCodeLeftOption = 0x3A,
  kHVKeyCodeLeftControl = 0x3B,
  kHVKeyCodeRightShift = 0x3C,
  kHVKeyCodeRightOption = 0x3D,
  kHVKeyCodeRightControl = 0x3E,
  kHVKeyCodeFunction = 0x3F,
};

// The pen values of a tablet event, in the integer units the tablet records
// are made from: tilt in 1/32768, rotation in degrees, tangential pressure
// as a signed 16-bit value.
struct HVTabletFields {
  int64_t absX = 0;
  int64_t absY = 0;
  int64_t absZ = 0;
  int64_t buttons = 0;
  double pressure = 0;
  int64_t tiltX = 0;
  int64_t tiltY = 0;
  int64_t rotation = 0;
  int64_t tangentialPressure = 0;
  int64_t deviceID = 0;
  int64_t vendor1 = 0;
  int64_t vendor2 = 0;
  int64_t vendor3 = 0;
  int64_t vendorID = 0;
  int64_t tabletID = 0;
  int64_t pointerID = 0;
  int64_t systemTabletID = 0;
  int64_t vendorPointerType = 0;
  int64_t pointerSerialNumber = 0;
  int64_t uniqueID = 0;
  int64_t capabilityMask = 0;
  // 3 for the eraser end of a pen.
  int64_t pointerType = 0;
  int64_t enterProximity = 0;
};

// One input event as the filter sees it.
struct HVInputEvent {
  int32_t type = 0;
  // Key events: the key symbol as the toolkit reports it, the one of the
  // same key with no modifier applied (0 when unknown), and the hardware
  // key code. Flags-changed events: keyCode is one of the codes above.
  uint32_t keyval = 0;
  uint32_t unmodifiedKeyval = 0;
  uint32_t keyCode = 0;
  // The kHVEventFlag bits as of the event.
  uint64_t modifierFlags = 0;
  // Milliseconds, the toolkit's event clock.
  uint32_t time = 0;
  // The characters the key types with no modifier applied, UTF-8.
  std::string characters;
  // The characters the key types with the modifiers held (Shift, AltGr,
  // Caps Lock), UTF-8; empty for a key that types none.
  std::string typedCharacters;
  HVTabletFields tablet;
};

// What a window that shows one remote application window answers about
// the mouse: whether the click that started the tracking fell on the
// remote window, and which window keeps tracking the mouse after an event.
class MHVMultiWindowMouse : public MObject {
  Z_DECLARE_INTERFACE(MHVMultiWindowMouse)

 public:
  virtual bool clickedOverWindow() = 0;
  // The number of the window that keeps tracking the mouse (above 0), or 0
  // or less when none does.
  virtual int64_t handleMouseEvent(int32_t type) = 0;
};

// Finds the remote-application windows among the application's windows.
// Each look-up answers null for a window that shows no remote application.
class MHVMultiWindowLocator : public MObject {
  Z_DECLARE_INTERFACE(MHVMultiWindowLocator)

 public:
  virtual void windowWithNumber(ZSmartPtr<MHVMultiWindowMouse>& out, int64_t number) = 0;
  // The topmost of the application's windows under the pointer.
  virtual void windowUnderPointer(ZSmartPtr<MHVMultiWindowMouse>& out) = 0;
};

class HVApplication : public ZObject {
  Z_DECLARE_CLASS(HVApplication, ZObject)

 public:
  // The nine modifier keys of the record, and the names under which their
  // changes are reported.
  enum Modifier : int {
    kLeftOption,
    kLeftShift,
    kLeftCommand,
    kLeftControl,
    kRightOption,
    kRightShift,
    kRightCommand,
    kRightControl,
    kFunction,
    kModifierCount
  };
  static const char* modifierName(int index);

  HVApplication();
  ~HVApplication() override;

  // The application object of the process, or null.
  static void shared(ZSmartPtr<HVApplication>& out);
  static void setShared(HVApplication* application);

  // Collaborators; the registry's dispatcher and events helper when none is
  // set.
  void setDispatcher(HVDispatcher* dispatcher);
  void setEventsHelper(HVEventsHelper* helper);
  void setWindowLocator(MHVMultiWindowLocator* locator);

  // Installs the filter on the window: every event of the window reaches
  // sendEvent() before any of its widgets, and what the filter withholds
  // reaches none. The window is not held; it leaves the list when it goes.
  void attachToWindow(GtkWindow* window);
  // The attached windows that still exist.
  const std::vector<GtkWindow*>& attachedWindows() const { return m_windows; }
  // The GDK event as the filter sees it; false for a kind it does not take.
  static bool eventFromGdk(GdkEvent* event, HVInputEvent& out);

  // The filter: false when the event went to the remote side (or was
  // swallowed) and must not reach the local widgets.
  bool sendEvent(const HVInputEvent& event);
  void processFlagsChangedEvent(uint16_t keyCode, uint64_t flags);
  // Releases both sides of every pair whose flag disagrees with the record.
  void validateModifiersState(uint64_t flags);
  void modifierStateChanged(ZString* name, bool pressed);
  void checkCapsLockState();
  static bool isDirectKey(uint16_t keysym);
  void setKeyboardLockActive(bool active);
  bool isKeyboardLockActive() const { return m_isKeyboardLockActive; }

  // ---- Pointer routing and pen tablets ----
  void handleMWMouse(const HVInputEvent& event);
  // Build the record of a pen sample or a proximity change from the event,
  // keep it as the last one and return it.
  ZTabletPointEvent pointEventWithEvent(const HVInputEvent& event);
  ZTabletProximityEvent proximityEventWithEvent(const HVInputEvent& event);
  ZTabletPointEvent lastPointEvent() const { return m_lastPointEvent; }
  ZTabletProximityEvent lastProximityEvent() const { return m_lastProximityEvent; }
  int64_t trackingWindowNumber() const { return m_trackingMWNumber; }

  bool modifierState(int index) const { return m_modifiersState[index]; }
  // Key symbols sent to the remote side while Control was held.
  const std::vector<uint16_t>& keysPressedWithCtrlPressed() const {
    return m_keysPressedWithCtrlPressed;
  }

 private:
  // The key path of a key down or up; true when the event is passed on.
  bool handleKey(const HVInputEvent& event);
  // A modifier key's press or release as a flags-changed event; false for
  // any other key, and for a repeated press of a key already down.
  bool modifierKeyAsFlagsChanged(const HVInputEvent& event, HVInputEvent& out) const;
  void reportModifier(int index);
  // The key symbol of a key event's key with no modifier applied; -1 when
  // it has none.
  static int32_t keysymOf(const HVInputEvent& event);
  // The key symbol of what the key types with the modifiers held; -1 when
  // it has none of 16 bits.
  static int32_t typedKeysymOf(const HVInputEvent& event);
  // A key that goes to the remote side as a key: the symbol it types goes
  // down and the same symbol comes up, whatever modifiers changed in
  // between; a character without a key symbol goes as text.
  void sendTypedKey(HVDispatcher* dispatcher, const HVInputEvent& event);
  HVDispatcher* dispatcher();
  HVEventsHelper* eventsHelper();
  // Takes the system shortcuts away from the attached windows, or gives
  // them back.
  void applyKeyboardLock(bool active);
  void windowGone(GtkWindow* window);
  static void windowDestroyed(void* data, GObject* window);
  // Takes the filter off every attached window.
  void detachWindows();

  bool m_isKeyboardLockActive = false;
  bool m_modifiersState[kModifierCount] = {};
  uint64_t m_oldFlags = 0;
  std::vector<uint16_t> m_keysPressedWithCtrlPressed;
  // Key code to the key symbol a key sent as a key went down as.
  std::map<uint32_t, uint16_t> m_keysDown;
  int64_t m_trackingMWNumber = -1;
  ZTabletPointEvent m_lastPointEvent;
  ZTabletProximityEvent m_lastProximityEvent;

  ZSmartPtr<HVDispatcher> m_dispatcher;
  ZSmartPtr<HVEventsHelper> m_eventsHelper;
  ZSmartPtr<MHVMultiWindowLocator> m_windowLocator;
  std::vector<GtkWindow*> m_windows;
};
