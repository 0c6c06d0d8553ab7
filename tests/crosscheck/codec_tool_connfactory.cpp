// The connection factory, the base's event lists and modifier keys, and the
// connector's target choice, driven by a program: one command a line in,
// the answers as lines out.
//
//   rec TYPE|- NAME          a new record of the type's attachment
//   set KEY s HEX | i N | b 0/1 | x     store (x removes) a record value
//   ssh | sshset KEY s HEX | i N | x    SSH tunnel settings (empty first)
//   alias HOST [HEX...] | aliasnum HOST  an alias entry (a number entry)
//   target                   "target HOSTHEX|- PORT" of a fresh connector
//   connect                  "connect RESULT HOSTHEX|- PORT" (TCP, no proxy)
//   factory OPTS TIMEOUT     "factory CLASS|- created N alive N idle L
//                            q CBDAS rec CLASS copy 0/1" (fakes A and B are
//                            registered after the program's own classes)
//   fake OPTS TIMEOUT        a fake connection from the record, current
//   on OBS LIST | off OBS | react OBS LIST add L2 OBS2 | off OBS2 | clear
//   fire LIST                "fire LIST: OBS..." (cancel: the fake's cancel)
//   kmode pc|mac | lookup NAME | map FROM TO | failat N...
//   chg NAME 0/1 | setmods NAME... | chord TOKENS | caps D A W | release
//   any | ispressed NAME     every key step answers "r R keys K:D,... held
//                            KS,..." (the sends since the last answer)
//   dock EDGE W H | dock EDGE -   "dock R moves X:Y,..."
//   fkey N                   "fkey 0/1" whether N is a function keysym
//   hyper MODE|-             "hyper NAME|-", the transport name with the
//                            connector's Hyper connection in that mode
//   idle DELTA PAUSED        "idle 0/1": too long idle DELTA microseconds
//                            after the last activity
//   norec                    no settings record from here on
//   forms CANCEL             "forms DIRECT TUNNEL CLOUD SSH GS HYPER" the
//                            results of a fresh connector's three forms
//                            (cancelled first when CANCEL is 1), whether
//                            it has an SSH and a cloud connector and a
//                            Hyper result
//
// Threading: the tool's one thread.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connection/ConnectionTesting_test.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "connection/HVRemoteConnector.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "connection/MHVHyperConnection.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "ui/keys/HVKeymap.h"

namespace {

// Both counters move in Fake's constructor and destructor. The factory command zeroes gCreated
// alone, so a connection still held from a fake command goes on counting as one in the alive
// number of a later factory answer.
int gCreated = 0;
int gAlive = 0;

// An empty text becomes "=", so an answer split at spaces never loses a field and "-" stays free
// to mean null. The bytes 41 0a come out as "410a".
std::string hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: byte e9 then gives the indexes 14 and 9, while a signed
  // char could shift to a negative index.
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "=" : out;
}

