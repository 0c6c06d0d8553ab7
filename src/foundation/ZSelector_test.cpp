/*
 * Exercises callback lists and bound callbacks with observers that log their calls and their
 * destruction. A test adds observers to a ZSelectorList or binds a single callback, delivers, and
 * compares the whole log, so a wrong order, a repeat or a missing call shows up. Retain counts
 * read before, during and after a call tell who holds targets and arguments. The log is declared
 * ahead of the observers, whose destructors still write to it.
 */
#include "foundation/ZSelector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/ZString.h"

namespace {

class ZTestObserver : public ZObject {
  Z_DECLARE_CLASS(ZTestObserver, ZObject)
 public:
  explicit ZTestObserver(std::vector<std::string>* log, std::string name)
      : m_log(log), m_name(std::move(name)) {}
  // Logged so that a test can see the moment the last count on the observer goes.
  ~ZTestObserver() override { m_log->push_back(m_name + " destroyed"); }

  void onValue(int value) { m_log->push_back(m_name + " " + std::to_string(value)); }
  // Logs the argument's count as it stands inside the call, which reveals how many holds the
  // delivery has added.
  void onText(ZString* text, int count) {
    m_log->push_back(m_name + " " + text->stdString() + " x" + std::to_string(count) +
                     " held " + std::to_string(text->retainCount()));
  }
  void onName(const char* name, int value) {
    m_log->push_back(m_name + " " + name + " " + std::to_string(value));
  }
  void onNothing() { m_log->push_back(m_name + " called"); }
  int twice(int value) { return value * 2; }
  // Virtual so that a member pointer taken from this class can be seen to reach an override.
  virtual void onVirtual(int value) { m_log->push_back(m_name + " base " + std::to_string(value)); }

  // Called through a list, removes its own callbacks from that list.
  void removeSelf(int) {
    m_log->push_back(m_name + " removing");
    // This runs inside the delivery, so the slot is only emptied; the callback being executed is
    // deleted by the sweep afterwards.
    m_list->removeFromSelectorList(this);
  }
  // Not owned; it must be set before removeSelf is called, which uses it without a check.
  ZSelectorList<int>* m_list = nullptr;

  // Called through a list, drops the count it kept on the argument.
  void dropKept(ZString*, int) {
    m_log->push_back(m_name + " dropping");
    // This may be the last count outside the delivery, and from here on the argument lives by the
    // delivery's holds.
    m_kept.reset();
  }
  ZSmartPtr<ZString> m_kept;

 protected:
  std::vector<std::string>* m_log;
  std::string m_name;
};
Z_CLASS_NAME_DEF(ZTestObserver);

class ZTestObserverDerived : public ZTestObserver {
  Z_DECLARE_CLASS(ZTestObserverDerived, ZTestObserver)
 public:
  using ZTestObserver::ZTestObserver;
  // Logs "derived" where the base logs "base", so the log tells which of the two ran.
  void onVirtual(int value) override {
    m_log->push_back(m_name + " derived " + std::to_string(value));
  }
};
Z_CLASS_NAME_DEF(ZTestObserverDerived);

// The returned reference is the only count on the string, and the expected counts in the tests
// build on that.
ZSmartPtr<ZString> makeString(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

TEST(ZSelectorTest, EmptyListInvokesNothing) {
  ZSelectorList<int> list;
  // The list returns before its loop, which would otherwise read slot 0 without testing the count.
  list.invoke(5);
  EXPECT_TRUE(list.empty());
}

TEST(ZSelectorTest, ListInvokesInOrderAndHoldsNoTargetCount) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSmartPtr<ZTestObserver> b(new ZTestObserver(&log, "b"));
  ZSelectorList<int> list;
  list.add(newSelector(a.get(), &ZTestObserver::onValue));
  list.add(newSelector(b.get(), &ZTestObserver::onValue));
  list.add(newSelector(a.get(), &ZTestObserver::onValue));
  // Two of the three callbacks name a, yet its only count is the test's.
  EXPECT_EQ(a->retainCount(), 1);
  list.invoke(7);
  EXPECT_EQ(log, (std::vector<std::string>{"a 7", "b 7", "a 7"}));
}

TEST(ZSelectorTest, RemoveByTargetRemovesEveryCallbackOfItAndKeepsOrder) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSmartPtr<ZTestObserver> b(new ZTestObserver(&log, "b"));
  ZSmartPtr<ZTestObserver> c(new ZTestObserver(&log, "c"));
  ZSelectorList<int> list;
  list.add(newSelector(a.get(), &ZTestObserver::onValue));
  list.add(newSelector(b.get(), &ZTestObserver::onValue));
  list.add(newSelector(a.get(), &ZTestObserver::onValue));
  list.add(newSelector(c.get(), &ZTestObserver::onValue));
  // No delivery is running, so slots 0 and 2 are emptied and closed up at once: a, b, a, c becomes
  // b, c.
  list.removeFromSelectorList(a.get());
  EXPECT_EQ(list.count(), 2u);
  list.invoke(1);
  EXPECT_EQ(log, (std::vector<std::string>{"b 1", "c 1"}));
}

