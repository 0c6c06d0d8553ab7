// codec_tool modes over bound callbacks, callback lists, main-thread posting,
// threads, conditions, wait handles and exceptions (see
// threads_crosscheck.py).
//
//   codec_tool thr-prog     one program (see threads_model.py); one line per
//                           answered operation and per call
//   codec_tool thr-stress   SEED: conditions, wait handles, posts, thread
//                           starts, joins and cancels from many threads; one
//                           summary line per check
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZCondition.h"
#include "foundation/ZException.h"
#include "foundation/ZLog.h"
#include "foundation/ZMutex.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZResult.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZThreadPosix.h"
#include "foundation/ZWaitHandlePosix.h"
#include "platform/appkit/ZMainThreadLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls made while the tool iterates the main loop: the posts that ran.
std::atomic<int> gRanInLoop{0};
// Gate for the counting in Target::report and the "code" callbacks. It is true only while pump or
// a waiting "tpost" turns the main loop, so a callback run in place by "inv" or a direct list
// entry prints its line without being taken for a queued call.
std::atomic<bool> gIterating{false};

// Polls done every 200 microseconds. The condition is tested before the clock, so one that already
// holds gives true even with no time left. Several callers ignore a false answer, because the
// state they print afterwards shows the failure.
bool waitFor(const std::function<bool()>& done, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct Program;

// Handshake between a program thread's body and the steps that control it. The mutex m guards the
// plain fields: the body sets entered, the program sets open, and open never returns to false, so
// a body that starts after "open" runs straight through. The bound body holds a raw pointer to
// this record, which therefore has to outlive the thread's run.
struct ThreadRec {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;
  int runs = 0;
  std::string name = "-";
  bool cur = false, main = false, cancelled = false;
  ZSmartPtr<ZThreadPosix> th;
  bool registered = false;
};

class Target : public ZObject {
  Z_DECLARE_CLASS(Target, ZObject)

 public:
  Target(Program* p, std::string id) : m_prog(p), m_id(std::move(id)) {}
  void hit0() { report(""); }
  void hit1(int k) { report(" i" + std::to_string(k)); }
  void hit2(int k, Target* m) {
    report(" i" + std::to_string(k) + " o" + (m ? m->m_id + " " + std::to_string(m->retainCount())
                                               : std::string("null")));
  }
  // Takes its notes under the lock, announces itself, then parks until the gate opens. The wait
  // lets go of r->m, which is what allows "start" to see entered. The cancelled flag is read after
  // the gate, so a cancel issued while the body is parked is seen. cur holds a reference until the
  // return, so the thread's retain count stays raised while parked.
  void body(ThreadRec* r) {
    ZSmartPtr<ZThread> cur;
    ZThread::currentThread(cur);
    std::unique_lock<std::mutex> lk(r->m);
    ++r->runs;
    r->name = ZThread::currentThreadName();
    r->cur = cur.get() == r->th.get();
    r->main = isMainThread();
    r->entered = true;
    r->cv.notify_all();
    r->cv.wait(lk, [r] { return r->open; });
    r->cancelled = ZThread::currentThreadIsCancelled();
  }
  void report(const std::string& args);

  Program* m_prog;
  std::string m_id;
};
Z_CLASS_NAME_DEF(Target);

class Cancellable : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(Cancellable, ZObject, MCancellable)

 public:
  Cancellable(Program* p, std::string id) : m_prog(p), m_id(std::move(id)) {}
  ZResult cancel() override;

  Program* m_prog;
  std::string m_id;
};
Z_CLASS_NAME_DEF(Cancellable);

using Base = ZSelectorBase<int, Target*>;

