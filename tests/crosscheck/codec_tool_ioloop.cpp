// codec_tool modes over the run loop, the main thread's timers, the
// notification center and callback lists (see ioloop_crosscheck.py).
//
//   codec_tool evl-prog     a loop program (cap, init, cb lines; see
//                           ioloop_model.py) run on a ZIOLoop; one line per
//                           callback and per answered operation
//   codec_tool evl-notify   observers, their actions and posts; one line per
//                           delivery, then the entries left
//   codec_tool evl-list     a callback list, its callbacks' actions and
//                           invocations; one line per call, then what is left
//   codec_tool evl-timers   "U ms" then "T idx repeats units stopafter" lines:
//                           loop timers; one line "idx" per firing
//   codec_tool evl-ztimers  the same through ZTimer on the main thread, with
//                           "sleep" units per callback
//   (the first three take several programs, each ended by a line "====",
//   and answer each likewise)
//   codec_tool evl-stress   posts and timer removals from several threads;
//                           one summary line per check
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZResult.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZTimer.h"
#include "net/ZIOLoop.h"
#include "platform/appkit/ZMainThreadLoop.h"

namespace {

// An empty field is kept: "a;;b" on ';' gives "a", "" and "b", and an empty string gives one empty
// part. Callers drop the empty parts themselves.
std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The text after the last separator is pushed even when empty, so a trace ending in a newline
  // yields one empty last entry.
  parts.push_back(cur);
  return parts;
}

// Splits on runs of white space, so unlike splitOn() it yields no empty words, and a blank line
// gives an empty vector.
std::vector<std::string> words(const std::string& s) {
  std::istringstream is(s);
  std::vector<std::string> w;
  std::string x;
  while (is >> x) w.push_back(x);
  return w;
}

// So that a 0 s timer or delay set before a timer walk is due in it: the
// loop's clock counts whole microseconds.
void spinMicroseconds(uint64_t n) {
  // Waits on the same microsecond clock by busy reading: with n = 3 and a start of 100 it returns
  // at the first reading of 103 or more.
  const uint64_t start = monotonicMicroseconds();
  while (monotonicMicroseconds() < start + n) {
  }
}

// ---------------------------------------------------------------- evl-prog

class Prog;

// Receives the queued, delayed and timer selectors of a loop program and passes each on to
// Prog::call(). A program has several targets so that a cancel action can name one and leave the
// others' selectors to compare against.
class Target : public ZObject {
  Z_DECLARE_CLASS(Target, ZObject)
 public:
  // A plain pointer back to the owner: Prog holds its targets by ZSmartPtr and so outlives this
  // use.
  Prog* m_prog = nullptr;
  void onQueued(int c);
  void onDelayed(int c);
  void onTimer(ZRunLoop* loop, int64_t id);
};
Z_CLASS_NAME_DEF(Target);

// Receives source events. The event brings the source and its bits but no callback number, so
// Prog::handler() makes one Handler per number and m_c carries it.
class Handler : public ZObject {
  Z_DECLARE_CLASS(Handler, ZObject)
 public:
  Prog* m_prog = nullptr;
  int m_c = 0;
  void onEvent(MRunLoopSource* source, ZRunLoopEvent bits);
};
Z_CLASS_NAME_DEF(Handler);

// A source backed by a real descriptor. It takes ownership of the descriptor it is given and
// closes it on destruction; the other end of the pair belongs to Prog.
class NativeFd : public ZObject, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(NativeFd, ZObject, MRunLoopSourceNative, MRunLoopSource)
 public:
  explicit NativeFd(int fd) : m_fd(fd) {}
  ~NativeFd() override { close(m_fd); }
  int32_t nativeDescriptor() const override { return m_fd; }
  int m_fd;
};
Z_CLASS_NAME_DEF(NativeFd);

// A source without a descriptor, whose readiness is whatever the program last stored in it with an
// SP action.
class Polled : public ZObject, public MRunLoopSourcePoll {
  Z_DECLARE_CLASS_WITH_INTERFACES(Polled, ZObject, MRunLoopSourcePoll, MRunLoopSource)
 public:
  // An events value of 2 reads slot 1 and other values read slot 0. The SP action picks the slot
  // by the same test, so "SP 0 2 2" is what a later poll(2) on source 0 returns.
  ZRunLoopEvent poll(ZRunLoopEvent events) override { return m_ready[events == 2 ? 1 : 0]; }
  ZRunLoopEvent m_ready[2] = {0, 0};
  int m_index = 0;
};
Z_CLASS_NAME_DEF(Polled);

// Runs one loop program: runProgram() parses the text, act() performs one action, and call() is
// where every callback ends up, writing its trace line and performing its own actions. All the
// state lives here, so a new program needs a new Prog.
class Prog {
 public:
  ZSmartPtr<ZIOLoop> loop;
  // Callback number to its list of actions, each action being its words, with the operation first.
  std::map<int, std::vector<std::vector<std::string>>> cbs;
  std::vector<std::vector<std::string>> init;
  int cap = 1000;
  int count = 0;
  std::vector<ZSmartPtr<Target>> targets;
  std::map<int, ZSmartPtr<Handler>> handlers;
  std::vector<ZSmartPtr<Polled>> polled;
  ZSmartPtr<NativeFd> native;
  int peer = -1;
  // Timer id to callback number, because a firing timer reports just its id.
  std::map<int64_t, int> timerCb;
  // Held by unique_ptr so that a handle keeps its address when the vector grows; addTimer() was
  // given a reference to it.
  std::vector<std::unique_ptr<ZRunLoopTimerHandle>> handles;
  std::string out;