std::string unhex(const std::string& h) {
  std::string out;
  if (h == "=") return out;
  // The bound takes whole pairs only, so an odd last digit is dropped: "414" gives the one byte
  // 41.
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

ZSmartPtr<ZString> text(const std::string& s) {
  ZSmartPtr<ZMutableString> out;
  ZMutableString::createWithBytes(out, s.data(), s.size(), kZStringEncodingUTF8);
  return ZSmartPtr<ZString>(out.get());
}

// Stands in for the screen in the dock command. Desktop and visible rectangle are the same fixed
// size, and layers and changes of the visible rectangle are ignored, so the moves depend on W and
// H alone.
class Renderer : public ZObject, public MHVPRenderer {
  Z_DECLARE_CLASS_WITH_INTERFACES(Renderer, ZObject, MHVPRenderer)
 public:
  Renderer(int64_t w, int64_t h) { rect_.width = w, rect_.height = h; }
  HVDesktopRect desktopRect() override { return rect_; }
  void addLayer(HVPLayer*) override {}
  void removeLayer(HVPLayer*) override {}
  HVDesktopRect visibleRect() override { return rect_; }
  void setVisibleRect(const HVDesktopRect&) override {}

 private:
  HVDesktopRect rect_;
};
Z_CLASS_NAME_DEF(Renderer);

// Writes the key and pointer events it is told to send into a text log instead of transmitting
// them. Both kinds go through step, so they share one running number, and failat can hit either.
class Fake : public connectiontest::InertConnection {
 public:
  Fake() { ++gCreated, ++gAlive; }
  ~Fake() override { --gAlive; }
  ZResult step(ZResult ok) {
    // The number is zero-based and counts from the fake's first send: "failat 0 2" on a new fake
    // fails the first and the third send. The test comes before the increment for that reason.
    const bool fail = failAt.count(sends) != 0;
    ++sends;
    return fail ? kZResultInvalidArguments : ok;
  }
  ZResult sendKeyEvent(uint32_t keysym, bool down) override {
    ZResult r = step(kZResultOK);
    // The event is logged even when step made it fail, so the answer shows what was attempted and
    // the result code tells how it ended. The old value of keys is 0 for the first entry, which
    // leaves out the comma there.
    log << (keys++ ? "," : "") << keysym << ":" << (down ? 1 : 0);
    return r;
  }
  ZResult sendPointerEvent(uint32_t, int64_t x, int64_t y, bool) override {
    ZResult r = step(kZResultOK);
    log << (keys++ ? "," : "") << x << ":" << y;
    return r;
  }
  bool usesWindowsKeymap() override { return pc; }
  // Reads the base class's own list of modifier keys sent down, in its order, so an answer can set
  // the bookkeeping beside the events in the log.
  std::string held() {
    std::ostringstream s;
    for (uint64_t i = 0; i < m_sentModifierKeys->count(); ++i)
      s << (i ? "," : "")
        << zCast<ZNumber>(m_sentModifierKeys->objectAtIndexUnretained(i))->longLongValue();
    return s.str();
  }
  std::string take() {
    std::string out = log.str();
    log.str("");
    // The entry count restarts with the log, or the next answer would begin with a comma. The
    // counter sends is left alone, because the failat numbers run on over all answers of one fake.
    keys = 0;
    return out.empty() ? "-" : out;
  }
  bool pc = true;
  std::set<int> failAt;
  int sends = 0;
  int keys = 0;
  std::ostringstream log;
};

class Hyper : public ZObject, public MHVHyperConnection {
  Z_DECLARE_CLASS_WITH_INTERFACES(Hyper, ZObject, MHVHyperConnection)
 public:
  explicit Hyper(int32_t mode) : mode_(mode) {}
  int32_t mode() override { return mode_; }

 private:
  int32_t mode_;
};
Z_CLASS_NAME_DEF(Hyper);

// A null record or one without a name matches neither fake. Both fakes accept "AB", which makes a
// record that two registered classes claim, so the factory's choice between them shows in the
// answer.
bool nameIs(RFBServerSettings* s, const char* a, const char* b) {
  ZSmartPtr<ZString> name;
  if (s) s->stringForKey(name, "name");
  return name && (name->stdString() == a || name->stdString() == b);
}

class FakeA : public Fake {
  Z_DECLARE_CLASS(FakeA, Fake)
 public:
  static ZObject* createInstance() { return new FakeA; }
  bool canHandleSettings(RFBServerSettings* s) override { return nameIs(s, "A", "AB"); }
};
Z_CLASS_NAME_DEF(FakeA);
class FakeB : public Fake {
  Z_DECLARE_CLASS(FakeB, Fake)
 public:
  static ZObject* createInstance() { return new FakeB; }
  bool canHandleSettings(RFBServerSettings* s) override { return nameIs(s, "B", "AB"); }
};
Z_CLASS_NAME_DEF(FakeB);

struct Program;

// One observer: notes each call and runs its reactions once.
class Observer : public ZObject {
  Z_DECLARE_CLASS(Observer, ZObject)
 public:
  Observer(Program* p, int id) : program(p), id(id) {}
  void called(int list);
  // The lists that carry a result code are fired with their own number as that code, so the code
  // delivered selects the reaction. The other handlers get no such value and use current, which
  // fire sets beforehand.
  void onResult(HVRemoteConnection*, int32_t code) { called(code); }
  void onEvent(HVRemoteConnection*) { called(current); }
  void onSize(HVRemoteConnection*, int64_t, int64_t) { called(current); }
  void onCursor(HVRemoteConnection*, ZObject*, int64_t, int64_t, double) { called(current); }
  void onReason(HVRemoteConnection*, ZObject*) { called(current); }
  Program* program;
  int id;
  static int current;
};
Z_CLASS_NAME_DEF(Observer);
int Observer::current = 0;

// Holds what lasts from one command line to the next. A rec command drops the SSH settings and
// aliases, and a fake command drops the observers, reactions and modifier map, while the record
// stays until the next rec or norec.
struct Program {
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<SSHServerSettings> ssh;
  ZSmartPtr<ZMutableDictionary> aliases;
  ZSmartPtr<Fake> conn;
  ZSmartPtr<ZMutableDictionary> modifierMap;
  std::map<int, ZSmartPtr<Observer>> observers;
  std::map<std::pair<int, int>, std::vector<std::vector<std::string>>> reactions;
  std::ostringstream fired;

  Observer* observer(int id) {
    auto& o = observers[id];
    // An observer is made the first time its number is mentioned and kept, because off removes by
    // object: the same number must lead to the same object that add registered.
    if (!o) o = new Observer(this, id);
    return o.get();
  }

  // The list numbers 1 to 13 are the same here and in fire, and each list takes the handler whose
  // parameters fit its event. Other numbers do nothing. A new list needs a case in both methods
  // and a line in off.
  void add(int list, int id) {
    Observer* o = observer(id);
    HVRemoteConnection* c = conn.get();
    switch (list) {
      case 1: c->errorList().add(newSelector(o, &Observer::onResult)); break;
      case 2: c->authenticationList().add(newSelector(o, &Observer::onResult)); break;
      case 3: c->framebufferProgressList().add(newSelector(o, &Observer::onResult)); break;
      case 4: c->framebufferValidatedList().add(newSelector(o, &Observer::onEvent)); break;
      case 5: c->desktopResizedList().add(newSelector(o, &Observer::onSize)); break;
      case 6: c->pointerMovedList().add(newSelector(o, &Observer::onSize)); break;
      case 7: c->cursorChangedList().add(newSelector(o, &Observer::onCursor)); break;
      case 8: c->cursorStateList().add(newSelector(o, &Observer::onResult)); break;
      case 9: c->settingsChangedList().add(newSelector(o, &Observer::onEvent)); break;
      case 10: c->bellList().add(newSelector(o, &Observer::onEvent)); break;
      case 11: c->reconnectingList().add(newSelector(o, &Observer::onReason)); break;
      case 12: c->reconnectFinishedList().add(newSelector(o, &Observer::onEvent)); break;
      case 13: c->fileClientReadyList().add(newSelector(o, &Observer::onEvent)); break;
      default: break;
    }
  }

  // Takes the observer off all thirteen lists, since the command names no list. It can run from a
  // reaction, while one of those lists is being notified.
  void off(int id) {
    Observer* o = observer(id);
    HVRemoteConnection* c = conn.get();
    c->errorList().removeFromSelectorList(o);
    c->authenticationList().removeFromSelectorList(o);
    c->framebufferProgressList().removeFromSelectorList(o);
    c->framebufferValidatedList().removeFromSelectorList(o);
    c->desktopResizedList().removeFromSelectorList(o);
    c->pointerMovedList().removeFromSelectorList(o);
    c->cursorChangedList().removeFromSelectorList(o);
    c->cursorStateList().removeFromSelectorList(o);
    c->settingsChangedList().removeFromSelectorList(o);
    c->bellList().removeFromSelectorList(o);
    c->reconnectingList().removeFromSelectorList(o);
    c->reconnectFinishedList().removeFromSelectorList(o);
    c->fileClientReadyList().removeFromSelectorList(o);
  }

  void fire(int list) {
    HVRemoteConnection* c = conn.get();
    // Must be set before the notification, because the handlers without a result code read it
    // during the call to find their reactions.
    Observer::current = list;
    switch (list) {
      case 1: c->notifyError(list); break;
      case 2: c->notifyAuthentication(list); break;
      case 3: c->notifyFramebufferProgress(list); break;
      case 4: c->notifyFramebufferValidated(); break;
      case 5: c->notifyDesktopResized(1, 2); break;
      case 6: c->notifyPointerMoved(3, 4); break;
      case 7: c->notifyCursorChanged(nullptr, 1, 2, 1.0); break;
      case 8: c->notifyCursorState(list); break;
      case 9: c->notifySettingsChanged(); break;
      case 10: c->notifyBell(); break;
      case 11: c->notifyReconnecting(nullptr); break;
      case 12: c->notifyReconnectFinished(); break;
      case 13: c->notifyFileClientReady(); break;
      default: break;
    }
  }

  void react(int id, int list) {
    auto it = reactions.find({id, list});
    if (it == reactions.end()) return;
    // The actions are copied and their entry erased before the first one runs. An action may lead
    // to the same observer being called again, and with the entry gone that call finds nothing, so
    // each reaction runs once and cannot loop.
    auto acts = it->second;
    reactions.erase(it);
    for (auto& a : acts) {
      if (a[0] == "add") add(std::atoi(a[1].c_str()), std::atoi(a[2].c_str()));
      if (a[0] == "off") off(std::atoi(a[1].c_str()));
      // Here "clear" means cancelling the connection from inside its own notification, so the
      // answer shows which observers are still called afterwards.
      if (a[0] == "clear") conn->cancel();
    }
  }
};

void Observer::called(int list) {
  // The number is noted before the reactions run, so any calls they cause come later in the line.
  // If observers 1 and 2 are called for list 5, the answer is "fire 5: 1 2".
  program->fired << " " << id;
  program->react(id, list);
}

// The result is an argument, so the step has finished before take reads the log. Sends caused by a
// command without an answer of its own, such as cancel, stay in the log and appear in the next
// answer.
void keyAnswer(std::ostringstream& out, Fake* f, ZResult r) {
  out << "r " << static_cast<int32_t>(r) << " keys " << f->take() << " held "
      << (f->held().empty() ? "-" : f->held()) << "\n";
}

void putValue(ZSmartPtr<ZObject>& value, const std::vector<std::string>& w, size_t at) {
  // Null is the starting value and means removal to the set commands. It stays for "x", for an
  // unknown type letter and for a type without a value word; an empty text has to be written as "s
  // =".
  value = nullptr;
  if (w.size() <= at + 1) return;
  if (w[at] == "s") value = text(unhex(w[at + 1])).get();
  if (w[at] == "i") {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithLongLong(n, std::strtoll(w[at + 1].c_str(), nullptr, 10));
    value = n.get();
  }
  if (w[at] == "b") {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithBool(n, w[at + 1] == "1");
    value = n.get();
  }
}

// chord tokens: numbers, "[" and "]" for a nested chord, "x" for a text.
ZSmartPtr<ZArray> parseChord(const std::vector<std::string>& w, size_t& at) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  while (at < w.size() && w[at] != "]") {
    if (w[at] == "[") {
      // The nested call begins after "[" and returns with at on the matching "]", which the
      // increment at the end of the loop then passes. "1 [ 2 3 ] 4" so becomes 1, an array of 2
      // and 3, then 4. A "]" outside any bracket ends the whole chord.
      ++at;
      out->addObject(parseChord(w, at).get());
    } else if (w[at] == "x") {
      // Puts a text where a keysym number would stand, to see how sendKeyChord takes an element of
      // another type.
      out->addObject(text("x").get());
    } else {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithLongLong(n, std::strtoll(w[at].c_str(), nullptr, 10));
      out->addObject(n.get());
    }
    ++at;
  }
  return ZSmartPtr<ZArray>(out.get());
}

