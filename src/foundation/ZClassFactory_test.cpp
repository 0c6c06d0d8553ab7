/*
 * Checks a class registry: chains of implementations under a service name, singletons, delayed
 * releases, registered threads, shutdown and added libraries, with a short check of the app flag
 * at the end. The fixture gives the registry tests a fresh registry and resets the shared log and
 * creation count. Creator functions build small named objects, which write to the log when they
 * are destroyed, so tests can compare the order of events and not just their outcome. Names are
 * shared arrays because lookups by address need the very same pointer that was registered.
 */
#include "foundation/ZClassFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/ZApp.h"
#include "foundation/ZCondition.h"
#include "foundation/ZLog.h"
#include "foundation/ZMutex.h"
#include "foundation/ZSelector.h"
#include "foundation/ZThreadPosix.h"
#include "platform/appkit/ZMainThreadLoop.h"

namespace {

// Destructions and cancellations in the order they happened; tests compare the whole list.
std::vector<std::string> gLog;
// Atomic because creators can run on the threads that race for one singleton.
std::atomic<int> gCreated{0};

// The name pointer is stored, not copied, so the text must outlive the object; the callers here
// pass literals. m_held lets one object keep another alive, which the shutdown test uses.
class ZTestNamed : public ZObject {
  Z_DECLARE_CLASS(ZTestNamed, ZObject)
 public:
  explicit ZTestNamed(const char* name) : m_name(name) { ++gCreated; }
  // The body runs before the members are destroyed, so this entry is written before m_held lets go
  // of its object.
  ~ZTestNamed() override { gLog.push_back(std::string(m_name) + " destroyed"); }
  const char* m_name;
  ZSmartPtr<ZObject> m_held;
};
Z_CLASS_NAME_DEF(ZTestNamed);

// Each name is one array, so it has one address wherever it is used. Writing the literal again in
// a test could give a different address and miss in a lookup by address.
const char kService[] = "TestService";
const char kOtherService[] = "OtherService";
const char kClassA[] = "A";
const char kClassB[] = "B";
const char kClassC[] = "C";
const char kClassD[] = "D";
const char kClassE[] = "E";
const char kClassF[] = "F";
const char kNoClass[] = "Nothing";

ZObject* createA() { return new ZTestNamed("A"); }
ZObject* createB() { return new ZTestNamed("B"); }
ZObject* createC() { return new ZTestNamed("C"); }
ZObject* createD() { return new ZTestNamed("D"); }
ZObject* createE() { return new ZTestNamed("E"); }
ZObject* createF() { return new ZTestNamed("F"); }
ZObject* createNothing() { return nullptr; }

// An object of another class gives "(null)", so a wrong result shows up as differing text in the
// failure message.
std::string nameOf(const ZSmartPtr<ZObject>& object) {
  auto* named = zCast<ZTestNamed>(object.get());
  return named ? named->m_name : "(null)";
}

// Lists a chain by creating an object at each position from 0 to the count. This runs the
// creators, so gCreated rises with every call; a test that checks that count should not list a
// chain first.
std::vector<std::string> chain(ZClassFactory* registry, const char* name) {
  std::vector<std::string> names;
  uint64_t count = registry->implementationCount(ZClassFactory::kCompareAddress, name);
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareAddress, name, i);
    names.push_back(nameOf(object));
  }
  return names;
}

class ZClassFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the count are globals that outlive a fixture, so entries left by the previous
    // test would otherwise show up in this one.
    gLog.clear();
    gCreated = 0;
    registry = new ZClassFactory;
  }
  // The fixture's own reference is the 1 that remains when a test checks that nothing else holds
  // the registry.
  ZSmartPtr<ZClassFactory> registry;
};

