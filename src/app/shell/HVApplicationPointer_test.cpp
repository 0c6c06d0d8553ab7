// The application object's routing of mouse buttons to remote-application
// windows and its pen tablet records.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/shell/HVApplication.h"
#include "foundation/ZDate.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutput.h"

namespace {

// A remote-application window that answers with a scripted window number.
class FakeMouseWindow : public ZObject, public MHVMultiWindowMouse {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeMouseWindow, ZObject, MHVMultiWindowMouse)

 public:
  // The journal is borrowed, not owned, and has to outlive the window.
  FakeMouseWindow(std::string name, std::vector<std::string>* journal)
      : m_name(std::move(name)), m_journal(journal) {}
  bool clickedOverWindow() override { return clicked; }
  // Journals the window's name and the event type, then returns the scripted answer, which the
  // application stores as its tracking number.
  int64_t handleMouseEvent(int32_t type) override {
    m_journal->push_back(m_name + " " + std::to_string(type));
    return answer;
  }
  // While true, a tracked window keeps receiving events; a test sets it to false to make the
  // application drop the window.
  bool clicked = true;
  // With the default of 0 the window takes one event and does not go on tracking.
  int64_t answer = 0;

 private:
  std::string m_name;
  std::vector<std::string>* m_journal;
};
inline const char FakeMouseWindow::kClassName[] = "FakeMouseWindow";

// The application's windows: numbered remote-application windows and
// whichever is under the pointer (null: an ordinary window).
class FakeLocator : public ZObject, public MHVMultiWindowLocator {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeLocator, ZObject, MHVMultiWindowLocator)

 public:
  // An unknown number gives null, which sends the application on to the window under the pointer.
  // The lookup uses find because indexing the map would add an empty entry.
  void windowWithNumber(ZSmartPtr<MHVMultiWindowMouse>& out, int64_t number) override {
    auto it = windows.find(number);
    out = it == windows.end() ? nullptr : it->second.get();
  }
  void windowUnderPointer(ZSmartPtr<MHVMultiWindowMouse>& out) override {
    out = underPointer.get();
  }

  // Keyed by the number a window has to answer with to be found again for the next event.
  std::map<int64_t, ZSmartPtr<FakeMouseWindow>> windows;
  ZSmartPtr<FakeMouseWindow> underPointer;
};
inline const char FakeLocator::kClassName[] = "FakeLocator";

// An application with two fake windows, w1 and w2, that write to one shared journal, so the order
// of events across both can be checked.
struct RoutingFixture {
  // Numbering starts at 1 because the application looks up only numbers above 0.
  RoutingFixture() {
    for (int64_t n : {1, 2})
      locator->windows[n] = new FakeMouseWindow("w" + std::to_string(n), &journal);
    application->setWindowLocator(locator);
  }
  // Goes through sendEvent, not straight to the mouse handler, so the tests also cover the path
  // from the event filter to the routing.
  void send(int32_t type) {
    HVInputEvent event;
    event.type = type;
    application->sendEvent(event);
  }
  // Declared before the locator and so destroyed after it: the windows hold a pointer to this
  // journal.
  std::vector<std::string> journal;
  ZSmartPtr<FakeLocator> locator{new FakeLocator};
  ZSmartPtr<HVApplication> application{new HVApplication};
};