void registerFakes() {
  // The registry is shared by the whole process and outlives one program run, so the flag keeps a
  // second run from registering the same two classes again.
  static bool done = false;
  if (done) return;
  done = true;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(FakeA::kClassName, HVRemoteConnection::kClassName,
                                   &FakeA::createInstance, 5);
  registry->registerImplementation(FakeB::kClassName, HVRemoteConnection::kClassName,
                                   &FakeB::createInstance, 5);
}

ZSmartPtr<HVRemoteConnectionInitArgs> initArgs(Program& p, const std::vector<std::string>& w) {
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, p.record);
  // Base 0 lets the options be written as 0x10 or 16 alike, but a leading zero means octal: 010 is
  // 8. Left-out words give options 0 and a timeout of -1.
  args->options = w.size() > 1 ? static_cast<uint32_t>(std::strtoul(w[1].c_str(), nullptr, 0)) : 0;
  args->viewerAutocloseTimeout = w.size() > 2 ? std::strtod(w[2].c_str(), nullptr) : -1.0;
  args->sshTunnelSettings = p.ssh;
  args->hostAliases = p.aliases.get();
  return args;
}

// The order of the digits is part of the answer's format: 10100 says that clipboard and file
// transfer are on and drag and drop, automatic sync and sleep notification are off.
std::string queries(HVRemoteConnection* c) {
  std::string q;
  for (bool b : {c->isClipboardEnabled(), c->isDragAndDropEnabled(), c->isFileTransferEnabled(),
                 c->isClipboardAutoSyncAllowed(), c->isSleepNotificationAllowed()})
    q += b ? '1' : '0';
  return q;
}

}  // namespace