TEST_F(ZClassFactoryTest, ChainIsFirstRegisteredThenNewestFirst) {
  registry->registerImplementation(kClassA, kService, &createA, 1);
  registry->registerImplementation(kClassB, kService, &createB, 1);
  registry->registerImplementation(kClassC, kService, &createC, 1);
  // With equal priorities the first node stays head and each newcomer goes right behind it: A,
  // then A B, then A C B.
  EXPECT_EQ(chain(registry, kService), (std::vector<std::string>{"A", "C", "B"}));

  ZSmartPtr<ZObject> second;
  registry->createImplementation(second, ZClassFactory::kCompareAddress, kService, 1);
  EXPECT_EQ(nameOf(second), "C");
  // Three nodes have positions 0 to 2, so 3 is the first position past the end and yields no
  // object.
  ZSmartPtr<ZObject> beyond;
  registry->createImplementation(beyond, ZClassFactory::kCompareAddress, kService, 3);
  EXPECT_FALSE(beyond);
  // Each class is also found under its own name.
  ZSmartPtr<ZObject> b;
  registry->createImplementation(b, ZClassFactory::kCompareAddress, kClassB, 0);
  EXPECT_EQ(nameOf(b), "B");
}

TEST_F(ZClassFactoryTest, PrioritiesOrderTheChain) {
  struct Step {
    const char* className;
    ZClassCreator creator;
    int32_t priority;
  } steps[] = {{kClassA, &createA, 1}, {kClassE, &createE, 2}, {kClassF, &createF, 3},
               {kClassD, &createD, 0}, {kClassB, &createB, 2}};
  // Step by step: A; A E; A E F; D A E F, as 0 sorts before 1; then B with priority 2 goes behind
  // E, the first node of that priority, giving D A E B F.
  for (const Step& s : steps) registry->registerImplementation(s.className, kService, s.creator, s.priority);
  // D (0) became the head; equal priorities after the walk go right behind
  // the first node of that priority.
  EXPECT_EQ(chain(registry, kService), (std::vector<std::string>{"D", "A", "E", "B", "F"}));
}

TEST_F(ZClassFactoryTest, LookUpByAddressOrByCharacters) {
  registry->registerModule(kClassA, &createA);
  // A local array holds the same characters as kClassA at another address, so the two compare
  // modes must disagree about it.
  char copy[8];
  std::strcpy(copy, "A");
  EXPECT_EQ(registry->indexOfName(ZClassFactory::kCompareAddress, copy), ZClassFactory::kNotFound);
  EXPECT_EQ(registry->indexOfName(ZClassFactory::kCompareCharacters, copy), 0);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareCharacters, copy, 0);
  EXPECT_EQ(nameOf(object), "A");
}

TEST_F(ZClassFactoryTest, UnknownNamesAndNullCreatorsGiveNothing) {
  registry->registerModule(kNoClass, &createNothing);
  EXPECT_EQ(registry->implementationCount(ZClassFactory::kCompareAddress, kService), 0u);
  // Starts with an object in place, so the first check proves that a failed lookup clears the
  // output rather than leaving the old value there.
  ZSmartPtr<ZObject> object(new ZObject);
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kService, 0);
  EXPECT_FALSE(object);
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kNoClass, 0);
  EXPECT_FALSE(object);
  // A creator that returns null gives no singleton, just as an unknown name does.
  registry->singleton(object, ZClassFactory::kCompareAddress, kNoClass);
  EXPECT_FALSE(object);
  registry->singleton(object, ZClassFactory::kCompareAddress, kService);
  EXPECT_FALSE(object);
}

TEST_F(ZClassFactoryTest, DuplicateModuleIsLoggedButStillJoinsASecondService) {
  ZLogCapture log;
  registry->registerModule(kClassB, &createB);
  registry->registerImplementation(kClassA, kService, &createA, 1);
  // The class is already known from the line before, which is what gets logged, but its place in
  // the second service's chain is still added.
  registry->registerImplementation(kClassA, kOtherService, &createA, 1);
  // Registers the same name with a different creator. The first one stays in force, so the chain
  // below yields "B" and not "C".
  registry->registerModule(kClassB, &createC);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Module A ALREADY REGISTERED!",
                                                   "Module B ALREADY REGISTERED!"}));
  EXPECT_EQ(chain(registry, kOtherService), std::vector<std::string>{"A"});
  EXPECT_EQ(chain(registry, kClassB), std::vector<std::string>{"B"});
}