TEST(ZSelectorTest, CallbackMayRemoveItselfDuringInvocation) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSmartPtr<ZTestObserver> b(new ZTestObserver(&log, "b"));
  ZSelectorList<int> list;
  a->m_list = &list;
  list.add(newSelector(b.get(), &ZTestObserver::onValue));
  list.add(newSelector(a.get(), &ZTestObserver::removeSelf));
  list.add(newSelector(b.get(), &ZTestObserver::onValue));
  // Slot 1 is emptied while the delivery stands on it and stays as a hole, so the next step reads
  // slot 2. Closing the gap at once would move the second b into slot 1, and it would be skipped.
  list.invoke(3);
  // The callback after the removed one keeps its turn in this pass.
  EXPECT_EQ(log, (std::vector<std::string>{"b 3", "a removing", "b 3"}));
  log.clear();
  // The sweep at the end of the first delivery has removed the hole and the callback.
  list.invoke(4);
  EXPECT_EQ(log, (std::vector<std::string>{"b 4", "b 4"}));
}

// A callback that runs a piece of code of the test: lists hold callbacks of
// any kind, not only those bound to an operation.
class ZTestCodeCallback : public ZSelectorBase<int> {
 public:
  // The target is only compared, as the key for removal; it is not called and not held.
  ZTestCodeCallback(const ZObject* target, std::function<void(int)> code)
      : m_target(target), m_code(std::move(code)) {}
  bool isTarget(const ZObject* object) const override { return object == m_target; }
  // Takes no count even when m_target is set, which is why releaseTarget has nothing to give back.
  ZObject* retainTarget() override { return nullptr; }
  void releaseTarget() override {}
  // The base was given no operation, so deliver() takes its fallback branch and arrives here
  // through the virtual call.
  void invoke(int value) override { m_code(value); }
  void bind(ZSmartPtr<ZSelector>& out, int) override { out = nullptr; }

 private:
  const ZObject* m_target;
  std::function<void(int)> m_code;
};