// State of one program run. The thread that executes the steps owns the maps and counters;
// outMutex covers only out. Targets and Cancellables keep a raw pointer back here, so none of
// their callbacks may run once this object is gone.
struct Program {
  std::mutex outMutex;
  std::string out;
  std::map<std::string, ZSmartPtr<Target>> objs;
  std::map<std::string, ZSmartPtr<ZSelector>> sels;
  std::map<std::string, ZSmartPtr<Base>> bases;
  std::map<std::string, char> baseKinds;
  ZSelectorList<int, Target*> list;
  // Mirror of list holding the kind ('d' direct, 'p' posted) and the object id of each entry.
  // "linv" uses it to work out how many calls it will queue, so each change to list needs the same
  // change here.
  std::vector<std::pair<char, std::string>> listEntries;
  std::map<std::string, std::unique_ptr<ThreadRec>> threads;
  std::map<std::string, ZSmartPtr<Cancellable>> cancellables;
  ZSmartPtr<ZWaitHandlePosix> wh;
  ZSmartPtr<ZRunLoop> stoppedLoop;
  int outstanding = 0;       // queued calls not yet run
  uint64_t registryBase = 0;

  // One lock spans the text and its newline, so lines reported from different threads cannot mix.
  void line(const std::string& s) {
    std::lock_guard<std::mutex> g(outMutex);
    out += s + "\n";
  }

  Target* obj(const std::string& id) { return objs.at(id).get(); }

  // Iterates the main loop until the queued calls have run (all, or those
  // of the common modes when modal).
  void pump(bool modal) {
    // Counts afresh for this pump. The normal case stops once the expected number of calls has
    // run, or after 5 seconds, then turns the loop 2 ms more so that a surplus call would still
    // show in the output. The modal case cannot know how many calls are allowed to run, so it
    // iterates for a fixed 0.15 seconds.
    gRanInLoop = 0;
    gIterating = true;
    if (modal) {
      ZMainThreadLoop::runUntil([] { return false; }, 0.15, true);
    } else {
      ZMainThreadLoop::runUntil([this] { return gRanInLoop.load() >= outstanding; }, 5.0);
      ZMainThreadLoop::runUntil([] { return false; }, 0.002);
    }
    gIterating = false;
    // Calls that did not run stay counted for the next pump: with 3 outstanding and 2 run in a
    // modal pump, 1 is left.
    outstanding -= gRanInLoop.load();
  }

  // The join means the work is over before the next step, which keeps the output order fixed. The
  // work must not wait for the main loop, since the calling thread is blocked here; the waiting
  // "tpost" turns the loop itself for that reason.
  void onThread(const std::function<void()>& work) {
    std::thread t(work);
    t.join();
  }

  void step(const std::vector<std::string>& w);
  void threadStep(const std::vector<std::string>& w);
  void finish();
};

// Defined after Program because it needs the complete type. The retain count is taken at the
// moment of the call, so it includes whatever references the callback machinery holds just then.
void Target::report(const std::string& args) {
  if (gIterating && ZMainThreadLoop::isMainThread()) ++gRanInLoop;
  m_prog->line("hit " + m_id + " " + std::to_string(retainCount()) + args);
}

ZResult Cancellable::cancel() {
  m_prog->line("cancel " + m_id);
  return kZResultOK;
}

std::string str(ZResult r) { return std::to_string(static_cast<int>(r.m_code)); }