// The tracking number outranks the pointer position for as long as the tracking window keeps
// answering with its own number.
TEST(HVApplicationPointerTest, DragStartedOnARemoteWindowStaysWithItWhileItTracks) {
  RoutingFixture f;
  FakeMouseWindow* first = f.locator->windows[1];
  FakeMouseWindow* second = f.locator->windows[2];
  f.locator->underPointer = first;
  first->answer = 1;
  f.send(kHVEventLeftMouseDown);
  EXPECT_EQ(f.application->trackingWindowNumber(), 1);
  // The pointer moves over the other window during the drag.
  f.locator->underPointer = second;
  // Would show up as tracking number 2 if a drag reached the second window by mistake.
  second->answer = 2;
  f.send(kHVEventLeftMouseDragged);
  f.send(kHVEventLeftMouseDragged);
  // Type 1 is the left button down and 6 the left drag; both drags stayed with w1 although w2 was
  // under the pointer.
  EXPECT_EQ(f.journal, (std::vector<std::string>{"w1 1", "w1 6", "w1 6"}));
  // The first window lets go: the next button event asks the one under the
  // pointer.
  first->answer = 0;
  // The up still goes to w1, because the number is 1 when it arrives; only w1's answer of 0 ends
  // the tracking.
  f.send(kHVEventLeftMouseUp);
  EXPECT_EQ(f.application->trackingWindowNumber(), 0);
  f.send(kHVEventRightMouseDown);
  // With the number at 0 nothing is looked up by number, so w2 under the pointer gets the right
  // button down, type 3.
  EXPECT_EQ(f.journal.back(), "w2 3");
  EXPECT_EQ(f.application->trackingWindowNumber(), 2);
}

// Dropping a tracked window must not lose the event that revealed it: the same drag goes on to the
// window under the pointer.
TEST(HVApplicationPointerTest, TrackedWindowWhoseClickMissedItIsNotKept) {
  RoutingFixture f;
  f.locator->windows[1]->answer = 1;
  f.locator->underPointer = f.locator->windows[1];
  f.send(kHVEventLeftMouseDown);
  f.locator->windows[1]->clicked = false;
  f.locator->underPointer = f.locator->windows[2];
  // The window's own -1 is stored as it is, the same value the application uses when it finds no
  // window.
  f.locator->windows[2]->answer = -1;
  f.send(kHVEventLeftMouseDragged);
  EXPECT_EQ(f.journal, (std::vector<std::string>{"w1 1", "w2 6"}));
  EXPECT_EQ(f.application->trackingWindowNumber(), -1);
}