TEST_F(ZClassFactoryTest, DumpPrintsEveryChainNode) {
  registry->registerImplementation(kClassA, kService, &createA, 1);
  registry->registerImplementation(kClassB, kService, &createB, 1);
  registry->registerImplementation(kClassC, kService, &createC, 1);
  testing::internal::CaptureStdout();
  registry->dump();
  std::string out = testing::internal::GetCapturedStdout();
  char expected[3][256];
  // In chain order, not in order of registration: the head A, then the newest, C, then B.
  const char* classes[3] = {kClassA, kClassC, kClassB};
  for (int i = 0; i < 3; ++i)
    std::snprintf(expected[i], sizeof expected[i], "mod[%d] TestService (%lx) %s (%lx) 1\n", i,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(kService)), classes[i],
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(classes[i])));
  // Each line carries the debug print's time prefix; its %p has no "0x".
  size_t at = 0;
  // Each search starts behind the previous match, so the lines must appear in this order as well
  // as be present.
  for (const char* line : expected) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << out;
    at = found + std::strlen(line);
  }
  // The class's own name has a chain of its own, numbered from 0 again.
  EXPECT_NE(out.find("mod[0] A ("), std::string::npos);
}

TEST_F(ZClassFactoryTest, SingletonIsCreatedOnceAndKept) {
  registry->registerImplementation(kClassA, kService, &createA, 1);
  ZSmartPtr<ZObject> first, second;
  registry->singleton(first, ZClassFactory::kCompareAddress, kService);
  registry->singleton(second, ZClassFactory::kCompareAddress, kService);
  EXPECT_EQ(nameOf(first), "A");
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(gCreated, 1);
  // The two local pointers and the registry's own reference.
  EXPECT_EQ(first->retainCount(), 3);
}

TEST_F(ZClassFactoryTest, FirstRequestsFromManyThreadsShareOneSingleton) {
  registry->registerModule(kClassA, &createA);
  constexpr int kThreads = 8;
  pthread_t threads[kThreads];
  ZObject* seen[kThreads] = {};
  // Every thread gets its own Args and its own slot in seen, so the threads write to no common
  // element. Both arrays live in this test's frame, which is why the joins must come before it
  // ends.
  struct Args {
    ZClassFactory* registry;
    ZObject** seen;
  } args[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    args[i] = Args{registry.get(), &seen[i]};
    pthread_create(
        &threads[i], nullptr,
        [](void* p) -> void* {
          auto* a = static_cast<Args*>(p);
          ZSmartPtr<ZObject> object;
          // The local pointer is gone when the thread ends. The raw address stays valid because
          // the registry keeps the singleton.
          a->registry->singleton(object, ZClassFactory::kCompareAddress, kClassA);
          *a->seen = object.get();
          return nullptr;
        },
        &args[i]);
  }
  for (pthread_t& t : threads) pthread_join(t, nullptr);
  for (ZObject* s : seen) EXPECT_EQ(s, seen[0]);
  // All threads have dropped their references, so the registry's is the one left.
  EXPECT_EQ(seen[0]->retainCount(), 1);
}

TEST_F(ZClassFactoryTest, ReleaseNowWithoutPendingReleaseDoesNothing) {
  ZSmartPtr<ZObject> object(new ZTestNamed("x"));
  // The object has no pending release, so the caller's reference must not be taken away. Null is
  // accepted too.
  registry->releaseNow(object);
  registry->releaseNow(nullptr);
  EXPECT_EQ(object->retainCount(), 1);
  EXPECT_TRUE(gLog.empty());
}

TEST_F(ZClassFactoryTest, ReleaseNowAfterReleaseLaterDestroys) {
  // A raw pointer, since the test needs the address after its last smart pointer is gone. Once the
  // scope below ends, the pending release is what keeps the object alive.
  auto* raw = new ZTestNamed("x");
  {
    ZSmartPtr<ZObject> object(raw);
    registry->releaseLater(object, 60);
  }
  EXPECT_TRUE(gLog.empty());
  registry->releaseNow(raw);
  EXPECT_EQ(gLog, std::vector<std::string>{"x destroyed"});
  EXPECT_FALSE(registry->hasPendingReleases());
}