// Changes made to the list by a callback while it delivers: one removed is
// not called again, one added is called in the same delivery, the others
// keep their turn.
TEST(ZSelectorTest, CallbacksMayChangeTheListWhileItDelivers) {
  enum class Change { kRemoveLater, kRemoveEarlier, kAdd, kAddThenRemoveItself };
  // The expected logs of two deliveries, with value 1 and then 2. The changer repeats its change
  // in the second one if it is still listed.
  struct Case {
    Change change;
    std::vector<std::string> first, second;
  };
  // The list starts as a, changer, b, c. In the kRemoveEarlier case a has had its turn before it
  // is removed, so it shows in the first log only. In the kAdd case each delivery appends another
  // d: the first log ends with one "d 1", the second with two "d 2". Repeating a removal finds no
  // match and changes nothing.
  const Case cases[] = {
      {Change::kRemoveLater, {"a 1", "changer", "c 1"}, {"a 2", "changer", "c 2"}},
      {Change::kRemoveEarlier, {"a 1", "changer", "b 1", "c 1"}, {"changer", "b 2", "c 2"}},
      {Change::kAdd, {"a 1", "changer", "b 1", "c 1", "d 1"},
       {"a 2", "changer", "b 2", "c 2", "d 2", "d 2"}},
      {Change::kAddThenRemoveItself, {"a 1", "changer", "b 1", "c 1", "d 1"},
       {"a 2", "b 2", "c 2", "d 2"}},
  };
  for (const Case& c : cases) {
    // A failure shows the case by its enum value, from 0 for kRemoveLater to 3 for
    // kAddThenRemoveItself.
    SCOPED_TRACE(static_cast<int>(c.change));
    std::vector<std::string> log;
    ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
    ZSmartPtr<ZTestObserver> b(new ZTestObserver(&log, "b"));
    ZSmartPtr<ZTestObserver> cc(new ZTestObserver(&log, "c"));
    ZSmartPtr<ZTestObserver> d(new ZTestObserver(&log, "d"));
    // A target of its own lets the changer be removed without touching the other callbacks.
    ZSmartPtr<ZTestObserver> changerTarget(new ZTestObserver(&log, "changer"));
    ZSelectorList<int> list;
    list.add(newSelector(a.get(), &ZTestObserver::onValue));
    auto* changer = new ZTestCodeCallback(changerTarget.get(), [&](int) {
      log.push_back("changer");
      switch (c.change) {
        case Change::kRemoveLater: list.removeFromSelectorList(b.get()); break;
        case Change::kRemoveEarlier: list.removeFromSelectorList(a.get()); break;
        case Change::kAdd: list.add(newSelector(d.get(), &ZTestObserver::onValue)); break;
        case Change::kAddThenRemoveItself:
          list.add(newSelector(d.get(), &ZTestObserver::onValue));
          // This deletes nothing yet: the code being run is stored in the very callback it
          // removes, and its captures must last until it returns. The changer is absent from the
          // second delivery, so only one d is ever added.
          list.removeFromSelectorList(changerTarget.get());
          break;
      }
    });
    list.add(changer);
    list.add(newSelector(b.get(), &ZTestObserver::onValue));
    list.add(newSelector(cc.get(), &ZTestObserver::onValue));
    list.invoke(1);
    EXPECT_EQ(log, c.first);
    log.clear();
    list.invoke(2);
    EXPECT_EQ(log, c.second);
  }
}

// A callback may deliver through the list again; what the inner delivery
// removes stays a hole until the outer one is over, so the outer one keeps
// its place.
TEST(ZSelectorTest, NestedDeliveryLeavesRemovalsToTheOutermost) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSmartPtr<ZTestObserver> c(new ZTestObserver(&log, "c"));
  ZSelectorList<int> list;
  list.add(newSelector(a.get(), &ZTestObserver::onValue));
  // With a null target, this callback is not matched when a's callbacks are removed.
  list.add(new ZTestCodeCallback(nullptr, [&](int value) {
    log.push_back("x " + std::to_string(value));
    // Only the value 1 starts another delivery, so the nesting stops after one level.
    if (value == 1) list.invoke(2);
  }));
  list.add(new ZTestCodeCallback(nullptr, [&](int value) {
    log.push_back("b " + std::to_string(value));
    if (value == 2) list.removeFromSelectorList(a.get());
  }));
  list.add(newSelector(c.get(), &ZTestObserver::onValue));
  // The outer delivery calls a and x with 1; x then starts the inner one, which calls all four
  // with 2 and empties slot 0. The outer one still stands on slot 1 and goes on with b in slot 2
  // and c in slot 3. Had the inner one closed the gap, b would have moved to slot 1 and missed its
  // "b 1".
  list.invoke(1);
  EXPECT_EQ(log, (std::vector<std::string>{"a 1", "x 1", "a 2", "x 2", "b 2", "c 2", "b 1",
                                           "c 1"}));
  // Four callbacks were added and one removed; empty slots are not counted.
  EXPECT_EQ(list.count(), 3u);
  log.clear();
  list.invoke(3);
  EXPECT_EQ(log, (std::vector<std::string>{"x 3", "b 3", "c 3"}));
}

