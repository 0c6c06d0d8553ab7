/*
 * Sends synthetic mouse, pen, pan, tap, window-edge and touch events into a render manager and
 * compares what the scene was told, line by line and in order. The probe sprites and recognizers
 * of a test append to one log held by the fixture, while a listener object collects the manager's
 * own hover and tracking notices. A test builds trees, calls settle() to draw a frame and empty
 * the log, sends events through the fixture's helpers and reads the log with take(). The cases of
 * a table share one manager, so each case has to undo its trees, hover and tracking before the
 * next starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLGestureRecognizer.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using Log = std::vector<std::string>;

// Cuts the "ZGL" prefix and then the "Event" suffix, so "ZGLPanEvent" becomes "PanEvent" and then
// "Pan". A name without either part comes back unchanged.
std::string shortName(const ZObject* event) {
  std::string name = event->className();
  if (name.rfind("ZGL", 0) == 0) name.erase(0, 3);
  // The strict comparison leaves a name that is just "Event" alone instead of cutting it down to
  // an empty string.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, "Event") == 0)
    name.erase(name.size() - 5);
  return name;
}

// A sprite that writes what reaches it into a log shared by the scene:
// "A move", "A press", "A hover0", "A Pan1", "A touch", "A pen",
// "A tracking-ended". Each kind is kept or passed on as the test says.
class Probe : public ZGLSprite {
 public:
  // Probes must be built here: write() uses the log pointer without a null check. The log is
  // borrowed, so it has to outlive the probe. The returned pointer holds a reference of its own,
  // which lets a test compare addresses after the probe has left the scene.
  static ZSmartPtr<Probe> make(ZGLRenderManager* manager, const char* name, Log* log,
                               const ZRect& frame) {
    ZSmartPtr<Probe> probe(new Probe());
    probe->attach(manager);
    probe->m_name = name;
    probe->m_log = log;
    probe->setFrame(frame);
    return probe;
  }

  void handleMouse(ZGLMouseEvent* event) override {
    // Indexed by the event's kind, so the order of the names must follow the numbering of the
    // kinds. The mask below keeps the index within the four entries.
    static const char* const kinds[] = {"move", "press", "wheel", "zoom"};
    // A button event has one kind for both directions, so a release is told apart by its pressed
    // flag before the table is consulted.
    const bool release = event->m_kind == ZGLMouseEvent::kButton && !event->m_pressed;
    write(release ? "release" : kinds[event->m_kind & 3]);
    // Presses, releases, wheel and zoom all follow keepsButtons; only a move follows keepsMoves.
    // Keeping an event means not calling the base handler, which would pass it on.
    const bool keep = event->m_kind == ZGLMouseEvent::kMoved ? keepsMoves : keepsButtons;
    if (!keep) ZGLSprite::handleMouse(event);
  }
  void handleTablet(ZGLTabletEvent* event) override {
    write(event->isPenDown() ? "pen-down" : "pen");
    // Pen events share keepsMoves with the mouse moves, whether the pen is down or hovering.
    if (!keepsMoves) ZGLSprite::handleTablet(event);
  }
  void handleHiLevel(ZGLHiLevelEvent* event) override {
    // The digit is the event's state: 0 began, 1 changed, 2 ended. "hover0" is therefore the enter
    // notice and "hover2" the leave notice.
    write(zCast<ZGLHoverEvent>(event) ? "hover" + std::to_string(event->m_state)
                                      : shortName(event) + std::to_string(event->m_state));
    if (auto* pan = zCast<ZGLPanEvent>(event)) lastPanTranslation = pan->m_translation;
    // Samples the manager's tracking object during the delivery itself, because by the time
    // dispatch returns the tracking may already have been released.
    if (zCast<ZGLMouseOverWindowEvent>(event) && renderManager())
      trackingWhenLeft = renderManager()->trackingObject();
    if (!keepsHiLevel) ZGLSprite::handleHiLevel(event);
  }
  void handleTouch(ZGLMultiTouchEvent* event) override {
    write("touch");
    // The log line carries no count, so the number of touches in each delivery is kept here. The
    // length of the vector is the number of deliveries.
    touchDeliveries.push_back(event->m_touchCount);
    if (!keepsTouches) ZGLSprite::handleTouch(event);
  }
  void trackingObjectChanged(ZGLSceneObject* next) override {
    // Only null counts as an end. Setting the same object again gives a non-null next and logs
    // "tracking-passed".
    write(next ? "tracking-passed" : "tracking-ended");
  }

  bool keepsMoves = true;
  bool keepsButtons = true;
  bool keepsHiLevel = true;
  bool keepsTouches = true;
  ZPoint lastPanTranslation;
  // Not held; only its address is compared.
  ZGLSceneObject* trackingWhenLeft = nullptr;
  std::vector<int64_t> touchDeliveries;

 private:
  void write(const std::string& what) { m_log->push_back(m_name + " " + what); }
  std::string m_name;
  Log* m_log = nullptr;
};

// Counts what the manager's listener lists tell it.
class Listener : public ZObject {
 public:
  // The pairs are plain addresses and hold no references, so they are good for identity checks
  // only.
  void hoverChanged(ZGLSceneObject* from, ZGLSceneObject* to) { hovers.emplace_back(from, to); }
  void trackingReleased() { ++released; }
  std::vector<std::pair<ZGLSceneObject*, ZGLSceneObject*>> hovers;
  int released = 0;
};

// A recognizer with a scripted outcome: it gives the same answer to every event it is offered and
// logs both the offer, with the number of touches, and each reset. The log is borrowed and must
// outlive it.
class Recognizer : public ZGLMultiTouchRecognizer {
 public:
  Recognizer(int32_t priority, bool recognizes, Log* log, const char* name)
      : m_priority(priority), m_recognizes(recognizes), m_log(log), m_name(name) {}
  int32_t priority() const override { return m_priority; }
  int32_t handleMultiTouch(ZGLMultiTouchEvent* event) override {
    m_log->push_back(m_name + " saw " + std::to_string(event->count()));
    // The outcome goes into the inherited state as well as the return value, so a caller sees the
    // same result whichever it reads.
    m_state = m_recognizes ? kRecognized : kTracking;
    return m_state;
  }
  void reset() override {
    m_log->push_back(m_name + " reset");
    ZGLMultiTouchRecognizer::reset();
  }

 private:
  int32_t m_priority;
  bool m_recognizes;
  Log* m_log;
  std::string m_name;
};

// Holds the shared log and the listener, and wraps the creation of each event kind so that a test
// step is one call.
class ZGLDispatchTest : public GLSceneTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because it provides the manager the selectors are added to.
    GLSceneTest::SetUp();
    listener = new Listener();
    manager->hoverChangedListeners().add(newSelector(listener.get(), &Listener::hoverChanged));
    manager->trackingReleasedListeners().add(
        newSelector(listener.get(), &Listener::trackingReleased));
  }
  void TearDown() override {
    // The selectors come off before the base teardown, while the manager can still be used.
    manager->hoverChangedListeners().removeFromSelectorList(listener.get());
    manager->trackingReleasedListeners().removeFromSelectorList(listener.get());
    GLSceneTest::TearDown();
  }

  // The order of calls matters when trees overlap: the tree added later is expected to be offered
  // an event first.
  ZSmartPtr<ZGLRenderTree> addTree() {
    ZSmartPtr<ZGLRenderTree> tree;
    ZGLRenderTree::create(tree, manager.get());
    manager->addRenderTree(tree.get());
    return tree;
  }
  ZSmartPtr<Probe> addProbe(ZGLSceneObject* parent, const char* name, const ZRect& rect) {
    auto probe = Probe::make(manager.get(), name, &log, rect);
    parent->addChild(probe.get());
    return probe;
  }
  // Applies the scene and publishes the transforms hit tests read.
  void settle() {
    frame();
    // Drops whatever the frame itself logged. The listener's records are not touched, so tests
    // that compare them clear them separately.
    log.clear();
  }
  // Leaves the log empty, so two calls in a row return only what happened between them. Calling it
  // without using the result discards the setup's lines.
  Log take() { return std::exchange(log, {}); }

  void move(double x, double y) {
    ZSmartPtr<ZGLMouseEvent> e;
    ZGLMouseEvent::createMoved(e, x, y);
    manager->dispatchEvent(e.get());
  }
  void button(bool pressed, double x, double y) {
    ZSmartPtr<ZGLMouseEvent> e;
    ZGLMouseEvent::createButton(e, ZGLMouseEvent::kLeft, pressed, x, y);
    manager->dispatchEvent(e.get());
  }
  // tx is the horizontal translation the event reports. It is independent of x, so a test can
  // recognize one event's values in a later copy.
  void pan(int32_t state, double x, double y, double tx = 0) {
    ZSmartPtr<ZGLPanEvent> e;
    ZGLPanEvent::create(e, state, 1, x, y, tx, 0, 0, 0);
    manager->dispatchEvent(e.get());
  }
  void windowEdge(bool entered, double x, double y) {
    ZSmartPtr<ZGLMouseOverWindowEvent> e;
    if (entered)
      ZGLMouseOverWindowEvent::createEntered(e, x, y);
    else
      ZGLMouseOverWindowEvent::createExited(e, x, y);
    manager->dispatchEvent(e.get());
  }
  // Puts all touches into a single event in the order given, which matters to tests about the
  // first touch. The touches keep their phase and position; the caller changes them between
  // events.
  void touches(std::initializer_list<ZGLTouch*> list) {
    ZSmartPtr<ZMutableArray> array;
    ZMutableArray::create(array);
    for (ZGLTouch* t : list) array->addObject(t);
    ZSmartPtr<ZGLMultiTouchEvent> e;
    ZGLMultiTouchEvent::createWithTouches(e, array.get());
    manager->dispatchEvent(e.get());
  }
  // The touch starts in the began phase and stays there until the test sets another one.
  static ZSmartPtr<ZGLTouch> touchAt(double x, double y) {
    ZSmartPtr<ZGLTouch> t;
    ZGLTouch::create(t, kZGLTouchBegan, x, y);
    return t;
  }
  // Looks up the pan class's entry in the table of gesture targets. The result is null when no pan
  // is under way.
  ZSmartPtr<ZGLSceneObject> panTarget() {
    ZSmartPtr<ZString> key;
    ZString::stringWithLiteral(key, ZGLPanEvent::kClassName);
    ZSmartPtr<ZGLSceneObject> target;
    manager->gestureTargets()->objectForKeyAs(target, key.get());
    return target;
  }

  Log log;
  ZSmartPtr<Listener> listener;
};

using Hovers = std::vector<std::pair<ZGLSceneObject*, ZGLSceneObject*>>;

// Both probes cover the same square, so only the order of the trees and B's answer decide. When B
// declines, it has still seen the move, but the hover must go to A, the object that took it.
TEST_F(ZGLDispatchTest, TheLaterTreeIsAskedFirstAndADeclineGoesBelow) {
  struct Case {
    bool topKeeps;
    Log expected;
  };
  const Case cases[] = {
      {true, {"B move", "B hover0"}},
      {false, {"B move", "A move", "A hover0"}},
  };
  for (const Case& c : cases) {
    auto lower = addTree();
    auto upper = addTree();
    auto a = addProbe(lower.get(), "A", {{0, 0}, {100, 100}});
    auto b = addProbe(upper.get(), "B", {{0, 0}, {100, 100}});
    b->keepsMoves = c.topKeeps;
    settle();
    move(50, 50);
    EXPECT_EQ(take(), c.expected) << c.topKeeps;
    EXPECT_EQ(manager->hoveredObject(), c.topKeeps ? b.get() : a.get());
    manager->removeAllRenderTrees();
    // The trees are gone by now, so this point or any other hits nothing. Without the move the old
    // hover would carry over and add a leave notice to the next case.
    move(500, 500);  // nobody takes it: the hover ends
    settle();
  }
}

// A covers x from 0 to 50 and B from 60 to 110, so 55 and 56 fall in the gap. The second miss
// expects silence, because the hover had already ended with the first.
TEST_F(ZGLDispatchTest, HoverFollowsThePointerFromObjectToObject) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  auto b = addProbe(tree.get(), "B", {{60, 0}, {50, 50}});
  settle();
  struct Step {
    ZPoint to;
    Log log;
    Hovers hovers;
  };
  const Step steps[] = {
      {{10, 10}, {"A move", "A hover0"}, {{nullptr, a.get()}}},
      // B hears it entered before A hears it left; the listeners once.
      {{70, 10}, {"B move", "B hover0", "A hover2"}, {{a.get(), b.get()}}},
      {{80, 20}, {"B move", "B hover1"}, {}},
      // Nobody takes a move between them.
      {{55, 10}, {"B hover2"}, {{b.get(), nullptr}}},
      {{56, 10}, {}, {}},
  };
  for (const Step& s : steps) {
    // Cleared for each step, so every step is checked against its own notices only.
    listener->hovers.clear();
    move(s.to.x, s.to.y);
    EXPECT_EQ(take(), s.log) << s.to.x;
    EXPECT_EQ(listener->hovers, s.hovers) << s.to.x;
  }
}

// The press is offered to A in both cases. Declined, it finds no other taker, and A is expected to
// get its leave notice although the pointer has not moved.
TEST_F(ZGLDispatchTest, AButtonNobodyTakesEndsTheHover) {
  struct Case {
    bool keepsButtons;
    Log log;
    bool stillHovered;
  };
  const Case cases[] = {
      {true, {"A press"}, true},
      {false, {"A press", "A hover2"}, false},
  };
  for (const Case& c : cases) {
    auto tree = addTree();
    auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
    a->keepsButtons = c.keepsButtons;
    settle();
    move(10, 10);
    take();
    button(true, 10, 10);
    EXPECT_EQ(take(), c.log);
    EXPECT_EQ(manager->hoveredObject() == a.get(), c.stillHovered);
    manager->removeAllRenderTrees();
    // In the case that keeps the press A is still hovered here, so the hover has to be ended
    // before new probes are made.
    move(500, 500);
    settle();
  }
}

// B logs nothing in any step, though the pointer passes over it and the button is released there.
// For a tracked object the hover notice is expected before the move; without tracking it comes
// after. The release at (80, 10) is no move and leaves the hover as it was.
TEST_F(ZGLDispatchTest, TheTrackingObjectGetsEveryPointerEventAndKeepsItsHoverHonest) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  auto b = addProbe(tree.get(), "B", {{60, 0}, {50, 50}});
  settle();
  move(10, 10);
  button(true, 10, 10);
  manager->setTrackingObject(a.get());
  take();
  // Drops the notice from the first move onto A, so the final comparison covers the steps alone.
  listener->hovers.clear();
  struct Step {
    const char* what;
    ZPoint at;
    bool isMove;
    Log log;
    ZGLSceneObject* hovered;
  };
  const Step steps[] = {
      {"out over B", {70, 10}, true, {"A hover2", "A move"}, nullptr},
      {"still out", {80, 10}, true, {"A move"}, nullptr},
      {"release over B", {80, 10}, false, {"A release"}, nullptr},
      {"back on A", {10, 10}, true, {"A hover0", "A move"}, a.get()},
      {"inside A", {12, 10}, true, {"A hover1", "A move"}, a.get()},
  };
  for (const Step& s : steps) {
    if (s.isMove)
      move(s.at.x, s.at.y);
    else
      button(false, s.at.x, s.at.y);
    EXPECT_EQ(take(), s.log) << s.what;
    EXPECT_EQ(manager->hoveredObject(), s.hovered) << s.what;
  }
  // Five steps give only two changes: A is left at x = 70 and entered again at x = 10. Moves that
  // stay outside or stay inside add nothing.
  EXPECT_EQ(listener->hovers, (Hovers{{a.get(), nullptr}, {nullptr, a.get()}}));
}

// What decides is whether the leave event reaches the base handler. A probe that keeps it stays
// the tracking object but still loses the hover; one that passes it on loses both, and the
// tracking ends before the hover notice goes out.
TEST_F(ZGLDispatchTest, PointerLeavingTheWindowEndsHoverAndTrackingOfPlainObjects) {
  struct Case {
    bool keepsLeave;  // overrides the leave event instead of passing it on
    Log log;
    bool stillTracking;
  };
  const Case cases[] = {
      {true, {"A MouseOverWindow2", "A hover2"}, true},
      // A plain object passes both on to its parent.
      {false,
       {"A MouseOverWindow2", "P MouseOverWindow2", "A tracking-ended", "A hover2", "P hover2"},
       false},
  };
  for (const Case& c : cases) {
    auto tree = addTree();
    auto parent = addProbe(tree.get(), "P", {{0, 0}, {100, 100}});
    auto a = addProbe(parent.get(), "A", {{0, 0}, {50, 50}});
    a->keepsHiLevel = c.keepsLeave;
    // Stops the chain at P, so the expected log ends there whatever A does.
    parent->keepsHiLevel = true;
    settle();
    move(10, 10);
    manager->setTrackingObject(a.get());
    take();
    listener->released = 0;
    windowEdge(false, 10, 10);
    EXPECT_EQ(take(), c.log) << c.keepsLeave;
    EXPECT_EQ(manager->hoveredObject(), nullptr);
    EXPECT_EQ(manager->trackingObject() == a.get(), c.stillTracking);
    EXPECT_EQ(listener->released, c.stillTracking ? 0 : 1);
    // The ancestors see the leave while the tracking is still in place.
    if (!c.keepsLeave) EXPECT_EQ(parent->trackingWhenLeft, a.get());
    // Needed after the case in which A keeps the leave event and is still tracked. In the other
    // case it runs the release listeners once more, which does no harm because the count is zeroed
    // before each check.
    manager->setTrackingObject(nullptr);
    manager->removeAllRenderTrees();
    settle();
  }
}

// Records what entering at (10, 10) causes and expects a plain move to the same point to cause
// exactly the same. The exit in between ends the hover, so both start with nothing hovered.
TEST_F(ZGLDispatchTest, PointerEnteringTheWindowIsAMoveToTheEntryPoint) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  settle();
  windowEdge(true, 10, 10);
  const Log entered = take();
  const Hovers enteredHovers = std::exchange(listener->hovers, {});
  windowEdge(false, 10, 10);
  take();
  // Removes the pair recorded by the exit, which would otherwise come before the move's own.
  listener->hovers.clear();
  move(10, 10);
  EXPECT_EQ(entered, (Log{"A move", "A hover0"}));
  EXPECT_EQ(take(), entered);
  EXPECT_EQ(listener->hovers, enteredHovers);
}

// After the first event the position no longer matters: the change at x = 70 lies over B and the
// one at 500 over nothing, yet both belong to A. The end clears the target, so the next pan is
// placed by position again and goes to B.
TEST_F(ZGLDispatchTest, AGestureStaysWithTheObjectThatTookItsFirstEvent) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  auto b = addProbe(tree.get(), "B", {{60, 0}, {50, 50}});
  settle();
  struct Step {
    int32_t state;
    ZPoint at;
    Log log;
    ZGLSceneObject* target;
  };
  const Step steps[] = {
      {kZGLEventBegan, {10, 10}, {"A Pan0"}, a.get()},
      {kZGLEventChanged, {70, 10}, {"A Pan1"}, a.get()},  // over B now
      {kZGLEventChanged, {500, 500}, {"A Pan1"}, a.get()},  // over nothing
      {kZGLEventEnded, {70, 10}, {"A Pan2"}, nullptr},
      {kZGLEventBegan, {70, 10}, {"B Pan0"}, b.get()},  // walked again
      {kZGLEventEnded, {10, 10}, {"B Pan2"}, nullptr},
  };
  for (const Step& s : steps) {
    pan(s.state, s.at.x, s.at.y);
    EXPECT_EQ(take(), s.log) << s.state << " at " << s.at.x;
    EXPECT_EQ(panTarget().get(), s.target) << s.state << " at " << s.at.x;
  }
  // A tap (always ended) on nothing leaves no target behind.
  ZSmartPtr<ZGLTapEvent> tap;
  ZGLTapEvent::create(tap, 1, 1, 10, 10);
  manager->dispatchEvent(tap.get());
  EXPECT_EQ(take(), (Log{"A Tap2"}));
  // Counts the entire table, so a target left under the tap's class name would show as well.
  EXPECT_EQ(manager->gestureTargets()->count(), 0u);
}

TEST_F(ZGLDispatchTest, AGestureThatNeverEndsIsClosedBeforeTheNextOne) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  auto b = addProbe(tree.get(), "B", {{60, 0}, {50, 50}});
  settle();
  pan(kZGLEventBegan, 10, 10);
  // The translation of 10 marks this as A's last event. The pan that begins next has translation
  // 0, so the value tells which of the two the closing event was copied from.
  pan(kZGLEventChanged, 20, 10, 10);
  take();
  // Its recognizer was reset: no ended event came. The next pan begins on B.
  pan(kZGLEventBegan, 70, 10);
  EXPECT_EQ(take(), (Log{"A Pan2", "B Pan0"}));
  EXPECT_EQ(a->lastPanTranslation.x, 10);  // the ended copy carries the last values
  EXPECT_EQ(panTarget().get(), b.get());

  // The pointer leaves the window mid-gesture: the target hears the end.
  pan(kZGLEventChanged, 80, 10);
  take();
  windowEdge(false, 80, 10);
  EXPECT_EQ(take(), (Log{"B Pan2"}));
  EXPECT_EQ(panTarget(), nullptr);
  pan(kZGLEventChanged, 10, 10);  // no target: walked, A takes it
  EXPECT_EQ(take(), (Log{"A Pan1"}));
}

// Pairs each way the manager can hold an object with a way of removing it. Removing the parent or
// the tree counts the same as removing the object, because it is then no longer connected to the
// scene.
TEST_F(ZGLDispatchTest, ARemovedObjectReceivesNothingMore) {
  enum Held { kGesture, kHover, kTracking };
  enum Removal { kItself, kItsParent, kItsTree };
  struct Case {
    Held held;
    Removal removal;
    Log onNextEvent;
  };
  const Case cases[] = {
      {kGesture, kItself, {"A Pan2"}},         {kGesture, kItsParent, {"A Pan2"}},
      {kGesture, kItsTree, {"A Pan2"}},        {kHover, kItself, {"A hover2"}},
      {kHover, kItsTree, {"A hover2"}},        {kTracking, kItself, {"A tracking-ended"}},
      {kTracking, kItsParent, {"A tracking-ended"}},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.held) + "/" + std::to_string(c.removal);
    auto tree = addTree();
    auto parent = addProbe(tree.get(), "P", {{0, 0}, {100, 100}});
    auto a = addProbe(parent.get(), "A", {{0, 0}, {50, 50}});
    settle();
    // Only one of the three is set up per case, so the expected line can come from that one alone.
    if (c.held == kGesture) pan(kZGLEventBegan, 10, 10);
    if (c.held == kHover) move(10, 10);
    if (c.held == kTracking) manager->setTrackingObject(a.get());
    take();
    listener->hovers.clear();
    listener->released = 0;
    // Queued, not yet applied: it counts at once.
    if (c.removal == kItself) parent->removeChild(a.get());
    if (c.removal == kItsParent) tree->removeChild(parent.get());
    if (c.removal == kItsTree) manager->removeRenderTree(tree.get());
    ZSmartPtr<ZGLMouseEvent> wheel;
    // A wheel event at a point that hits nothing: whatever gets logged comes from letting go of
    // the removed object, not from delivering the wheel.
    ZGLMouseEvent::createWheel(wheel, 500, 500, 1);
    manager->dispatchEvent(wheel.get());
    EXPECT_EQ(take(), c.onNextEvent) << what;
    EXPECT_EQ(panTarget(), nullptr) << what;
    EXPECT_EQ(manager->hoveredObject(), nullptr) << what;
    EXPECT_EQ(manager->trackingObject(), nullptr) << what;
    const Hovers hovers = c.held == kHover ? Hovers{{a.get(), nullptr}} : Hovers{};
    EXPECT_EQ(listener->hovers, hovers) << what;
    EXPECT_EQ(listener->released, c.held == kTracking ? 1 : 0) << what;
    // Events where it was reach it no more.
    move(10, 10);
    button(true, 10, 10);
    pan(kZGLEventChanged, 10, 10);
    // Only lines of A are forbidden. P may still be in the scene and may take these events.
    for (const std::string& line : take()) EXPECT_NE(line[0], 'A') << what << ": " << line;
    manager->setTrackingObject(nullptr);
    manager->removeAllRenderTrees();
    // P may have taken the hover and the unfinished pan just above. With its tree removed, this
    // dispatch is the chance to close both, and settle() then discards the lines.
    move(500, 500);
    settle();
  }
}

// Delivery and recognition are counted apart. Two new touches that hit one object make one
// delivery of the whole event; once owned, each touch makes its own, but the recognizer still sees
// the event once.
TEST_F(ZGLDispatchTest, TwoNewTouchesOnOneObjectAreDeliveredOnceAndRecognizedOnce) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  ZSmartPtr<Recognizer> recognizer(new Recognizer(0, false, &log, "R"));
  a->addGestureRecognizer(recognizer.get());
  settle();
  auto first = touchAt(10, 10);
  auto second = touchAt(20, 20);
  touches({first.get(), second.get()});
  EXPECT_EQ(take(), (Log{"A touch", "R saw 2"}));
  EXPECT_EQ(a->touchDeliveries, (std::vector<int64_t>{2}));
  EXPECT_EQ(first->owner(), a.get());
  EXPECT_EQ(second->owner(), a.get());

  // Owned touches go straight to their owner, one delivery each; ended
  // touches let go of it.
  first->moveTo(300, 300);
  // The ended touch is still delivered to A before its owner is cleared. The first touch, now far
  // outside A at (300, 300), keeps its owner.
  second->m_phase = kZGLTouchEnded;
  touches({first.get(), second.get()});
  EXPECT_EQ(take(), (Log{"A touch", "A touch", "R saw 2"}));
  EXPECT_EQ(first->owner(), a.get());
  EXPECT_EQ(second->owner(), nullptr);
}

// X covers x from 0 to 50 and Y from 60 to 110. The touch at 70 misses X, so alone it never gets
// to Y; a second touch at 10 hits X and opens the way for it.
TEST_F(ZGLDispatchTest, TheFirstTouchExploresWhatOnlyTheOtherTouchesHit) {
  // Y lies outside its parent X's frame: it is reached only through X.
  struct Case {
    bool secondTouchOnX;
    bool yTakesTheFirst;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    auto tree = addTree();
    auto x = addProbe(tree.get(), "X", {{0, 0}, {50, 50}});
    auto y = addProbe(x.get(), "Y", {{60, 0}, {50, 50}});
    // X has to decline, so that it does not take the touches itself.
    x->keepsTouches = false;
    settle();
    auto onY = touchAt(70, 10);
    auto onX = touchAt(10, 10);
    // The touch on Y must come first in the event, since it is the first touch whose reach is
    // being tested.
    if (c.secondTouchOnX)
      touches({onY.get(), onX.get()});
    else
      touches({onY.get()});
    EXPECT_EQ(onY->owner() == y.get(), c.yTakesTheFirst) << c.secondTouchOnX;
    manager->removeAllRenderTrees();
    settle();
  }
}

// "mid" recognizes at priority 3. "peer" has the same priority and still sees the event, while
// "low" at 1 is reset without being offered it, even though it would have recognized.
TEST_F(ZGLDispatchTest, RecognizersBelowOneThatRecognizedAreReset) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  const struct {
    int32_t priority;
    bool recognizes;
    const char* name;
  } recognizerSetups[] = {
      {5, false, "high"}, {3, true, "mid"}, {3, false, "peer"}, {1, true, "low"}};
  std::vector<ZSmartPtr<Recognizer>> recognizers;
  for (const auto& s : recognizerSetups) {
    recognizers.emplace_back(new Recognizer(s.priority, s.recognizes, &log, s.name));
    a->addGestureRecognizer(recognizers.back().get());
  }
  settle();
  auto t = touchAt(10, 10);
  touches({t.get()});
  EXPECT_EQ(take(), (Log{"A touch", "high saw 1", "mid saw 1", "peer saw 1", "low reset"}));
}

// No frame is drawn after the removal, so the queued change alone must silence both A and its
// recognizer. An ended touch must let go of its owner even when that owner hears nothing.
TEST_F(ZGLDispatchTest, ARemovedTouchOwnerHearsNothingMore) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  ZSmartPtr<Recognizer> recognizer(new Recognizer(0, false, &log, "R"));
  a->addGestureRecognizer(recognizer.get());
  settle();
  auto t = touchAt(10, 10);
  touches({t.get()});
  take();
  tree->removeChild(a.get());
  t->moveTo(12, 12);
  touches({t.get()});
  EXPECT_EQ(take(), Log{});
  t->m_phase = kZGLTouchEnded;
  touches({t.get()});
  EXPECT_EQ(take(), Log{});
  EXPECT_EQ(t->owner(), nullptr);
}

// The second and third steps use the same point over B. With the pen down, B gets the event but A
// stays hovered; only the hovering pen moves the hover to B.
TEST_F(ZGLDispatchTest, AHoveringPenMovesTheHoverAPenDownDoesNot) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  auto b = addProbe(tree.get(), "B", {{60, 0}, {50, 50}});
  settle();
  struct Step {
    ZPoint at;
    bool down;
    Log log;
    ZGLSceneObject* hovered;
  };
  const Step steps[] = {
      {{10, 10}, false, {"A pen", "A hover0"}, a.get()},
      {{70, 10}, true, {"B pen-down"}, a.get()},
      {{70, 10}, false, {"B pen", "B hover0", "A hover2"}, b.get()},
  };
  for (const Step& s : steps) {
    ZTabletPointEvent record;
    record.m_location = s.at;
    // A non-zero button state is what makes the pen count as down.
    record.m_pressedButtons = s.down ? 1 : 0;
    ZSmartPtr<ZGLTabletPointEvent> pen;
    ZGLTabletPointEvent::create(pen, record);
    manager->dispatchEvent(pen.get());
    EXPECT_EQ(take(), s.log) << s.at.x << s.down;
    EXPECT_EQ(manager->hoveredObject(), s.hovered) << s.at.x << s.down;
  }
}

// Each step starts from the object the previous one set. The object that is told is the old one,
// never the new one, so going from null to A logs nothing. The listeners run for null only, even
// when nothing was tracked.
TEST_F(ZGLDispatchTest, SettingTheTrackingObjectTellsThePreviousOneAndTheListeners) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  auto b = addProbe(tree.get(), "B", {{60, 0}, {50, 50}});
  settle();
  struct Step {
    ZGLSceneObject* next;
    Log log;
    int released;
  };
  const Step steps[] = {
      {nullptr, {}, 1},  // none set: the listeners still run
      {a.get(), {}, 0},
      {a.get(), {"A tracking-passed"}, 0},  // the same again
      {b.get(), {"A tracking-passed"}, 0},
      {nullptr, {"B tracking-ended"}, 1},
  };
  for (const Step& s : steps) {
    listener->released = 0;
    manager->setTrackingObject(s.next);
    EXPECT_EQ(take(), s.log);
    EXPECT_EQ(listener->released, s.released);
    EXPECT_EQ(manager->trackingObject(), s.next);
  }
}

TEST_F(ZGLDispatchTest, AStoppedManagerIgnoresEvents) {
  auto tree = addTree();
  auto a = addProbe(tree.get(), "A", {{0, 0}, {50, 50}});
  // Publishes A's position before the shutdown, so the point (10, 10) lies on A and a miss cannot
  // account for an empty log.
  settle();
  manager->shutdown();
  move(10, 10);
  pan(kZGLEventBegan, 10, 10);
  EXPECT_EQ(take(), Log{});
}

}  // namespace