TEST_F(ZClassFactoryTest, DelayedReleaseHappensOnTheMainThreadAfterTheDelay) {
  // The temporaries end with each statement, so the pending release then holds the last reference
  // and its step destroys the object.
  registry->releaseLater(ZSmartPtr<ZObject>(new ZTestNamed("zero")), 0);
  registry->releaseLater(ZSmartPtr<ZObject>(new ZTestNamed("short")), 0.02);
  registry->releaseLater(ZSmartPtr<ZObject>(new ZTestNamed("long")), 0.08);
  // Even a zero delay waits for the main thread's step.
  EXPECT_TRUE(gLog.empty());
  // Three pending steps and the fixture's pointer make 4.
  EXPECT_EQ(registry->retainCount(), 4);  // each pending step holds the registry
  // Runs the main thread's steps here; without that the releases would never happen, as this test
  // occupies the main thread.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([] { return gLog.size() == 3; }, 10));
  EXPECT_EQ(gLog, (std::vector<std::string>{"zero destroyed", "short destroyed",
                                            "long destroyed"}));
  // The log is full once the last object is destroyed, but its step may still hold the registry at
  // that moment, so the count is waited for separately.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return registry->retainCount() == 1; }, 10));
  EXPECT_FALSE(registry->hasPendingReleases());
}

TEST_F(ZClassFactoryTest, PendingReleasesFarAheadAreReleasedNearOnesKept) {
  registry->releaseLater(ZSmartPtr<ZObject>(new ZTestNamed("far")), 10);
  // This query also acts: a release due in 10 seconds is carried out at once and not reported as
  // pending, while one due in 2 seconds is kept and reported. The limit lies somewhere between the
  // two.
  EXPECT_FALSE(registry->hasPendingReleases());
  EXPECT_EQ(gLog, std::vector<std::string>{"far destroyed"});
  auto* nearObject = new ZTestNamed("near");
  registry->releaseLater(ZSmartPtr<ZObject>(nearObject), 2);
  EXPECT_TRUE(registry->hasPendingReleases());
  EXPECT_EQ(gLog.size(), 1u);
  // Finishes the release by hand so that nothing stays pending after the test.
  registry->releaseNow(nearObject);
  EXPECT_EQ(gLog.back(), "near destroyed");
}

// A body that runs until its thread is cancelled.
class ZTestWorker : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestWorker, ZObject, MCancellable)
 public:
  // Sets m_running and broadcasts under the mutex, so waitRunning cannot miss the change. The
  // mutex is held from each check of the cancelled flag until the wait gives it up.
  void run() {
    m_mutex.lock();
    m_running = true;
    m_condition.broadcast();
    while (!ZThread::currentThreadIsCancelled())
      ignoreResult(m_condition.waitWithMutex(&m_mutex, 10),
                   "the test checks the state after waking");
    m_mutex.unlock();
    // Stay registered until shutdown has said it waits for this thread, so
    // the test sees that step whatever the scheduling.
    for (int i = 0; m_awaitLog && i < 5000; ++i) {
      // The loop ends after 5000 rounds of a millisecond, so a log line that never comes makes the
      // test fail instead of hang.
      if (m_awaitLog->contains("Waiting for thread TestWorker")) break;
      sleepSeconds(0.001);
    }
  }
  ZResult cancel() override {
    // With the mutex taken, the broadcast cannot fall between the worker's check of its flag and
    // its wait. The worker is either waiting already or has yet to check.
    m_mutex.lock();
    m_condition.broadcast();
    m_mutex.unlock();
    return kZResultOK;
  }
  // Returns at once if the body is already running. The loop is needed because a wait can also end
  // by timeout or without a broadcast.
  void waitRunning() {
    m_mutex.lock();
    while (!m_running)
      ignoreResult(m_condition.waitWithMutex(&m_mutex, 10),
                   "the test checks the state after waking");
    m_mutex.unlock();
  }
  ~ZTestWorker() override { gLog.push_back("worker destroyed"); }

  ZMutex m_mutex;
  ZCondition m_condition;
  bool m_running = false;
  // Not owned. Set before the thread starts, as run() reads it without the mutex; null skips the
  // wait for the log line.
  ZLogCapture* m_awaitLog = nullptr;
};
Z_CLASS_NAME_DEF(ZTestWorker);

// A singleton that notes its cancellation.
class ZTestCancellableSingleton : public ZTestNamed, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestCancellableSingleton, ZTestNamed, MCancellable)
 public:
  ZTestCancellableSingleton() : ZTestNamed("cancellable") {}
  ZResult cancel() override {
    gLog.push_back("cancellable cancelled");
    return kZResultOK;
  }
};
Z_CLASS_NAME_DEF(ZTestCancellableSingleton);