TEST(ZSelectorTest, RemoveAllKeepsListUsable) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSelectorList<int> list;
  list.add(newSelector(a.get(), &ZTestObserver::onValue));
  // Outside a delivery the callbacks are deleted at once, so the delivery of 1 finds an empty
  // list.
  list.removeAll();
  list.invoke(1);
  list.add(newSelector(a.get(), &ZTestObserver::onValue));
  list.invoke(2);
  EXPECT_EQ(log, (std::vector<std::string>{"a 2"}));
}

// Delivery outside the owner's lock: the callbacks taken keep their
// targets alive through the pass, one removed meanwhile is no longer
// listed (and not called by an owner that asks), and it is freed only when
// the pass ends.
TEST(ZSelectorTest, DeliveryPassHoldsTargetsAndSeesRemovals) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSmartPtr<ZTestObserver> b(new ZTestObserver(&log, "b"));
  ZSelectorList<int> list;
  list.add(newSelector(a.get(), &ZTestObserver::onValue));
  list.add(newSelector(b.get(), &ZTestObserver::onValue));
  // Borrowed pointers: the list still owns the callbacks and deletes them.
  std::vector<ZSelectorList<int>::Callback*> taken;
  // Takes a count on each target and raises m_deliveringOutside, which holds back sweeps until
  // endDelivery().
  list.beginDelivery(taken);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(a->retainCount(), 2);
  // The callback leaves its slot but waits in m_removed, so the pointer in taken stays valid.
  list.removeFromSelectorList(b.get());
  b = nullptr;  // the pass still holds it
  EXPECT_EQ(log, std::vector<std::string>{});
  for (auto* callback : taken) {
    // Only pointers are compared, and b's slot is now null, so b is not called.
    if (list.isListed(callback)) callback->invoke(5);
    // Released for a skipped callback too, because beginDelivery() retained the target of each one
    // it took. For b this is the last count, hence "b destroyed" after "a 5".
    callback->releaseTarget();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a 5", "b destroyed"}));
  EXPECT_EQ(a->retainCount(), 1);
  // The counter returns to 0 and the sweep deletes b's callback. Its target is gone already, which
  // does no harm since deleting a callback does not touch the target.
  list.endDelivery();
  EXPECT_EQ(list.count(), 1u);
  log.clear();
  list.invoke(6);
  EXPECT_EQ(log, std::vector<std::string>{"a 6"});
}

TEST(ZSelectorTest, ObjectArgumentsAreHeldDuringTheCall) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSelectorList<ZString*, int> list;
  list.add(newSelector(a.get(), &ZTestObserver::onText));
  ZSmartPtr<ZString> text = makeString("hi");
  list.invoke(text.get(), 2);
  // One count from the test, one from the list's call, one from the callback's.
  EXPECT_EQ(log, (std::vector<std::string>{"a hi x2 held 3"}));
  EXPECT_EQ(text->retainCount(), 1);
  // Called on its own, the callback holds the argument itself.
  ZSmartPtr<ZSelectorBase<ZString*, int>> single(newSelector(a.get(), &ZTestObserver::onText));
  log.clear();
  single->invoke(text.get(), 3);
  // One count from the test and one from the callback; there is no list to add a third.
  EXPECT_EQ(log, (std::vector<std::string>{"a hi x3 held 2"}));
  EXPECT_EQ(text->retainCount(), 1);
}

// The sender passes an argument whose only other count belongs to the first
// observer, which drops it: the second still receives a live argument.
TEST(ZSelectorTest, ObjectArgumentOutlivesACallbackThatDropsItsLastOtherCount) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSmartPtr<ZTestObserver> b(new ZTestObserver(&log, "b"));
  a->m_kept = makeString("hi");
  // A raw pointer, so that m_kept has the only count when the delivery starts.
  ZString* text = a->m_kept.get();
  ZSelectorList<ZString*, int> list;
  list.add(newSelector(a.get(), &ZTestObserver::dropKept));
  list.add(newSelector(b.get(), &ZTestObserver::onText));
  // The list's hold raises the count from 1 to 2 and a's callback makes it 3. Dropping m_kept
  // leaves 2, and the end of a's call leaves 1. Without the list's hold the string would be freed
  // before b's turn.
  list.invoke(text, 1);
  // b's count: the list's and its callback's.
  EXPECT_EQ(log, (std::vector<std::string>{"a dropping", "b hi x1 held 2"}));
}