// Runs one operation, with w[0] as its name; the caller has already skipped blank lines. A missing
// word, or an id that at() cannot find, throws. Names not matched here fall through to threadStep.
void Program::step(const std::vector<std::string>& w) {
  const std::string& op = w.at(0);
  if (op == "obj") {
    objs[w.at(1)] = new Target(this, w.at(1));
  } else if (op == "rc") {
    line("rc " + w.at(1) + " " + std::to_string(obj(w.at(1))->retainCount()));
  } else if (op == "sw") {
    ZSmartPtr<ZSelector>& s = sels[w.at(1)];
    // The number of words picks the method: "sw S T" binds hit0, "sw S T 7" binds hit1 with 7, and
    // "sw S T 7 U" binds hit2 with 7 and object U.
    Target* t = obj(w.at(2));
    if (w.size() == 3)
      bindSelector(s, t, &Target::hit0);
    else if (w.size() == 4)
      bindSelector(s, t, &Target::hit1, std::stoi(w.at(3)));
    else
      bindSelector(s, t, &Target::hit2, std::stoi(w.at(3)), obj(w.at(4)));
  } else if (op == "code") {
    // The callback outlives this step, so it captures its own copy of the id. It does not pass
    // through Target::report and has to do the loop counting itself.
    std::string id = w.at(1);
    codeSelector(sels[id], [this, id] {
      if (gIterating && ZMainThreadLoop::isMainThread()) ++gRanInLoop;
      line("code " + id);
    });
  } else if (op == "inv") {
    sels.at(w.at(1))->invoke();
  } else if (op == "ret") {
    sels.at(w.at(1))->retainTarget();
  } else if (op == "rel") {
    sels.at(w.at(1))->releaseTarget();
  } else if (op == "drop") {
    sels.erase(w.at(1));
  } else if (op == "ist") {
    bool yes = sels.at(w.at(1))->isTarget(obj(w.at(2)));
    line("ist " + w.at(1) + " " + (yes ? "1" : "0"));
  } else if (op == "db" || op == "pb") {
    bases[w.at(1)] = op == "db" ? newSelector(obj(w.at(2)), &Target::hit2)
                                : newPostedSelector(obj(w.at(2)), &Target::hit2);
    baseKinds[w.at(1)] = op[0];
  } else if (op == "binv") {
    // Only the posted kind leaves a call in the queue for a later pump to wait for; the direct
    // kind reports before invoke returns.
    if (baseKinds.at(w.at(1)) == 'p') ++outstanding;
    bases.at(w.at(1))->invoke(std::stoi(w.at(2)), obj(w.at(3)));
  } else if (op == "bind") {
    bases.at(w.at(1))->bind(sels[w.at(2)], std::stoi(w.at(3)), obj(w.at(4)));
  } else if (op == "post" || op == "rlpost") {
    bool wait = w.at(2) == "1";
    // A waiting post is treated as finished when it returns, so only the other kind is owed to a
    // later pump.
    if (!wait) ++outstanding;
    if (op == "post")
      performOnMainThread(sels.at(w.at(1)), wait);
    else
      performSelectorOnRunLoop(sels.at(w.at(1)), nullptr, wait);
  } else if (op == "tpost") {
    ZSelector* s = sels.at(w.at(1));
    bool wait = w.at(2) == "1";
    // Counted in both cases. The waiting case settles the count below, while the other leaves it
    // to the next pump.
    ++outstanding;
    if (wait) {
      std::atomic<bool> done{false};
      std::thread t([&] {
        performOnMainThread(s, true);
        done = true;
      });
      gRanInLoop = 0;
      gIterating = true;
      // The worker's flag wakes nothing: iterate in short slices.
      auto end = Clock::now() + std::chrono::seconds(5);
      // The worker is blocked until the main loop runs its call, so joining it before turning the
      // loop would deadlock. Calls queued earlier may run in these slices too; gRanInLoop counts
      // them and they are subtracted along with this one.
      while (!done.load() && Clock::now() < end)
        ZMainThreadLoop::runUntil([&] { return done.load(); }, 0.005);
      gIterating = false;
      outstanding -= gRanInLoop.load();
      t.join();
    } else {
      onThread([s] { performOnMainThread(s, false); });
    }
    line("tposted " + w.at(1));
  } else if (op == "dpost") {
    ++outstanding;
    // The delay is given in milliseconds: 250 becomes 0.25 seconds. A delay beyond the 5 seconds a
    // pump allows would still be outstanding when that pump ends.
    performOnMainThreadAfterDelay(sels.at(w.at(1)), std::stoi(w.at(2)) / 1000.0);
  } else if (op == "tdpost") {
    ++outstanding;
    ZSelector* s = sels.at(w.at(1));
    double secs = std::stoi(w.at(2)) / 1000.0;
    onThread([s, secs] { performOnMainThreadAfterDelay(s, secs); });
  } else if (op == "pump") {
    pump(false);
  } else if (op == "mpump") {
    pump(true);
  } else if (op == "lpost") {
    // The loop is created and stopped once, on first use, and then shared by later "lpost" steps.
    // These posts are not added to outstanding, so no pump waits for them.
    if (!stoppedLoop) {
      ZRunLoop::create(stoppedLoop);
      stoppedLoop->stop();
    }
    performSelectorOnRunLoop(sels.at(w.at(1)), stoppedLoop, false);
  } else if (op == "ladd") {
    Target* t = obj(w.at(2));
    list.add(w.at(1) == "d" ? newSelector(t, &Target::hit2) : newPostedSelector(t, &Target::hit2));
    listEntries.emplace_back(w.at(1)[0], w.at(2));
  } else if (op == "linv") {
    // Adds one for each posted entry: a list of d, p, p raises outstanding by 2. The direct
    // entries run inside list.invoke, outside any pump, and are not counted.
    for (const auto& e : listEntries) outstanding += e.first == 'p';
    list.invoke(std::stoi(w.at(1)), obj(w.at(2)));
  } else if (op == "lrm") {
    list.removeFromSelectorList(obj(w.at(1)));
    std::erase_if(listEntries, [&](const auto& e) { return e.second == w.at(1); });
  } else if (op == "lclr") {
    list.removeAll();
    listEntries.clear();
  } else if (op == "main") {
    ZSmartPtr<ZThread> cur;
    ZThread::currentThread(cur);
    line(std::string("main ") + ZThread::currentThreadName() + " " + (cur ? "1" : "0") + " " +
         (isMainThread() ? "1" : "0"));
  } else if (op == "regc") {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    line("regc " + std::to_string(registry->registeredThreadCount() - registryBase));
  } else if (op == "cw" || op == "cwm") {
    ZCondition c;
    ZMutex m;
    m.lock();
    ZResult r = op == "cw" ? c.wait(m.mutex(), std::stod(w.at(1)))
                           : c.waitWithMutex(&m, std::stod(w.at(1)));
    m.unlock();
    line("cw " + str(r));
  } else if (op == "cwb" || op == "cwbm") {
    ZCondition c;
    ZMutex m;
    m.lock();
    // Takes the mutex only once the waiter is inside its wait.
    std::thread t([&] {
      m.lock();
      c.broadcast();
      m.unlock();
    });
    ZResult r = op == "cwb" ? c.wait(m.mutex(), std::stod(w.at(1)))
                            : c.waitWithMutex(&m, std::stod(w.at(1)));
    // Unlocks before the join. If the wait ran out before the worker got the mutex, the worker
    // still needs it to finish, and joining with it held would hang.
    m.unlock();
    t.join();
    line("cwb " + str(r));
  } else if (op == "wh") {
    ZWaitHandlePosix::create(wh);
  } else if (op == "whw") {
    line("whw " + str(wh->wait(std::stod(w.at(1)))));
  } else if (op == "whs") {
    wh->signal();
  } else if (op == "whr") {
    wh->reset();
  } else if (op == "whp") {
    pollfd fd{wh->readDescriptor(), POLLIN, 0};
    // A timeout of 0 makes poll answer at once, so this samples whether the descriptor is readable
    // without blocking or reading from it.
    line(std::string("whp ") + (poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) ? "1" : "0"));
  } else if (op == "whx") {
    ZWaitHandlePosix* h = wh;
    std::thread t([h] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      h->signal();
    });
    line("whx " + str(wh->wait(std::stod(w.at(1)))));
    t.join();
  } else if (op == "exc") {
    ZSmartPtr<ZString> parts[3];
    for (int i = 0; i < 3; ++i)
      if (w.at(1 + i) != "-") ZString::stringWithUTF8String(parts[i], w.at(1 + i).c_str());
    ZSmartPtr<ZException> e;
    ZException::exceptionWithName(e, parts[0], parts[1], parts[2].get());
    ZSmartPtr<ZString> d;
    e->description(d);
    line("exc '" + (d ? d->stdString(kZStringEncodingUTF8) : std::string("null")) + "'");
  } else if (op == "mx") {
    ZMutex m;
    // The trial has to come from another thread, because the owner of a recursive mutex could lock
    // it again. After two locks the others must fail, after one unlock they must still fail, and
    // after the second they must succeed: a and b false, c true.
    auto othersCanLock = [&m] {
      bool got = false;
      std::thread t([&] {
        if (pthread_mutex_trylock(m.mutex()) == 0) {
          got = true;
          pthread_mutex_unlock(m.mutex());
        }
      });
      t.join();
      return got;
    };
    m.lock();
    m.lock();
    bool a = othersCanLock();
    m.unlock();
    bool b = othersCanLock();
    m.unlock();
    bool c = othersCanLock();
    line(!a && !b && c ? "mx ok" : "mx bad");
  } else {
    threadStep(w);
  }
}