// Creators take no arguments, so createHolder finds the registry here. It must be set before
// kHolder is first requested.
ZClassFactory* gRegistryForHolder = nullptr;
const char kHeld[] = "Held";
const char kHolder[] = "Holder";
const char kCancellable[] = "Cancellable";
ZObject* createHeld() { return new ZTestNamed("held"); }
// Its creator asks the registry for another singleton and keeps it.
ZObject* createHolder() {
  auto* holder = new ZTestNamed("holder");
  // Runs inside the registry's own singleton() call for the holder, so that method must allow a
  // nested request for another name.
  gRegistryForHolder->singleton(holder->m_held, ZClassFactory::kCompareAddress, kHeld);
  return holder;
}
ZObject* createCancellable() { return new ZTestCancellableSingleton; }

TEST_F(ZClassFactoryTest, TerminateShutsEverythingDownInOrder) {
  gRegistryForHolder = registry;
  registry->registerModule(kHolder, &createHolder);
  registry->registerModule(kHeld, &createHeld);
  registry->registerModule(kCancellable, &createCancellable);
  registry->registerModule(kClassA, &createA);

  ZSmartPtr<ZObject> holder, cancellable, kept;
  registry->singleton(holder, ZClassFactory::kCompareAddress, kHolder);
  registry->singleton(cancellable, ZClassFactory::kCompareAddress, kCancellable);
  registry->singleton(kept, ZClassFactory::kCompareAddress, kClassA);
  // The registry is now the sole owner of the holder and the cancellable singleton, so shutdown
  // can destroy them. kept stays in place to provoke the message about a retained singleton.
  holder.reset();
  cancellable.reset();

  ZLogCapture log;
  ZSmartPtr<ZTestWorker> worker(new ZTestWorker);
  worker->m_awaitLog = &log;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, worker.get(), &ZTestWorker::run);
  ZSmartPtr<ZThreadPosix> thread;
  ZThreadPosix::createRegisteredWith(thread, "TestWorker", registry);
  thread->setSelector(body);
  // Lets cancelling the thread reach the worker's cancel(), which wakes it from its wait.
  thread->addCancellable(worker.get());
  thread->start();
  // Shutdown must meet a running body; otherwise the checks on the count and on the waiting
  // message would depend on scheduling.
  worker->waitRunning();
  EXPECT_EQ(registry->registeredThreadCount(), 1u);
  // The registered thread holds its body's target while it runs.
  EXPECT_EQ(worker->retainCount(), 3);

  // Near enough that terminate() waits for it, as its entry at the head of the log shows.
  registry->releaseLater(ZSmartPtr<ZObject>(new ZTestNamed("soon")), 0.05);
  registry->terminate();

  EXPECT_TRUE(thread->isFinished());
  EXPECT_EQ(registry->registeredThreadCount(), 0u);
  EXPECT_TRUE(log.contains("Waiting for thread TestWorker"));
  EXPECT_TRUE(log.contains("singleton ZTestNamed is still retained with 1 count"));
  EXPECT_EQ(log.lines().back(), "cleaned");
  // The pending release comes first, and cancellation comes before any singleton is destroyed.
  // Destroying the holder gives up just one of the references to "held"; the registry's own keeps
  // it alive until after the cancellable one. "A" is absent because kept still holds it.
  EXPECT_EQ(gLog, (std::vector<std::string>{"soon destroyed", "cancellable cancelled",
                                            "holder destroyed", "cancellable destroyed",
                                            "held destroyed"}));
  // The registry gave up its reference although the object was still in use, so the test's own is
  // left.
  EXPECT_EQ(kept->retainCount(), 1);

  // After shutdown: no singletons, creation by name still works.
  ZSmartPtr<ZObject> object;
  registry->singleton(object, ZClassFactory::kCompareAddress, kClassA);
  EXPECT_FALSE(object);
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassA, 0);
  EXPECT_EQ(nameOf(object), "A");
  thread.reset();
  // body is still in scope, so a count of 1 also shows that a selector by itself holds no
  // reference to its target.
  EXPECT_EQ(worker->retainCount(), 1);
}