  // Made on first use and then reused, so the same callback number always goes through the same
  // object.
  Handler* handler(int c) {
    auto& h = handlers[c];
    if (!h) {
      h = new Handler;
      h->m_prog = this;
      h->m_c = c;
    }
    return h.get();
  }

  // Performs one action from its words. Arguments are read with at() and stoi(), so a missing or
  // non-numeric word throws rather than being taken as zero. It is called for the init list before
  // the run, from callbacks during it, and once after it.
  void act(const std::vector<std::string>& a) {
    auto n = [&](size_t i) { return std::stoi(a.at(i)); };
    const std::string& op = a.at(0);
    if (op == "P") {
      // The words are callback, target and flag: "P 3 1 0" queues callback 3 on target 1 with the
      // flag false.
      ZSmartPtr<ZSelector> s;
      bindSelector(s, targets.at(n(2)).get(), &Target::onQueued, n(1));
      loop->performSelector(s, n(3) != 0);
    } else if (op == "D") {
      // The last word picks between a delay of 0 and one of 1000 s. The long one cannot come due
      // in a 5 s run, so it stays pending unless it is cancelled.
      ZSmartPtr<ZSelector> s;
      bindSelector(s, targets.at(n(2)).get(), &Target::onDelayed, n(1));
      loop->performSelectorAfterDelay(s, n(3) ? 1000.0 : 0.0);
    } else if (op == "T") {
      ZSmartPtr<ZRunLoopTimerSelector> s(newSelector(targets.at(n(2)).get(), &Target::onTimer));
      auto h = std::make_unique<ZRunLoopTimerHandle>();
      loop->addTimer(*h, s, n(3) != 0, "xc", n(4) ? 1000.0 : 0.0);
      // The id exists only once addTimer() has returned. The entry is still in time, since act()
      // runs before the loop does or inside one of its callbacks.
      timerCb[h->id()] = n(1);
      // The id goes into the trace because the R action names a timer by id and not by callback
      // number.
      out += "T=" + std::to_string(h->id()) + "\n";
      handles.push_back(std::move(h));
    } else if (op == "R") {
      loop->removeTimer(std::stoll(a.at(1)));
    } else if (op == "C") {
      loop->cancelSelectors(targets.at(n(1)).get());
    } else if (op == "AP") {
      // The words are source index, event bits and callback number. The cast to the interface
      // selects which kind of source is being added, and the result is traced so that refused
      // additions are compared too.
      ZSmartPtr<ZRunLoopSourceHandler> h(newSelector(handler(n(3)), &Handler::onEvent));
      ZResult r = loop->addSource(static_cast<MRunLoopSourcePoll*>(polled.at(n(1)).get()),
                                  static_cast<ZRunLoopEvent>(n(2)), h, "xc");
      out += "AP=" + std::to_string(r) + "\n";
    } else if (op == "RP") {
      ZResult r = loop->removeSource(static_cast<MRunLoopSourcePoll*>(polled.at(n(1)).get()),
                                     static_cast<ZRunLoopEvent>(n(2)));
      out += "RP=" + std::to_string(r) + "\n";
    } else if (op == "SP") {
      // The new bits are stored before the change is announced, so that a poll prompted by the
      // announcement already sees them.
      polled.at(n(1))->m_ready[n(2) == 2 ? 1 : 0] = static_cast<ZRunLoopEvent>(n(3));
      polled.at(n(1))->runLoopSourceChanged();
    } else if (op == "AN") {
      ZSmartPtr<ZRunLoopSourceHandler> h(newSelector(handler(n(2)), &Handler::onEvent));
      ZResult r = loop->addSource(static_cast<MRunLoopSourceNative*>(native.get()),
                                  static_cast<ZRunLoopEvent>(n(1)), h, "xc");
      out += "AN=" + std::to_string(r) + "\n";
    } else if (op == "RN") {
      ZResult r = loop->removeSource(static_cast<MRunLoopSourceNative*>(native.get()),
                                     static_cast<ZRunLoopEvent>(n(1)));
      out += "RN=" + std::to_string(r) + "\n";
    } else if (op == "W") {
      // One byte written to the peer makes the native source readable until an X action drains it.
      char b = 'x';
      if (write(peer, &b, 1) != 1) out += "write failed\n";
    } else if (op == "X") {
      // Reads until nothing is left. MSG_DONTWAIT makes the last recv() return an error instead of
      // blocking the loop's thread.
      char buf[256];
      while (recv(native->m_fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
    } else if (op == "S") {
      loop->stop();
    } else if (op == "Q") {
      // Prints the source count, the timer count, then the callback count of each polled source
      // joined by commas, for example "Q 2 1 0,0,1".
      out += "Q " + std::to_string(loop->sourceCount()) + " " +
             std::to_string(loop->timerCount()) + " ";
      for (size_t i = 0; i < polled.size(); ++i)
        out += (i ? "," : "") + std::to_string(polled[i]->runLoopCallbackCount());
      out += "\n";
    } else {
      out += "bad action " + op + "\n";
    }
  }

  // The trace line is written before the actions run, so whatever they print follows the callback
  // that caused it.
  void call(int c, const std::string& label) {
    out += "c" + std::to_string(c) + " " + label + "\n";
    ++count;
    // A number without a cb line gets an empty list here and does nothing more. Actions never
    // change cbs, so the list stays valid while it is walked.
    for (const auto& a : cbs[c]) act(a);
    // Tested for equality, so the stop is asked for once, at the call that reaches the cap.
    // Callbacks the loop still makes after that are traced like the others.
    if (count == cap) loop->stop();
    spinMicroseconds(3);
  }

  // Turns "P 1 0 0; S" into {P,1,0,0} and {S}; empty pieces, as after a trailing ';', are dropped.
  // It is static because the notification and list programs use the same syntax.
  static std::vector<std::vector<std::string>> actions(const std::string& s) {
    std::vector<std::vector<std::string>> list;
    for (const auto& part : splitOn(s, ';')) {
      auto w = words(part);
      if (!w.empty()) list.push_back(w);
    }
    return list;
  }

  // Parses the whole program first, then builds the targets and sources, performs the init actions
  // and runs the loop. The order matters: act() looks its targets and sources up with at(), which
  // throws if they are not there yet.
  ZResult runProgram(const std::string& in) {
    std::istringstream is(in);
    std::string line;
    while (std::getline(is, line)) {
      auto head = line.substr(0, line.find(' '));
      auto rest = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      if (head == "cap") {
        cap = std::stoi(rest);
      } else if (head == "init") {
        init = actions(rest);
      } else if (head == "cb") {
        // With "3 P 1 0 0" the number ends at the first space and the rest is the action list.
        // Without a space the whole text is the number and the list is empty.
        auto sp = rest.find(' ');
        cbs[std::stoi(rest.substr(0, sp))] =
            actions(sp == std::string::npos ? "" : rest.substr(sp + 1));
      }
    }
    ZIOLoop::create(loop);
    for (int i = 0; i < 4; ++i) {
      targets.emplace_back(new Target);
      targets.back()->m_prog = this;
    }
    for (int i = 0; i < 3; ++i) {
      polled.emplace_back(new Polled);
      polled.back()->m_index = i;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return kZResultFail;
    // From here the NativeFd closes sv[0]; sv[1] stays a bare descriptor that is closed at the end
    // of this function.
    native = new NativeFd(sv[0]);
    peer = sv[1];
    for (const auto& a : init) act(a);
    spinMicroseconds(3);
    ZResult r = loop->run(5.0);
    out += "run " + std::to_string(r) + "\n";
    // Reports what the loop still holds after the run, in the same format as a Q action inside the
    // program.
    act({"Q"});
    // A stopped loop runs no more.
    if (loop->isStopped() && loop->run(5.0) != kZResultOK) out += "second run not 0\n";
    // The handles are detached while the loop still exists, before the last reference held here is
    // dropped.
    for (auto& h : handles) h->detach();
    // Both event kinds are removed from each source whether or not the program added them, which
    // is why the results are ignored. The comma joins the two calls into a single statement, so
    // the loop without braces covers both.
    for (auto& p : polled)
      ignoreResult(loop->removeSource(static_cast<MRunLoopSourcePoll*>(p.get()), 1),
                   "the test checks the outcome, not this call"),
          ignoreResult(loop->removeSource(static_cast<MRunLoopSourcePoll*>(p.get()), 2),
                       "the test checks the outcome, not this call");
    loop = nullptr;
    close(peer);
    return kZResultOK;
  }
};

void Target::onQueued(int c) { m_prog->call(c, "q"); }
void Target::onDelayed(int c) { m_prog->call(c, "d"); }
// Translates the id back to the callback number the T action recorded; the id itself goes into the
// label so that two timers sharing a callback can be told apart.
void Target::onTimer(ZRunLoop*, int64_t id) {
  m_prog->call(m_prog->timerCb[id], "t " + std::to_string(id));
}
// The cast tells the two source kinds apart: a Polled is labelled "p index bits", anything else is
// the native source and gets "n bits".
void Handler::onEvent(MRunLoopSource* source, ZRunLoopEvent bits) {
  if (auto* p = zCast<Polled>(source))
    m_prog->call(m_c, "p " + std::to_string(p->m_index) + " " + std::to_string(bits));
  else
    m_prog->call(m_c, "n " + std::to_string(bits));
}

// ---------------------------------------------------------------- evl-notify

class Observer;

// State of one notification program. Observers and senders are made on first mention and kept to
// the end, so a name or number always means the same object and an address in senderNames cannot
// be reused by another sender.
struct NotifyProg {
  ZSmartPtr<ZNotificationCenter> center;
  std::map<int, std::vector<std::vector<std::string>>> cbs;
  std::map<int, ZSmartPtr<Observer>> targets;
  std::map<std::string, ZSmartPtr<ZObject>> senders;
  std::map<const ZObject*, std::string> senderNames;
  std::string out;
  // Deliveries so far; EntryCallback::invoke() uses it to cut off programs whose actions keep
  // causing more.
  int n = 0;
  int depth = 0;

  Observer* target(int t);
  // "-" stands for no sender and gives null. Other names are entered in both maps, so that a
  // delivery can print the name from the pointer.
  ZObject* sender(const std::string& s) {
    if (s == "-") return nullptr;
    auto& o = senders[s];
    if (!o) {
      o = new ZObject;
      senderNames[o.get()] = s;
    }
    return o.get();
  }
  void add(int id, int t, const std::string& name, const std::string& snd);
  // depth is raised for the length of the call because deliveries made inside it may post again;
  // they read depth to decide whether they still may.
  void post(const std::string& name, const std::string& snd) {
    ZSmartPtr<ZString> nm;
    ZString::stringWithUTF8String(nm, name.c_str());
    ++depth;
    center->postNotificationName(nm, sender(snd), nullptr);
    --depth;
  }
};

class Observer : public ZObject {
  Z_DECLARE_CLASS(Observer, ZObject)
 public:
  NotifyProg* m_prog = nullptr;
};
Z_CLASS_NAME_DEF(Observer);

// One callback object per entry, which knows its id: the notification does
// not say which entry called. Its target is shared by target number.
class EntryCallback : public ZSelectorBase<ZNotification*> {
 public:
  EntryCallback(Observer* target, int id) : m_target(target), m_id(id) {}
  // Compares the target and not the entry, so removing a target number matches each entry added
  // for it.
  bool isTarget(const ZObject* object) const override { return object == m_target; }
  ZObject* retainTarget() override {
    m_target->retain();
    return m_target;
  }
  void releaseTarget() override { m_target->release(); }
  void invoke(ZNotification* note) override;
  void bind(ZSmartPtr<ZSelector>& out, ZNotification*) override { out = nullptr; }
  // Not a counted reference by itself: NotifyProg::targets keeps the observer alive, and
  // retainTarget() and releaseTarget() adjust the count for the caller.
  Observer* m_target;
  int m_id;
};

Observer* NotifyProg::target(int t) {
  auto& o = targets[t];
  if (!o) {
    o = new Observer;
    o->m_prog = this;
  }
  return o.get();
}

void NotifyProg::add(int id, int t, const std::string& name, const std::string& snd) {
  ZSmartPtr<ZString> nm;
  ZString::stringWithUTF8String(nm, name.c_str());
  ZSmartPtr<ZSelectorBase<ZNotification*>> cb(new EntryCallback(target(t), id));
  center->addObserver(cb, nm, sender(snd));
}

// Traces the delivery, then performs the actions of this entry. The program pointer is copied to a
// local and the list is looked up once, so the loop reads no member of this object while actions
// such as "rm" change the center.
void EntryCallback::invoke(ZNotification* note) {
  NotifyProg* p = m_target->m_prog;
  // From the 201st delivery on, nothing is traced and no action runs, which ends programs that
  // would otherwise feed themselves.
  if (p->n >= 200) return;
  ++p->n;
  std::string name = note->name()->UTF8String();
  std::string snd = note->sender() ? p->senderNames[note->sender()] : "-";
  p->out += "o" + std::to_string(m_id) + " " + name + " " + snd + "\n";
  for (const auto& a : p->cbs[m_id]) {
    if (a.at(0) == "add") {
      p->add(std::stoi(a.at(1)), std::stoi(a.at(2)), a.at(3), a.at(4));
    } else if (a.at(0) == "rm") {
      // The words are target, name and sender. A name of "-" leaves nm null, and a sender of "-"
      // becomes null in sender().
      ZSmartPtr<ZString> nm;
      if (a.at(2) != "-") ZString::stringWithUTF8String(nm, a.at(2).c_str());
      p->center->removeObserver(p->target(std::stoi(a.at(1))), nm.get(), p->sender(a.at(3)));
    } else if (a.at(0) == "post") {
      // A post from the program itself runs at depth 1, so nested posts can reach depth 4 and a
      // callback there posts no further.
      if (p->depth < 4) p->post(a.at(1), a.at(2));
    }
  }
}

ZResult notifyProgram(const std::string& in, std::string& out) {
  NotifyProg p;
  p.center = new ZNotificationCenter;
  std::istringstream is(in);
  std::string line;
  // Posts are collected and made after the last line is read, so observers and actions count even
  // when they stand below a post.
  std::vector<std::pair<std::string, std::string>> posts;
  while (std::getline(is, line)) {
    auto w = words(line);
    if (w.empty()) continue;
    if (w[0] == "obs") {
      p.add(std::stoi(w[1]), std::stoi(w[2]), w[3], w[4]);
    } else if (w[0] == "cb") {
      auto rest = line.size() > 3 ? line.substr(3) : "";
      auto sp = rest.find(' ');
      p.cbs[std::stoi(rest.substr(0, sp))] =
          Prog::actions(sp == std::string::npos ? "" : rest.substr(sp + 1));
    } else if (w[0] == "post") {
      posts.emplace_back(w[1], w[2]);
    }
  }
  for (auto& [name, snd] : posts) p.post(name, snd);
  // The entries left: clear the actions and post every name with every
  // sender once more, collecting who answers.
  p.cbs.clear();
  p.n = -1000000;  // no cap while probing
  // The trace is set aside so that p.out holds nothing but the answers to the probe.
  std::string before = p.out;
  p.out.clear();
  for (const char* nm : {"a", "b", "c"})
    for (const char* s : {"x", "y"}) p.post(nm, s);
  std::vector<int> left;
  for (auto& l : splitOn(p.out, '\n')) {
    if (l.size() < 2) continue;
    // For "o12 a x" the space is at 3, so two characters from position 1 give 12.
    int id = std::stoi(l.substr(1, l.find(' ') - 1));
    // An entry may answer several of the six probe posts but is listed once.
    bool seen = false;
    for (int x : left) seen = seen || x == id;
    if (!seen) left.push_back(id);
  }
  out = before + "probe";
  // Sorted, so the probe line shows which entries are left and not the order they were called in.
  std::sort(left.begin(), left.end());
  for (int x : left) out += " " + std::to_string(x);
  out += "\n";
  return kZResultOK;
}

// ---------------------------------------------------------------- evl-list

struct ListProg;
class ListTarget : public ZObject {
  Z_DECLARE_CLASS(ListTarget, ZObject)
};
Z_CLASS_NAME_DEF(ListTarget);

// An entry of the callback list under test. Its target serves only as an identity for removal.
class ListCallback : public ZSelectorBase<int> {
 public:
  ListCallback(ListProg* prog, ListTarget* target, int id) : m_prog(prog), m_target(target), m_id(id) {}
  bool isTarget(const ZObject* object) const override { return object == m_target; }
  ZObject* retainTarget() override { return m_target; }
  // Neither this nor retainTarget() touches the reference count; ListProg::targets owns the
  // targets. That map is destroyed before the list, as members go in reverse order, so this must
  // not use m_target.
  void releaseTarget() override {}
  void invoke(int arg) override;
  void bind(ZSmartPtr<ZSelector>& out, int) override { out = nullptr; }
  ListProg* m_prog;
  ListTarget* m_target;
  int m_id;
};

struct ListProg {
  ZSelectorList<int> list;
  std::map<int, ZSmartPtr<ListTarget>> targets;
  std::map<int, std::vector<std::vector<std::string>>> acts;
  std::string out;
  bool probing = false;
  int calls = 0;
  ListTarget* target(int t) {
    auto& o = targets[t];
    if (!o) o = new ListTarget;
    return o.get();
  }
  void add(int id, int t) { list.add(new ListCallback(this, target(t), id)); }
};

void ListCallback::invoke(int arg) {
  // Calls are counted only outside the probe, and the 201st and later ones do nothing. The probe
  // is exempt, so it lists all remaining entries even when the program used up the cap.
  if (!m_prog->probing && m_prog->calls++ >= 200) return;
  m_prog->out += std::to_string(m_id) + " " + std::to_string(arg) + "\n";
  // While probing, an entry just reports itself; running its actions would change the list being
  // examined.
  if (m_prog->probing) return;
  for (const auto& a : m_prog->acts[m_id]) {
    if (a.at(0) == "add")
      m_prog->add(std::stoi(a.at(1)), std::stoi(a.at(2)));
    else if (a.at(0) == "rmt")
      m_prog->list.removeFromSelectorList(m_prog->target(std::stoi(a.at(1))));
    else if (a.at(0) == "rmall")
      m_prog->list.removeAll();
  }
}

ZResult listProgram(const std::string& in, std::string& out) {
  ListProg p;
  std::istringstream is(in);
  std::string line;
  // Invocations wait until the whole program is read, so cb and act lines below an invoke line
  // still apply to it.
  std::vector<int> invokes;
  while (std::getline(is, line)) {
    auto w = words(line);
    if (w.empty()) continue;
    if (w[0] == "cb") {
      p.add(std::stoi(w[1]), std::stoi(w[2]));
    } else if (w[0] == "act") {
      auto rest = line.substr(4);
      auto sp = rest.find(' ');
      p.acts[std::stoi(rest.substr(0, sp))] =
          Prog::actions(sp == std::string::npos ? "" : rest.substr(sp + 1));
    } else if (w[0] == "invoke") {
      invokes.push_back(std::stoi(w[1]));
    }
  }
  for (int arg : invokes) p.list.invoke(arg);
  std::string trace = p.out;
  p.out.clear();
  p.probing = true;
  // Calls whatever is left once more. Ids are printed in call order and repeats are kept, as in
  // "left 3,5,3", so the order of the list is compared too.
  p.list.invoke(-1);
  out = trace + "left";
  bool first = true;
  for (auto& l : splitOn(p.out, '\n')) {
    if (l.empty()) continue;
    out += (first ? " " : ",") + l.substr(0, l.find(' '));
    first = false;
  }
  out += "\n";
  return kZResultOK;
}

// ---------------------------------------------------------------- timing

double unitsSince(std::chrono::steady_clock::time_point t0, double unitMs) {
  // Elapsed time in the program's own unit: 125 ms with a unit of 50 ms gives 2.5.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
         unitMs;
}

// Receives timed firings for both timer kinds and writes them down. Loop timers are looked up by
// id and ZTimers by address, hence the two sets of maps.
class TimedTarget : public ZObject {
  Z_DECLARE_CLASS(TimedTarget, ZObject)
 public:
  std::string* m_out = nullptr;
  std::chrono::steady_clock::time_point m_t0;
  double m_unit = 50;
  ZRunLoop* m_loop = nullptr;
  // Per timer: its index, firings left before it removes itself, sleep.
  std::map<int64_t, int> m_index;
  std::map<int64_t, int> m_left;
  std::map<void*, int> m_zindex;
  std::map<void*, int> m_zleft;
  std::map<void*, double> m_zsleep;
  int m_running = 0;
  // Writes the index and the time in units since m_t0, for example "2 1.50".
  void note(int idx) {
    char buf[64];
    snprintf(buf, sizeof buf, "%d %.2f\n", idx, unitsSince(m_t0, m_unit));
    *m_out += buf;
  }
  void onTimer(ZRunLoop* loop, int64_t id) {
    note(m_index[id]);
    // With a count of 3 the third firing reaches 0 and removes the timer. A count of 0 goes
    // negative at the first firing, so such a timer is not removed here.
    if (--m_left[id] == 0) loop->removeTimer(id);
  }
  void stopLoop() { m_loop->stop(); }
  void onZTimer(ZTimer* timer) {
    // Noted before the sleep, so the trace shows when a firing began. A sleep of 0.5 units of 50
    // ms is 25000 microseconds.
    note(m_zindex[timer]);
    if (m_zsleep[timer] > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(
          static_cast<int64_t>(m_zsleep[timer] * m_unit * 1000)));
    if (--m_zleft[timer] == 0) {
      timer->invalidate();
      --m_running;
    }
  }
};
Z_CLASS_NAME_DEF(TimedTarget);

// Lines: "U ms", "end units", "T idx repeats interval_units count [sleep_units]".
ZResult timersProgram(const std::string& in, std::string& out, bool mainThread) {
  ZSmartPtr<TimedTarget> t(new TimedTarget);
  // Callbacks append straight to the caller's string, so no timer may fire once this function has
  // returned.
  t->m_out = &out;
  double end = 10;
  std::vector<std::vector<std::string>> plans;
  std::istringstream is(in);
  std::string line;
  while (std::getline(is, line)) {
    auto w = words(line);
    if (w.empty()) continue;
    if (w[0] == "U") t->m_unit = std::stod(w[1]);
    if (w[0] == "end") end = std::stod(w[1]);
    // Kept until all lines are read, so a U line applies to timers listed above it and parsing
    // does not count as elapsed time.
    if (w[0] == "T") plans.push_back(w);
  }
  if (!mainThread) {
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    t->m_loop = loop.get();
    std::vector<std::unique_ptr<ZRunLoopTimerHandle>> handles;
    t->m_t0 = std::chrono::steady_clock::now();
    for (auto& w : plans) {
      ZSmartPtr<ZRunLoopTimerSelector> s(newSelector(t.get(), &TimedTarget::onTimer));
      auto h = std::make_unique<ZRunLoopTimerHandle>();
      // Units times milliseconds per unit, over 1000, gives seconds: 2 units of 50 ms are 0.1 s.
      loop->addTimer(*h, s, w[2] == "1", "xc", std::stod(w[3]) * t->m_unit / 1000.0);
      t->m_index[h->id()] = std::stoi(w[1]);
      t->m_left[h->id()] = std::stoi(w[4]);
      handles.push_back(std::move(h));
    }
    ZSmartPtr<ZSelector> stopper;
    bindSelector(stopper, t.get(), &TimedTarget::stopLoop);
    loop->performSelectorAfterDelay(stopper, end * t->m_unit / 1000.0);
    // The stopper normally ends the run at the end time; the extra 5 s limit the run should it
    // not.
    ignoreResult(loop->run(end * t->m_unit / 1000.0 + 5),
                 "the test checks the outcome, not this call");
    for (auto& h : handles) h->detach();
    out += "left " + std::to_string(loop->timerCount()) + "\n";
    return kZResultOK;
  }
  std::vector<ZSmartPtr<ZTimer>> timers;
  t->m_t0 = std::chrono::steady_clock::now();
  for (auto& w : plans) {
    ZSmartPtr<ZTimer> z;
    ZTimer::scheduledTimer(z, newSelector(t.get(), &TimedTarget::onZTimer), w[2] == "1", nullptr,
                           std::stod(w[3]) * t->m_unit / 1000.0);
    t->m_zindex[z.get()] = std::stoi(w[1]);
    t->m_zleft[z.get()] = std::stoi(w[4]);
    t->m_zsleep[z.get()] = w.size() > 5 ? std::stod(w[5]) : 0;
    ++t->m_running;
    // Keeps each timer alive until the end, so that its address stays a unique key in the maps.
    timers.push_back(z);
  }
  // Wakes the main thread at the end even when no timer is left.
  ZSmartPtr<ZSelector> wake;
  codeSelector(wake, [] {});
  performOnMainThreadAfterDelay(wake, end * t->m_unit / 1000.0);
  ZMainThreadLoop::runUntil([&] { return unitsSince(t->m_t0, t->m_unit) > end; }, 30);
  // Timers that have not used up their count would still be scheduled; they are stopped before the
  // target and the output string go out of use.
  for (auto& z : timers) z->invalidate();
  return kZResultOK;
}

// ---------------------------------------------------------------- evl-stress

class Counter : public ZObject {
  Z_DECLARE_CLASS(Counter, ZObject)
 public:
  // Per thread, the sequence numbers seen, in order.
  std::vector<std::vector<int>> m_seen{std::vector<std::vector<int>>(8)};
  // Atomic because the checking thread reads it while another thread is firing; m_seen has no such
  // protection and is filled and read without overlap.
  std::atomic<int> m_fired{0};

  void onPost(int thread, int seq) { m_seen.at(static_cast<size_t>(thread)).push_back(seq); }
  void onTimer(ZRunLoop*, int64_t) { tick(); }
  void onZTimer(ZTimer*) { tick(); }
  // The count goes up first and the pause follows, so a removal from another thread has a good
  // chance of landing inside a firing.
  void tick() {
    ++m_fired;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  void stopLoop(ZRunLoop* loop) { loop->stop(); }
};
Z_CLASS_NAME_DEF(Counter);

// Sums up what arrived per thread. With per = 4 and 0, 2, 1, 1 seen, number 3 is lost, number 1
// came twice, and the step from 2 to 1 is one disorder; an equal number is not counted as
// disorder.
std::string seqReport(const Counter& c, int threads, int per) {
  int lost = 0, twice = 0, disorder = 0;
  for (int th = 0; th < threads; ++th) {
    std::vector<int> count(static_cast<size_t>(per), 0);
    int last = -1;
    for (int s : c.m_seen[static_cast<size_t>(th)]) {
      if (s >= 0 && s < per) ++count[static_cast<size_t>(s)];
      if (s < last) ++disorder;
      last = s;
    }
    for (int k : count) {
      lost += k == 0;
      twice += k > 1;
    }
  }
  return "lost " + std::to_string(lost) + " twice " + std::to_string(twice) + " disorder " +
         std::to_string(disorder);
}

// Four independent checks, each in its own block with its own objects, and one line of output for
// each. Except for the timer counters, results are read once the threads that produce them are
// done.
ZResult stressProgram(std::string& out) {
  const int threads = 4, per = 300;
  // Posts to a running loop from several threads.
  {
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    ZSmartPtr<Counter> c(new Counter);
    std::thread runner(
        [&] { ignoreResult(loop->run(20.0), "the test checks the outcome, not this call"); });
    std::vector<std::thread> posters;
    for (int th = 0; th < threads; ++th)
      posters.emplace_back([&, th] {
        for (int i = 0; i < per; ++i) {
          // Each third post goes through a zero delay and the others are queued with the flag
          // alternating with i, so each thread mixes the ways in: 100 of its 300 posts are
          // delayed.
          ZSmartPtr<ZSelector> s;
          bindSelector(s, c.get(), &Counter::onPost, th, i);
          if (i % 3 == 2)
            loop->performSelectorAfterDelay(s, 0);
          else
            loop->performSelector(s, (i & 1) != 0);
        }
      });
    // The stop is posted after all posters have finished, and 0.05 s later still, to let their
    // posts run first.
    for (auto& p : posters) p.join();
    ZSmartPtr<ZSelector> s;
    bindSelector(s, c.get(), &Counter::stopLoop, static_cast<ZRunLoop*>(loop.get()));
    loop->performSelectorAfterDelay(s, 0.05);
    // Joining the loop's thread also makes it sound to read m_seen without a lock.
    runner.join();
    // Delayed posts may overtake queued ones: totals only.
    int lost = 0, twice = 0;
    for (int th = 0; th < threads; ++th) {
      std::vector<int> count(per, 0);
      for (int q : c->m_seen[static_cast<size_t>(th)]) ++count[static_cast<size_t>(q)];
      for (int k : count) {
        lost += k == 0;
        twice += k > 1;
      }
    }
    out += "loop-posts lost " + std::to_string(lost) + " twice " + std::to_string(twice) + "\n";
  }
  // Posts to the main thread from several threads, FIFO per thread.
  {
    ZSmartPtr<Counter> c(new Counter);
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (int th = 0; th < threads; ++th)
      posters.emplace_back([&, th] {
        for (int i = 0; i < per; ++i) {
          ZSmartPtr<ZSelector> s;
          bindSelector(s, c.get(), &Counter::onPost, th, i);
          performOnMainThread(s, false);
        }
        ++done;
      });
    auto total = [&] {
      size_t n = 0;
      for (auto& v : c->m_seen) n += v.size();
      return n;
    };
    // Waits for all 1200 posts or the time limit. The total alone could be reached early by
    // duplicates, so the posters must be done as well.
    ZMainThreadLoop::runUntil(
        [&] { return done.load() == threads && total() >= size_t(threads * per); }, 15);
    for (auto& p : posters) p.join();
    // Runs the main loop a little longer so that surplus deliveries show up in the count of
    // duplicates.
    ZMainThreadLoop::runUntil([] { return false; }, 0.02);
    out += "main-posts " + seqReport(*c, threads, per) + "\n";
  }
  // Loop timers removed from another thread: once removeTimer returned, no
  // firing starts.
  {
    int badAfter = 0, firedTotal = 0;
    for (int round = 0; round < 20; ++round) {
      ZSmartPtr<ZIOLoop> loop;
      ZIOLoop::create(loop);
      ZSmartPtr<Counter> c(new Counter);
      ZRunLoopTimerHandle h;
      ZSmartPtr<ZRunLoopTimerSelector> s(newSelector(c.get(), &Counter::onTimer));
      loop->addTimer(h, s, true, "xc", 0.0005);
      std::thread runner(
          [&] { ignoreResult(loop->run(5.0), "the test checks the outcome, not this call"); });
      // The wait grows from 1000 to 3850 microseconds over the rounds, which moves the removal to
      // different points of the 500 microsecond period.
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + round * 150));
      loop->removeTimer(h.id());
      // A firing under way may finish; no other starts afterwards.
      const int seen = c->m_fired.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // One more firing is allowed, as one may have started without having counted itself when
      // seen was read. The comparison adds 0 or 1 per round.
      badAfter += c->m_fired.load() - seen > 1;
      h.detach();
      loop->stop();
      runner.join();
      // Counts the rounds in which the timer fired at all, since a round without a firing shows
      // nothing about removal.
      firedTotal += c->m_fired.load() > 0;
    }
    out += "loop-remove after " + std::to_string(badAfter) + " rounds-fired " +
           std::to_string(firedTotal) + "\n";
  }
  // ZTimer invalidated from another thread while the main thread fires it.
  {
    int badAfter = 0, firedTotal = 0;
    for (int round = 0; round < 20; ++round) {
      ZSmartPtr<Counter> c(new Counter);
      ZSmartPtr<ZTimer> z;
      ZTimer::scheduledTimer(z, newSelector(c.get(), &Counter::onZTimer), true, nullptr, 0.0005);
      std::atomic<bool> invalidated{false};
      std::atomic<int> seen{0};
      std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + round * 150));
        z->invalidate();
        // The count is stored before the flag is set, so the main thread finds it in place once
        // its wait ends on the flag.
        seen = c->m_fired.load();
        invalidated = true;
      });
      ZMainThreadLoop::runUntil([&] { return invalidated.load(); }, 5);
      ZMainThreadLoop::runUntil([] { return false; }, 0.005);
      other.join();
      badAfter += c->m_fired.load() - seen.load() > 1;
      firedTotal += c->m_fired.load() > 0;
    }
    out += "ztimer-invalidate after " + std::to_string(badAfter) + " rounds-fired " +
           std::to_string(firedTotal) + "\n";
  }
  return kZResultOK;
}

}  // namespace