TEST(ZSelectorTest, PlainPointerArgumentsAreNotTreatedAsObjects) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSelectorList<const char*, int> list;
  list.add(newSelector(a.get(), &ZTestObserver::onName));
  list.invoke("name", 1);
  ZSmartPtr<ZSelector> bound;
  // A plain pointer is stored as it is, without a copy of the text, so the text must live until
  // the call; a string literal does.
  bindSelector(bound, a.get(), &ZTestObserver::onName, "bound", 2);
  bound->invoke();
  EXPECT_EQ(log, (std::vector<std::string>{"a name 1", "a bound 2"}));
}

TEST(ZSelectorTest, BoundCallbackHoldsArgumentsButNotTarget) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSmartPtr<ZString> text = makeString("bound");
  ZSmartPtr<ZSelector> bound;
  bindSelector(bound, a.get(), &ZTestObserver::onText, text.get(), 4);
  // One count from the test and one from the argument stored in the callback.
  EXPECT_EQ(text->retainCount(), 2);
  EXPECT_EQ(a->retainCount(), 1);
  EXPECT_TRUE(bound->isTarget(a.get()));
  // ZSelectorWithTargetImpl declares no class name of its own, so its base answers the cast.
  EXPECT_NE(zCast<ZSelectorWithTarget>(bound.get()), nullptr);
  // ZSelector answers to this name although it does not derive from ZSelectorBase; the pointer
  // obtained leads to the ZSelector.
  EXPECT_NE(bound->castTo(kZSelectorBaseClassName), nullptr);
  // The call adds no hold of its own, since the stored argument already has one: held 2, where a
  // delivery through a list gives 3.
  bound->invoke();
  bound.reset();
  EXPECT_EQ(text->retainCount(), 1);
  EXPECT_EQ(a->retainCount(), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"a bound x4 held 2"}));
}

TEST(ZSelectorTest, BindFromBaseMakesIndependentCallsWithTheirOwnArguments) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSmartPtr<ZSelectorBase<int>> base(newSelector(a.get(), &ZTestObserver::onValue));
  ZSmartPtr<ZSelector> first, second;
  // Each bind creates a separate object with its own stored value, so the two can run in either
  // order.
  base->bind(first, 1);
  base->bind(second, 2);
  second->invoke();
  first->invoke();
  EXPECT_EQ(log, (std::vector<std::string>{"a 2", "a 1"}));
}

TEST(ZSelectorTest, RetainTargetKeepsTargetAliveUntilReleased) {
  std::vector<std::string> log;
  ZSmartPtr<ZSelector> bound;
  {
    ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
    bindSelector(bound, a.get(), &ZTestObserver::onNothing);
    // Takes the count that a queue would take on accepting the callback; it keeps a alive past the
    // end of this scope.
    EXPECT_EQ(bound->retainTarget(), a.get());
  }
  EXPECT_TRUE(log.empty());
  bound->invoke();
  // Gives back the last count and so destroys a; bound must not be invoked after this.
  bound->releaseTarget();
  EXPECT_EQ(log, (std::vector<std::string>{"a called", "a destroyed"}));
}

// A target whose last release has begun its destruction asks each kind of
// callback for a count from its destructor, as a delivery racing that
// release does.
class ZTestDying : public ZObject {
  Z_DECLARE_CLASS(ZTestDying, ZObject)
 public:
  // Both vectors are written by the destructor, so they must outlive the object.
  ZTestDying(std::vector<bool>& answers, std::vector<int32_t>& counts)
      : m_answers(answers), m_counts(counts) {}
  ~ZTestDying() override {
    for (auto* callback : m_callbacks) {
      // The count is already zero here. A plain retain would succeed, and the matching release
      // would reach zero again and start a second destruction.
      m_answers.push_back(callback->tryRetainTarget());
      // Read after the attempt, so a refusal that still left a count behind would show.
      m_counts.push_back(retainCount());
      // These callbacks were created with count 0 and no list took them over, so they are deleted
      // by hand.
      delete callback;
    }
  }
  void onValue(int) {}
  std::vector<ZSelectorBase<int>*> m_callbacks;
  std::vector<bool>& m_answers;
  std::vector<int32_t>& m_counts;
};
Z_CLASS_NAME_DEF(ZTestDying);