// Tells routed events from ignored ones by the tracking number: a routed event finds no window and
// sets it to -1, an ignored one leaves it at 2.
TEST(HVApplicationPointerTest, WhichEventsRouteTheMouse) {
  struct Case {
    int32_t type;
    bool routes;
  } cases[] = {
      {kHVEventLeftMouseDown, true},     {kHVEventLeftMouseUp, true},
      {kHVEventRightMouseDown, true},    {kHVEventRightMouseUp, true},
      {kHVEventLeftMouseDragged, true},  {kHVEventRightMouseDragged, true},
      {kHVEventOtherMouseDown, true},    {kHVEventOtherMouseUp, true},
      {kHVEventOtherMouseDragged, true}, {kHVEventMouseMoved, false},
      {kHVEventScrollWheel, false},      {kHVEventMouseEntered, false},
      {kHVEventMouseExited, false},      {kHVEventKeyDown, false},
      {kHVEventTabletProximity, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    RoutingFixture f;
    f.locator->underPointer = f.locator->windows[2];
    f.locator->windows[2]->answer = 2;
    f.send(kHVEventLeftMouseDown);
    // The check below proves nothing unless tracking starts at 2, so the test stops here
    // otherwise.
    ASSERT_EQ(f.application->trackingWindowNumber(), 2);
    // Now over an ordinary window, the remote one no longer tracking.
    f.locator->windows[2]->clicked = false;
    // Together with the refused click this leaves the application no window to send the event to.
    f.locator->underPointer = nullptr;
    f.send(c.type);
    EXPECT_EQ(f.application->trackingWindowNumber(), c.routes ? -1 : 2);
  }
}

// A pen sample whose values show each conversion: a positive and a negative tilt, a negative
// coordinate, and numbers too large for their 16-bit fields.
HVInputEvent penSample(int64_t buttons) {
  HVInputEvent event;
  event.type = kHVEventLeftMouseDragged;
  event.tablet.absX = 1200;
  event.tablet.absY = -40;
  event.tablet.absZ = 7;
  event.tablet.buttons = buttons;
  event.tablet.pressure = 0.75;
  event.tablet.tiltX = 16384;
  event.tablet.tiltY = -32768;
  event.tablet.rotation = 90;
  event.tablet.tangentialPressure = 0x18000;  // outside 16 bits
  event.tablet.deviceID = 12;
  event.tablet.vendor1 = 1;
  event.tablet.vendor2 = -2;
  // Also outside 16 bits: 70000 - 65536 leaves 4464 in the record.
  event.tablet.vendor3 = 70000;
  return event;
}

// A proximity event in which several identifiers are wider than the record's fields, so the tests
// can see which bits survive.
HVInputEvent proximity(int64_t pointerType, bool enter) {
  HVInputEvent event;
  event.type = kHVEventTabletProximity;
  event.tablet.vendorID = 0x56A;
  // The bit above the low 16 has to vanish, leaving 0x357.
  event.tablet.tabletID = 0x10000 + 0x357;
  event.tablet.pointerID = 2;
  event.tablet.deviceID = 13;
  event.tablet.systemTabletID = 4;
  event.tablet.vendorPointerType = 0x802;
  event.tablet.pointerSerialNumber = 0x1234567890LL;
  // The same number as the serial above, to show that one field keeps 32 bits and the other all of
  // them.
  event.tablet.uniqueID = 0x1234567890LL;
  event.tablet.pointerType = pointerType;
  event.tablet.enterProximity = enter ? 1 : 0;
  return event;
}

TEST(HVApplicationPointerTest, PenSampleRecord) {
  ZSmartPtr<HVApplication> application(new HVApplication);
  // The record reads the clock itself, so its time can only be checked to lie between two
  // readings.
  const double before = currentTimeSince2001();
  // Mask 3 has bit 0 set, so the record shows contact as well as the whole mask.
  ZTabletPointEvent record = application->pointEventWithEvent(penSample(0x3));
  EXPECT_GE(record.m_timestamp, before);
  EXPECT_LE(record.m_timestamp, currentTimeSince2001());
  EXPECT_EQ(record.m_location.x, 0);
  EXPECT_EQ(record.m_location.y, 0);
  EXPECT_EQ(record.m_deviceID, 12u);
  EXPECT_EQ(record.m_flags, 511u);
  EXPECT_EQ(record.m_pointerType, 1) << "a pen until proximity says otherwise";
  EXPECT_TRUE(record.m_inContact);
  EXPECT_EQ(record.m_pressedButtons, 3);
  EXPECT_DOUBLE_EQ(record.m_tiltX, 0.5);
  EXPECT_DOUBLE_EQ(record.m_tiltY, -1.0);
  EXPECT_DOUBLE_EQ(record.m_pressure, 0.75);
  // 0x18000 loses its top bit and the remaining 0x8000 reads as -32768 in a signed 16-bit field.
  EXPECT_EQ(record.m_tangentialPressure, static_cast<int16_t>(0x8000));
  EXPECT_DOUBLE_EQ(record.m_rotation, 90.0);
  EXPECT_EQ(record.m_absX, 1200);
  EXPECT_EQ(record.m_absY, -40);
  EXPECT_EQ(record.m_absZ, 7);
  EXPECT_EQ(record.m_vendor1, 1);
  EXPECT_EQ(record.m_vendor2, -2);
  EXPECT_EQ(record.m_vendor3, static_cast<int16_t>(70000));
  // The returned record is also the one the application remembers.
  EXPECT_EQ(application->lastPointEvent().m_absX, 1200);
}

// Mask 5 is 101 in binary and so includes the first button; 2 and 4 are other buttons pressed
// without contact.
TEST(HVApplicationPointerTest, ContactComesFromTheFirstButtonOnly) {
  struct Case {
    int64_t buttons;
    bool contact;
  } cases[] = {{0, false}, {1, true}, {2, false}, {4, false}, {5, true}};
  ZSmartPtr<HVApplication> application(new HVApplication);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    EXPECT_EQ(application->pointEventWithEvent(penSample(c.buttons)).m_inContact, c.contact);
  }
}