void Program::threadStep(const std::vector<std::string>& w) {
  const std::string& op = w.at(0);
  if (op == "th") {
    auto rec = std::make_unique<ThreadRec>();
    ZThreadPosix::create(rec->th, w.at(2).c_str(), w.at(3) == "1");
    rec->registered = w.at(3) == "1";
    ZSmartPtr<ZSelector> body;
    // Binds the record's raw address. Moving the unique_ptr into the map below does not move the
    // record, so the pointer stays good.
    bindSelector(body, obj(w.at(4)), &Target::body, rec.get());
    rec->th->setSelector(body);
    threads[w.at(1)] = std::move(rec);
    return;
  }
  ThreadRec* r = threads.at(w.at(1)).get();
  auto open = [r] {
    std::lock_guard<std::mutex> g(r->m);
    r->open = true;
    r->cv.notify_all();
  };
  // Finished, unregistered and let go of by its body (only the program's
  // count is left).
  auto ended = [r] { return r->th->isFinished() && r->th->retainCount() == 1; };
  if (op == "start") {
    r->th->start();
    // Returns once the body has taken its notes, so a following "info" or "cancel" meets a thread
    // that is parked or already past the gate.
    waitFor([r] {
      std::lock_guard<std::mutex> g(r->m);
      return r->entered;
    }, 5);
    bool opened;
    {
      // Copies the flag and releases the lock before waiting for the end; the body needs this
      // mutex to leave its wait, so holding it would stall the thread.
      std::lock_guard<std::mutex> g(r->m);
      opened = r->open;
    }
    if (opened) waitFor(ended, 5);
  } else if (op == "open") {
    open();
    // Opening the gate of a thread that was never started only records the fact. There is no end
    // to wait for until "start" runs.
    if (r->th->isStarted()) waitFor(ended, 5);
  } else if (op == "join" || op == "joinr") {
    ZLogCapture capture;
    // This thread is about to block in join, so a helper opens the gate 50 ms later. A join that
    // declines to wait is recognised by its log line and reported as "skip".
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      open();
    });
    r->th->join();
    opener.join();
    bool skipped = false;
    for (const auto& l : capture.lines())
      if (l.find("skipping join") != std::string::npos) skipped = true;
    line("join " + w.at(1) + (skipped ? " skip" : ""));
    if (r->th->isStarted()) waitFor(ended, 5);
  } else if (op == "fin") {
    line("fin " + w.at(1) + (r->th->isFinished() ? " 1" : " 0"));
  } else if (op == "info") {
    std::lock_guard<std::mutex> g(r->m);
    line("info " + w.at(1) + " " + r->name + " " + (r->cur ? "1" : "0") + " " +
         (r->main ? "1" : "0") + " " + (r->cancelled ? "1" : "0") + " " + std::to_string(r->runs));
  } else if (op == "canc" || op == "uncanc") {
    ZSmartPtr<Cancellable>& c = cancellables[w.at(2)];
    if (!c) c = new Cancellable(this, w.at(2));
    if (op == "canc")
      r->th->addCancellable(c.get());
    else
      r->th->removeCancellable(c.get());
  } else if (op == "cancel") {
    ignoreResult(r->th->cancel(), "only the cancellation matters here");
  } else if (op == "prio") {
    line("prio " + w.at(1) + " " + str(r->th->setPriority(std::stoi(w.at(2)))));
  } else {
    line("unknown " + op);
  }
}