namespace {

// Programs separated by lines "====" in, their answers likewise out.
ZResult eachProgram(const std::string& in, std::string& out,
                    ZResult (*one)(const std::string&, std::string&)) {
  std::istringstream is(in);
  std::string line, program;
  // Runs the program gathered so far and empties it for the next. Each gets a fresh answer string,
  // because some of the functions assign their output instead of appending to it.
  auto flush = [&] {
    std::string answer;
    ZResult r = one(program, answer);
    out += answer + "====\n";
    program.clear();
    return r;
  };
  while (std::getline(is, line)) {
    if (line == "====") {
      // Stops at the first failing program; its partial answer has already been added to the
      // output.
      if (ZResult r = flush(); r != kZResultOK) return r;
    } else {
      program += line + "\n";
    }
  }
  // A last program without a closing "====" is still run, while input that ends with the separator
  // adds no empty answer.
  return program.empty() ? kZResultOK : flush();
}

// A new Prog for each program keeps callbacks, timers and counts from carrying over. The trace is
// handed out even when the run failed.
ZResult loopProgram(const std::string& in, std::string& out) {
  Prog p;
  ZResult r = p.runProgram(in);
  out = p.out;
  return r;
}

}  // namespace

// The return value says whether the mode is known, not whether it succeeded; that is in *result,
// which is left untouched for an unknown mode.
bool ioLoopModes(const std::string& mode, const std::string& in, std::string& out,
                 ZResult* result) {
  if (mode == "evl-prog") {
    *result = eachProgram(in, out, loopProgram);
  } else if (mode == "evl-notify") {
    *result = eachProgram(in, out, notifyProgram);
  } else if (mode == "evl-list") {
    *result = eachProgram(in, out, listProgram);
  } else if (mode == "evl-timers") {
    *result = timersProgram(in, out, false);
  } else if (mode == "evl-ztimers") {
    *result = timersProgram(in, out, true);
  } else if (mode == "evl-stress") {
    *result = stressProgram(out);
  } else {
    return false;
  }
  return true;
}