TEST(HVApplicationPointerTest, EraserEndMarksProximityAndTheFollowingSamples) {
  ZSmartPtr<HVApplication> application(new HVApplication);
  EXPECT_EQ(application->lastProximityEvent().m_pointerType, 1);
  // Zero flags before any proximity event, so the 384 seen later proves that a record was written.
  EXPECT_EQ(application->lastProximityEvent().m_flags, 0u);
  struct Case {
    int64_t pointerType;
    uint16_t expected;
  } cases[] = {{3, 2}, {1, 1}, {2, 1}, {0, 1}};
  // One application serves all the cases: going from 3 to 1 shows that the eraser does not stick
  // once the pen end comes near.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointerType);
    // Proximity reaches the application through the filter.
    EXPECT_TRUE(application->sendEvent(proximity(c.pointerType, true)));
    const ZTabletProximityEvent near = application->lastProximityEvent();
    EXPECT_EQ(near.m_pointerType, c.expected);
    EXPECT_TRUE(near.m_enterProximity);
    EXPECT_EQ(near.m_flags, 384u);
    EXPECT_EQ(application->pointEventWithEvent(penSample(1)).m_pointerType, c.expected);
    // The type follows proximity, not contact, so a hovering sample carries it too.
    EXPECT_EQ(application->pointEventWithEvent(penSample(0)).m_pointerType, c.expected);
  }
  // Called directly, since the returned record is what is checked here.
  const ZTabletProximityEvent away = application->proximityEventWithEvent(proximity(1, false));
  EXPECT_FALSE(away.m_enterProximity);
  EXPECT_EQ(away.m_deviceID, 13u);
  EXPECT_EQ(away.m_vendorID, 0x56A);
  EXPECT_EQ(away.m_tabletID, 0x357) << "16 bits";
  EXPECT_EQ(away.m_pointerID, 2);
  EXPECT_EQ(away.m_systemTabletID, 4);
  EXPECT_EQ(away.m_vendorPointerType, 0x802);
  EXPECT_EQ(away.m_pointerSerialNumber, 0x34567890u) << "32 bits";
  EXPECT_EQ(away.m_uniqueID, 0x1234567890u);
  // The proximity record leaves coordinates and tilt at their zero defaults.
  EXPECT_EQ(away.m_absX, 0);
  EXPECT_EQ(away.m_tiltX, 0);
}

// Keeps the level and text of every "App" line while it stands in the
// shared logger's debug place.
class LevelRecorder : public ZLoggerOutput {
 public:
  // Saves the current debug output before taking its place; in the other order it would save
  // itself and restore() would change nothing.
  LevelRecorder() {
    level = 3;
    ZLogger::sharedLogger(m_logger);
    m_logger->debugOutput(m_saved);
    m_logger->setDebugOutput(this);
  }
  // Called by the test before it compares, so that later logging goes to the earlier output again.
  void restore() { m_logger->setDebugOutput(m_saved); }
  void write(const ZLoggerLine& line, const char* format, va_list args) override {
    // The null check comes first because comparing a std::string with a null pointer is undefined.
    if (!line.tag || std::string("App") != line.tag) return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    lines.emplace_back(line.level, text);
  }
  std::vector<std::pair<int32_t, std::string>> lines;

 private:
  ZSmartPtr<ZLogger> m_logger;
  ZSmartPtr<ZLoggerOutput> m_saved;
};

// A pen gives many samples a second: its lines stay out of the system log.
TEST(HVApplicationPointerTest, PenLinesAreDebugLines) {
  ZSmartPtr<HVApplication> application(new HVApplication);
  ZSmartPtr<LevelRecorder> recorder(new LevelRecorder);
  application->pointEventWithEvent(penSample(1));
  application->proximityEventWithEvent(proximity(3, true));
  recorder->restore();
  // The log shows the values before they are narrowed: 98304 is 0x18000, 66391 is 0x10357, and the
  // serial number appears in full.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {3, "TBL PT: abs 1200 -40 7, btn 1, prs 0.750000, tilt 16384.000000 -32768.000000"},
      {3, "TBL PT: rot 90.000000, tprs 98304.000000, dID 12, ven 1 -2 70000"},
      {3, "TBL PX: vID 1386, tID 66391, pID 2, dID 13, stID 4"},
      {3, "TBL PX: vpt 2050, pSN 78187493520, uID 78187493520, cap 0"},
      {3, "TBL PX: ptype 3, enter 1"},
  };
  EXPECT_EQ(recorder->lines, expected);
}

}  // namespace