ZResult connFactoryProgram(const std::string& in, std::string& result) {
  registerFakes();
  Program p;
  std::ostringstream out;
  std::istringstream lines(in);
  std::string line;
  // Blank lines, unknown commands and commands with too few words are passed over without an
  // answer, and so is a set before any rec. The run itself still ends with OK.
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& c = w[0];
    if (c == "rec" && w.size() >= 3) {
      // The tunnel settings and aliases belong to the previous record. Their commands must
      // therefore follow rec, or they are lost.
      p.ssh = nullptr;
      p.aliases = nullptr;
      RFBServerSettings::createForConnectionType(p.record, w[1] == "-" ? nullptr : text(w[1]).get(),
                                                 text(w[2]).get(), text("").get(), nullptr);
    } else if (c == "set" && w.size() >= 3 && p.record) {
      ZSmartPtr<ZObject> value;
      putValue(value, w, 2);
      ignoreResult(p.record->setObjectForKey(value, text(w[1]).get()),
                   "the cross-check compares what this produces");
    } else if (c == "ssh") {
      p.ssh = new SSHServerSettings(nullptr);
    } else if (c == "sshset" && w.size() >= 3 && p.ssh) {
      ZSmartPtr<ZObject> value;
      putValue(value, w, 2);
      ignoreResult(p.ssh->setObjectForKey(value, text(w[1]).get()),
                   "the cross-check compares what this produces");
    } else if ((c == "alias" || c == "aliasnum") && w.size() >= 2) {
      // The dictionary is made by the first alias line, so a record without aliases passes null on
      // and not an empty dictionary.
      if (!p.aliases) ZMutableDictionary::createEmpty(p.aliases);
      ZSmartPtr<ZMutableArray> list;
      ZMutableArray::create(list);
      // The number goes in front of any names on the line, so whoever reads the entry meets a
      // value that is not a text first.
      if (c == "aliasnum") {
        ZSmartPtr<ZNumber> n;
        ZNumber::numberWithInt(n, 7);
        list->addObject(n.get());
      }
      for (size_t i = 2; i < w.size(); ++i) list->addObject(text(unhex(w[i])).get());
      p.aliases->setObjectForKey(list.get(), text(unhex(w[1])).get());
    } else if (c == "target" || c == "connect") {
      ZSmartPtr<HVRemoteConnector> connector;
      HVRemoteConnector::create(connector, p.record, p.ssh, p.aliases.get(), 0);
      ZSmartPtr<ZString> host;
      // Starts at -1 so that a port which chooseTarget leaves untouched can be told from a chosen
      // one.
      int32_t port = -1;
      if (c == "target") {
        connector->chooseTarget(host, port);
        out << "target " << (host ? hex(host->stdString()) : "-") << " " << port << "\n";
      } else {
        ZResult r = connector->connect(nullptr);
        ZSmartPtr<ZHostEndpoint> endpoint;
        // The endpoint is read whatever connect returned, so a failed attempt also shows where it
        // was headed; without an endpoint the answer has "-" and -1.
        connector->endpoint(endpoint);
        out << "connect " << static_cast<int32_t>(r) << " "
            << (endpoint && endpoint->host() ? hex(endpoint->host()->stdString()) : "-") << " "
            << (endpoint ? static_cast<int>(endpoint->port()) : -1) << "\n";
      }
    } else if (c == "factory") {
      gCreated = 0;
      ZSmartPtr<HVRemoteConnection> conn;
      {
        // The arguments live in an inner block so that they are gone before the counters are read.
        // With no fake connection held, "created 2 alive 1" then means that one candidate was made
        // and dropped again.
        ZSmartPtr<HVRemoteConnectionInitArgs> args = initArgs(p, w);
        HVRemoteConnection::create(conn, args);
      }
      const int created = gCreated;
      const int alive = gAlive;
      out << "factory " << (conn ? conn->className() : "-") << " created " << created << " alive "
          << alive;
      if (conn) {
        ZSmartPtr<RFBServerSettings> held;
        conn->settings(held);
        // The last digit is 1 only when the connection holds a different object with equal
        // contents. Sharing the caller's record gives 0, and so does a copy that differs.
        out << " idle " << conn->idleLimit() << " q " << queries(conn.get()) << " rec "
            << (held ? held->className() : "-") << " copy "
            << (held && held.get() != p.record.get() && held->isEqual(p.record.get()) ? 1 : 0);
      }
      out << "\n";
      conn = nullptr;
    } else if (c == "norec") {
      p.record = nullptr;
    } else if (c == "forms" && w.size() >= 2) {
      int32_t results[3];
      bool ssh = false, gs = false, hyper = false;
      // Each form gets a new connector, so no attempt inherits state from the one before. The
      // three flags are joined over all forms: a 1 means at least one connector had the item.
      for (int form = 0; form < 3; ++form) {
        ZSmartPtr<HVRemoteConnector> connector;
        HVRemoteConnector::create(connector, p.record, p.ssh, p.aliases.get(), 0);
        if (w[1] == "1") connector->cancel();
        ZSmartPtr<ZObject> helper;
        connector->sshConnector(helper);
        ssh = ssh || helper;
        connector->cloudConnector(helper);
        gs = gs || helper;
        ZResult r = form == 0   ? connector->connect(nullptr)
                    : form == 1 ? connector->connectWithTunnel(true)
                                : connector->connectThroughCloud();
        results[form] = static_cast<int32_t>(r);
        ZSmartPtr<ZDictionary> description;
        connector->hyperResult(description);
        hyper = hyper || description;
        connector->cancel();
        // The second call is deliberate: it runs cancel on a connector that is already cancelled.
        connector->cancel();
      }
      out << "forms " << results[0] << " " << results[1] << " " << results[2] << " " << ssh
          << " " << gs << " " << hyper << "\n";
    } else if (c == "fake") {
      // Made directly and not through the factory, so the record's name does not matter here. The
      // old connection is let go before the observers are cleared, while those on its lists still
      // exist.
      p.conn = new FakeA;
      p.conn->init(initArgs(p, w));
      p.observers.clear();
      p.reactions.clear();
      p.modifierMap = nullptr;
    } else if (!p.conn) {
      // Everything below needs a current fake and is skipped silently without one, even fkey,
      // which does not use the connection.
      continue;
    } else if (c == "on" && w.size() >= 3) {
      // The on command names the observer first and the list second, while add takes them the
      // other way round, as the add action of react does.
      p.add(std::atoi(w[2].c_str()), std::atoi(w[1].c_str()));
    } else if (c == "off" && w.size() >= 2) {
      p.off(std::atoi(w[1].c_str()));
    } else if (c == "react" && w.size() >= 4) {
      p.reactions[{std::atoi(w[1].c_str()), std::atoi(w[2].c_str())}].push_back(
          std::vector<std::string>(w.begin() + 3, w.end()));
    } else if (c == "fire" && w.size() >= 2) {
      // Emptied first, so calls that other commands caused since the last fire do not show up in
      // this answer.
      p.fired.str("");
      p.fire(std::atoi(w[1].c_str()));
      out << "fire " << w[1] << ":" << p.fired.str() << "\n";
    } else if (c == "cancel") {
      p.conn->cancel();
    } else if (c == "kmode" && w.size() >= 2) {
      p.conn->pc = w[1] == "pc";
    } else if (c == "lookup" && w.size() >= 2) {
      ZSmartPtr<HVKeymap> keymap;
      HVKeymap::shared(keymap);
      ZSmartPtr<ZArray> keys;
      if (keymap) keymap->keysymsForName(keys, text(w[1]).get(), p.conn->pc);
      auto* first = keys && keys->count() ? zCast<ZNumber>(keys->objectAtIndexUnretained(0))
                                          : nullptr;
      out << "lookup " << w[1] << " " << (first ? first->longLongValue() : -1) << "\n";
    } else if (c == "map" && w.size() >= 3) {
      if (!p.modifierMap) ZMutableDictionary::createEmpty(p.modifierMap);
      // The map grows over the lines, and the whole of it is handed over each time. FROM is the
      // key and TO the value, although the value is passed first.
      p.modifierMap->setObjectForKey(text(w[2]).get(), text(w[1]).get());
      p.conn->setModifierMap(p.modifierMap.get());
    } else if (c == "failat") {
      for (size_t i = 1; i < w.size(); ++i) p.conn->failAt.insert(std::atoi(w[i].c_str()));
    } else if (c == "chg" && w.size() >= 3) {
      keyAnswer(out, p.conn, p.conn->changeKeyModifierState(text(w[1]).get(), w[2] == "1"));
    } else if (c == "setmods") {
      ZSmartPtr<ZMutableArray> names;
      ZMutableArray::create(names);
      for (size_t i = 1; i < w.size(); ++i) names->addObject(text(w[i]).get());
      keyAnswer(out, p.conn, p.conn->setPressedKeyModifiers(names.get()));
    } else if (c == "chord") {
      size_t at = 1;
      ZSmartPtr<ZArray> chord = parseChord(w, at);
      keyAnswer(out, p.conn, p.conn->sendKeyChord(chord));
    } else if (c == "caps" && w.size() >= 4) {
      keyAnswer(out, p.conn,
                p.conn->changeCapsLockState(w[1] == "1", w[2] == "1", w[3] == "1"));
    } else if (c == "release") {
      p.conn->releaseAllModifiers();
      // The release call's outcome is not reported; OK only fills the place so that the line has
      // the same shape as the other key answers.
      keyAnswer(out, p.conn, kZResultOK);
    } else if (c == "any") {
      out << "any " << (p.conn->isAnyModifierPressed() ? 1 : 0) << "\n";
    } else if (c == "ispressed" && w.size() >= 2) {
      out << "ispressed " << (p.conn->isModifierPressed(text(w[1]).get()) ? 1 : 0) << "\n";
    } else if (c == "dock" && w.size() >= 3) {
      ZSmartPtr<Renderer> renderer;
      // The renderer stays null unless both sizes are given, so "dock 1 -" tries the bounce
      // without one.
      if (w[2] != "-" && w.size() >= 4)
        renderer = new Renderer(std::atoll(w[2].c_str()), std::atoll(w[3].c_str()));
      p.conn->setDelegate(renderer.get());
      ZResult r = p.conn->dockBounce(std::atoi(w[1].c_str()));
      out << "dock " << static_cast<int32_t>(r) << " moves " << p.conn->take() << "\n";
    } else if (c == "hyper" && w.size() >= 2) {
      ZSmartPtr<HVRemoteConnector> connector;
      p.conn->connector(connector);
      ZSmartPtr<Hyper> hyper;
      if (w[1] != "-") hyper = new Hyper(std::atoi(w[1].c_str()));
      if (connector) connector->setHyperConnection(hyper.get());
      ZSmartPtr<ZString> name;
      p.conn->transportName(name);
      out << "hyper " << (name ? name->stdString() : "-") << "\n";
    } else if (c == "idle" && w.size() >= 3) {
      // Undoes the pause that an earlier idle line may have left, so each line starts from the
      // same state. The clock is read after noteActivity, which puts the moment asked about DELTA
      // past the activity plus the little time between the calls.
      ignoreResult(p.conn->resume(), "the test checks the outcome, not this call");
      p.conn->noteActivity();
      if (w[2] == "1") p.conn->pause();
      const int64_t now = static_cast<int64_t>(monotonicMicroseconds());
      out << "idle " << p.conn->isIdleTooLong(now + std::atoll(w[1].c_str())) << "\n";
    } else if (c == "fkey" && w.size() >= 2) {
      // Base 0 again, so 0xffbe and 65470 name the same keysym.
      out << "fkey " << (HVRemoteConnection::isFunctionKeysym(
                             static_cast<uint32_t>(std::strtoul(w[1].c_str(), nullptr, 0)))
                             ? 1
                             : 0)
          << "\n";
    }
  }
  // Members are destroyed in reverse order, which would free the observers before the connection.
  // Letting the connection go first keeps them alive while it shuts down.
  p.conn = nullptr;
  result = out.str();
  return kZResultOK;
}