// Has the signature of pthread_create and reports EAGAIN without starting anything.
int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST_F(ZClassFactoryTest, RegisteredThreadThatFailsToStartIsUnregistered) {
  ZSmartPtr<ZTestWorker> worker(new ZTestWorker);
  ZSmartPtr<ZSelector> body;
  bindSelector(body, worker.get(), &ZTestWorker::run);
  ZSmartPtr<ZThreadPosix> thread;
  ZThreadPosix::createRegisteredWith(thread, "NeverRuns", registry);
  thread->setSelector(body);
  ZThreadPosix::setCreateFunctionForTesting(&failingCreate);
  thread->start();
  // The replacement applies to all threads, so it is taken out right after the one start that
  // should fail.
  ZThreadPosix::setCreateFunctionForTesting(nullptr);
  EXPECT_EQ(registry->registeredThreadCount(), 0u);
  // A failed start must give back what it took: the hold on the worker and the registry's hold on
  // the thread.
  EXPECT_EQ(worker->retainCount(), 1);
  EXPECT_EQ(thread->retainCount(), 1);
  registry->terminate();  // does not wait for it
}

TEST_F(ZClassFactoryTest, RegisteringWhileTerminatingIsLogged) {
  // The registry stays in its terminating state after this call, so a thread registered later is
  // logged.
  registry->terminate();
  ZLogCapture log;
  ZSmartPtr<ZThreadPosix> thread;
  ZThreadPosix::create(thread, "late", false);
  registry->registerThread(thread);
  EXPECT_TRUE(log.contains("register thread while terminating!"));
  registry->unregisterThread(thread);
  EXPECT_EQ(registry->registeredThreadCount(), 0u);
}

// A library that knows one class at its index 0.
class ZTestLibrary : public ZClassFactoryLib {
 public:
  void createFromIndex(ZSmartPtr<ZObject>& out, int64_t index) override {
    out = index == 0 ? new ZTestNamed("lib") : nullptr;
  }
  int64_t indexOfName(int, const char* name) override {
    // Compares characters whatever the mode, so the test can ask with any copy of the name.
    return std::strcmp(name, "LibClass") == 0 ? 0 : -1;
  }
  void createImplementation(ZSmartPtr<ZObject>& out, int mode, const char* name,
                            uint64_t n) override {
    // For any other name or position the output is left as it was.
    if (n == 0 && indexOfName(mode, name) == 0) createFromIndex(out, 0);
  }
  uint64_t implementationCount(int mode, const char* name) override {
    return indexOfName(mode, name) == 0 ? 1 : 0;
  }
};

TEST_F(ZClassFactoryTest, LibrariesServeNamesTheTableDoesNotKnow) {
  registry->registerModule(kClassA, &createA);
  registry->addLibrary(ZSmartPtr<ZClassFactoryLib>(new ZTestLibrary));
  // Not in the registry's table, which holds just "A", so the answers must come from the library.
  const char* name = "LibClass";
  EXPECT_EQ(registry->implementationCount(ZClassFactory::kCompareCharacters, name), 1u);
  ZSmartPtr<ZObject> made, first, second;
  registry->createImplementation(made, ZClassFactory::kCompareCharacters, name, 0);
  EXPECT_EQ(nameOf(made), "lib");
  registry->singleton(first, ZClassFactory::kCompareCharacters, name);
  registry->singleton(second, ZClassFactory::kCompareCharacters, name);
  EXPECT_EQ(nameOf(first), "lib");
  // A class from a library also becomes a singleton kept by the registry: the second request
  // returns the same object.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(registry->implementationCount(ZClassFactory::kCompareCharacters, "Unknown"), 0u);
}

class ZTestApp : public ZApp {
 public:
  ZTestApp() = default;
};

TEST(ZAppTest, NoAppIsRegisteredAndTheFlagStaysSet) {
  ZSmartPtr<ZApp> app;
  ZApp::sharedApp(app);
  EXPECT_FALSE(app);
  ZSmartPtr<ZApp> mine(new ZTestApp);
  EXPECT_FALSE(mine->isFlagSet());
  mine->setFlag();
  // The second call shows that the flag is set and not toggled.
  mine->setFlag();
  EXPECT_TRUE(mine->isFlagSet());
}

}  // namespace