// Opens each gate before joining, since a parked body would otherwise never return. The lock is
// dropped before the join so that the body can wake. Queued calls are drained next, and the
// records go last, when no started body can still be using them.
void Program::finish() {
  for (auto& [id, r] : threads) {
    {
      std::lock_guard<std::mutex> g(r->m);
      r->open = true;
      r->cv.notify_all();
    }
    if (r->th->isStarted()) r->th->join();
  }
  if (outstanding > 0) pump(false);
  threads.clear();
}

ZResult threadsProgram(const std::string& in, std::string& out) {
  Program p;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  p.registryBase = registry->registeredThreadCount();
  std::istringstream lines(in);
  std::string text;
  while (std::getline(lines, text)) {
    std::istringstream ws(text);
    std::vector<std::string> w;
    for (std::string t; ws >> t;) w.push_back(t);
    if (!w.empty()) p.step(w);
  }
  // Has to come before out is copied, because draining the queue can add lines.
  p.finish();
  out = p.out;
  return kZResultOK;
}


// ---------------------------------------------------------------- thr-stress

class Counter : public ZObject {
  Z_DECLARE_CLASS(Counter, ZObject)

 public:
  explicit Counter(int threads) : m_seen(static_cast<size_t>(threads)) {}
  // Runs for each post and files the sequence number under its sending thread. The at() throws for
  // a thread index outside the count given to the constructor.
  void onPost(int thread, int seq) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_seen.at(static_cast<size_t>(thread)).push_back(seq);
    ++m_total;
  }
  // The posted callback has one int to carry two numbers: 300042 unpacks to thread 3, sequence 42.
  // Sequence numbers must therefore stay below 100000.
  void onBase(int thread, Counter*) { onPost(thread / 100000, thread % 100000); }
  void spin() {
    while (!ZThread::currentThreadIsCancelled())
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Reached only after cancellation, so m_ran counts bodies that ran to their end, not those
    // merely started.
    ++m_ran;
  }
  int total() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_total;
  }
  // Threads whose calls came exactly once each, in posting order.
  int ordered(int per) {
    std::lock_guard<std::mutex> g(m_mutex);
    int good = 0;
    for (const auto& s : m_seen) {
      // Equal length plus s[i] == i rules out lost, repeated and swapped calls together. With per
      // = 3, the list 0 1 2 passes, 0 2 1 fails in the loop and 0 1 fails on length.
      bool ok = static_cast<int>(s.size()) == per;
      for (size_t i = 0; ok && i < s.size(); ++i) ok = s[i] == static_cast<int>(i);
      good += ok;
    }
    return good;
  }

  std::mutex m_mutex;
  std::vector<std::vector<int>> m_seen;
  int m_total = 0;
  std::atomic<int> m_ran{0};
};
Z_CLASS_NAME_DEF(Counter);