TEST(ZSelectorTest, NoKindOfCallbackRetainsATargetBeingDestroyed) {
  std::vector<bool> answers;
  std::vector<int32_t> counts;
  {
    ZSmartPtr<ZTestDying> target(new ZTestDying(answers, counts));
    // Assigned after construction because the callbacks need the target's address. The posted kind
    // has no run loop here, and nothing is posted, as neither callback is invoked.
    target->m_callbacks = {newSelector(target.get(), &ZTestDying::onValue),
                           newPostedSelector(target.get(), &ZTestDying::onValue)};
  }
  // The first entry is for the direct callback, the second for the posted one.
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 0}));
}

TEST(ZSelectorTest, VirtualOperationsDispatchOnTheTarget) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserverDerived> d(new ZTestObserverDerived(&log, "d"));
  ZSelectorList<int> list;
  // The class is named because deduction would find ZTestObserverDerived from the target and
  // ZTestObserver from the method, which conflict. The call through the member pointer still
  // dispatches virtually.
  list.add(newSelector<ZTestObserver>(d.get(), &ZTestObserver::onVirtual));
  list.invoke(9);
  EXPECT_EQ(log, (std::vector<std::string>{"d derived 9"}));
}

TEST(ZSelectorTest, CodeCallbackHasNoTarget) {
  int calls = 0;
  ZSmartPtr<ZSelector> code;
  codeSelector(code, [&calls] { ++calls; });
  ZSmartPtr<ZObject> any(new ZObject);
  EXPECT_FALSE(code->isTarget(any));
  // Null matches nothing either, whereas a ZSelectorWithTarget created with a null target would
  // match it.
  EXPECT_FALSE(code->isTarget(nullptr));
  EXPECT_EQ(code->retainTarget(), nullptr);
  code->releaseTarget();
  code->invoke();
  EXPECT_EQ(calls, 1);
}

TEST(ZSelectorTest, ReturningCallbackReturnsTheValue) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  // Built by hand, since newSelector takes only methods that return void.
  ZSmartPtr<ZSelectorReturning<int, int>> twice(
      new ZSelectorReturningDirect<ZTestObserver, int, int>(a.get(), &ZTestObserver::twice));
  EXPECT_EQ(twice->invoke(21), 42);
}

TEST(ZSelectorTest, DestroyingListDeletesCallbacksNotTargets) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  {
    // The list goes at the end of this scope and deletes its callback, which took no count on a
    // and so releases none.
    ZSelectorList<int> list;
    list.add(newSelector(a.get(), &ZTestObserver::onValue));
  }
  EXPECT_EQ(a->retainCount(), 1);
  // An empty log shows that a did not die with the list.
  EXPECT_TRUE(log.empty());
}

TEST(ZSelectorTest, InvokeSelectorListTakesTheListByReferenceOrPointer) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestObserver> a(new ZTestObserver(&log, "a"));
  ZSelectorList<ZString*, int> list;
  list.add(newSelector(a.get(), &ZTestObserver::onText));
  ZSmartPtr<ZString> text = makeString("t");
  invokeSelectorList(list, text.get(), 2);
  invokeSelectorList(&list, text.get(), 3);
  // The cast supplies the list type from which the template arguments are deduced; a bare nullptr
  // would not compile. Nothing is logged for the value 4.
  invokeSelectorList(static_cast<ZSelectorList<ZString*, int>*>(nullptr), text.get(), 4);
  // The argument is held for each call, as by invoke.
  EXPECT_EQ(log, (std::vector<std::string>{"a t x2 held 3", "a t x3 held 3"}));
  EXPECT_EQ(text->retainCount(), 1);
}

}  // namespace