class CountingCancellable : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(CountingCancellable, ZObject, MCancellable)

 public:
  ZResult cancel() override {
    ++m_calls;
    return kZResultOK;
  }
  std::atomic<int> m_calls{0};
};
Z_CLASS_NAME_DEF(CountingCancellable);

ZResult threadsStress(uint32_t seed, std::string& out) {
  std::mt19937 rnd(seed);
  // Producers and consumers over one condition: every item is taken once
  // and no waiter sleeps through the last broadcast.
  {
    const int producers = 4, consumers = 4, per = 400;
    ZMutex m;
    ZCondition c;
    int items = 0, taken = 0, produced = 0;
    std::vector<std::thread> ts;
    std::vector<uint32_t> seeds;
    // Seeds are drawn on this thread before any worker starts, because the generator is not safe
    // to share. Each worker then runs an engine of its own.
    for (int i = 0; i < producers + consumers; ++i) seeds.push_back(rnd());
    for (int i = 0; i < consumers; ++i)
      ts.emplace_back([&, s = seeds[static_cast<size_t>(i)]] {
        std::mt19937 r(s);
        m.lock();
        for (;;) {
          while (items == 0 && produced < producers * per) {
            // Untimed, timed and zero waits; every answer is rechecked.
            int kind = static_cast<int>(r() % 3);
            ignoreResult(c.waitWithMutex(&m, kind == 0   ? -1.0
                                             : kind == 1 ? 0.001
                                                         : 0.0),
                         "the test checks the state after waking");
          }
          // With no items after the inner loop, produced must have reached 1600, so nothing more
          // will come. If items are left, the consumer takes one even when production is over.
          if (items == 0) break;
          --items;
          ++taken;
        }
        m.unlock();
      });
    for (int i = 0; i < producers; ++i)
      ts.emplace_back([&, s = seeds[static_cast<size_t>(consumers + i)]] {
        std::mt19937 r(s);
        for (int k = 0; k < per; ++k) {
          m.lock();
          ++items;
          ++produced;
          // Broadcast under the mutex after each item. The last one also announces that produced
          // is complete, which is what frees consumers in an untimed wait.
          c.broadcast();
          m.unlock();
          if (r() % 8 == 0) std::this_thread::yield();
        }
      });
    for (auto& t : ts) t.join();
    out += "cond taken " + std::to_string(taken) + " left " + std::to_string(items) + "\n";
  }
  // Ping-pong over two wait handles, then signals and resets from many
  // threads at once.
  {
    ZSmartPtr<ZWaitHandlePosix> a, b;
    ZWaitHandlePosix::create(a);
    ZWaitHandlePosix::create(b);
    const int rounds = 300;
    int done = 0;
    std::thread other([&] {
      for (int i = 0; i < rounds; ++i) {
        if (a->wait(10) != kZResultOK) return;
        // Reset before answering. Once b is signalled the other side may signal a for the next
        // round, and a later reset would wipe that signal out and stall the exchange.
        a->reset();
        b->signal();
      }
    });
    for (int i = 0; i < rounds; ++i) {
      a->signal();
      if (b->wait(10) != kZResultOK) break;
      b->reset();
      ++done;
    }
    other.join();
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; ++i)
      ts.emplace_back([&, s = rnd()] {
        std::mt19937 r(s);
        for (int k = 0; k < 300; ++k) {
          switch (r() % 3) {
            case 0: a->signal(); break;
            case 1: a->reset(); break;
            default:
              ignoreResult(a->wait(0), "the test checks the state after waking");
              break;
          }
        }
      });
    for (auto& t : ts) t.join();
    // The random phase leaves the handle in an unknown state, so it is signalled to a known one.
    // Two signals followed by a single reset show whether signals add up: the second zero wait
    // must not find one left over.
    a->signal();
    a->signal();
    ZResult w1 = a->wait(0);
    a->reset();
    ZResult w2 = a->wait(0);
    out += "wh rounds " + std::to_string(done) + " final " + str(w1) + " " + str(w2) + "\n";
  }
  // Posts to the main thread from many threads, waiting or not, bound or
  // through one posted callback invoked from all of them at once.
  {
    const int threads = 6, per = 150;
    ZSmartPtr<Counter> counter(new Counter(threads));
    ZSmartPtr<ZSelectorBase<int, Counter*>> posted(
        newPostedSelector(counter.get(), &Counter::onBase));
    std::atomic<int> finished{0};
    std::vector<std::thread> ts;
    for (int th = 0; th < threads; ++th)
      ts.emplace_back([&, th, s = rnd()] {
        std::mt19937 r(s);
        for (int k = 0; k < per; ++k) {
          // Of the four values, 3 goes through the shared posted callback, 2 posts and waits, and
          // 0 and 1 post without waiting. Mixing them in one thread tests that its order holds
          // across all the routes.
          int how = static_cast<int>(r() % 4);
          if (how == 3) {
            posted->invoke(th * 100000 + k, counter.get());
          } else {
            ZSmartPtr<ZSelector> sel;
            bindSelector(sel, counter.get(), &Counter::onPost, th, k);
            performOnMainThread(sel, how == 2);
          }
        }
        ++finished;
      });
    // The posters' flag wakes nothing: iterate in short slices.
    auto end = Clock::now() + std::chrono::seconds(20);
    // Both parts are needed: the posters must have left their loops, or the join below could block
    // on one waiting for the main loop, and all 900 calls must have arrived.
    auto allIn = [&] { return finished.load() == threads && counter->total() >= threads * per; };
    while (!allIn() && Clock::now() < end) ZMainThreadLoop::runUntil(allIn, 0.005);
    for (auto& t : ts) t.join();
    // Turns the loop a little longer so that a call delivered twice would push the total above
    // 900.
    ZMainThreadLoop::runUntil([] { return false; }, 0.01);
    // Drops the shared callback before the retain count is read, so that its hold on the counter
    // does not show in the summary.
    posted = nullptr;
    out += "posts " + std::to_string(counter->total()) + " ordered " +
           std::to_string(counter->ordered(per)) + " rc " +
           std::to_string(counter->retainCount()) + "\n";
  }
  // Threads started, cancelled and joined from several controllers at once,
  // with cancellables added and removed meanwhile.
  {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    const uint64_t regBase = registry->registeredThreadCount();
    const int count = 24;
    ZSmartPtr<Counter> counter(new Counter(1));
    ZSmartPtr<CountingCancellable> cc(new CountingCancellable);
    std::vector<ZSmartPtr<ZThread>> threads;
    for (int i = 0; i < count; ++i) {
      ZSmartPtr<ZSelector> body;
      bindSelector(body, counter.get(), &Counter::spin);
      ZSmartPtr<ZThread> t;
      ZThread::threadWithSelector(t, body, "stress-worker-with-a-long-name", rnd() % 2 == 0);
      threads.push_back(t);
    }
    std::vector<std::thread> controllers;
    for (int c = 0; c < 4; ++c)
      controllers.emplace_back([&, s = rnd()] {
        std::mt19937 r(s);
        for (int k = 0; k < 200; ++k) {
          ZThread* t = threads[r() % count];
          // The controllers pick threads at random, so starts repeat, and a cancellable may be
          // removed that was never added or be added more than once.
          switch (r() % 5) {
            case 0: t->start(); break;
            case 1: t->addCancellable(cc.get()); break;
            case 2: t->removeCancellable(cc.get()); break;
            case 3: t->isCancelled(); t->isFinished(); break;
            default: break;
          }
        }
      });
    for (auto& c : controllers) c.join();
    // Every thread started (again: a second start does nothing), then
    // cancelled and joined from two threads at once.
    for (auto& t : threads) t->start();
    std::vector<std::thread> enders;
    // Both enders walk the list in the same order, so they tend to cancel and join the same thread
    // at the same time.
    for (int e = 0; e < 2; ++e)
      enders.emplace_back([&] {
        for (auto& t : threads) {
          ignoreResult(t->cancel(), "only the cancellation matters here");
          t->join();
        }
      });
    for (auto& e : enders) e.join();
    int finishedCount = 0;
    for (auto& t : threads) finishedCount += t->isFinished();
    // Unregistering and letting go of the body may finish slightly after join returns, hence the
    // polling. The threads vector is still full here, so the counter falls to 1 only if each
    // finished thread has released its bound body. A timeout is not reported separately; the
    // summary prints the counts as they stand.
    waitFor([&] { return registry->registeredThreadCount() == regBase; }, 5);
    waitFor([&] { return counter->retainCount() == 1; }, 5);
    out += "threads ran " + std::to_string(counter->m_ran.load()) + " finished " +
           std::to_string(finishedCount) + " rc " + std::to_string(counter->retainCount()) +
           " regc " + std::to_string(registry->registeredThreadCount() - regBase) + "\n";
    threads.clear();
  }
  return kZResultOK;
}

}  // namespace

// Returns whether the mode belongs here, and writes *result only in that case, so a caller can try
// other handlers after a false.
bool threadsModes(const std::string& mode, const std::string& in, std::string& out,
                  ZResult* result) {
  if (mode == "thr-prog") {
    *result = threadsProgram(in, out);
    return true;
  }
  // Empty input means seed 1; text that is not a number makes stoul throw.
  if (mode == "thr-stress") {
    *result = threadsStress(static_cast<uint32_t>(std::stoul(in.empty() ? "1" : in)), out);
    return true;
  }
  return false;
}
