// One VNC session against rfbsettings_crosscheck.py's scripted server on
// 127.0.0.1, driven line by line from standard input:
//
//   start <TAB> KEY=VALUE...   connect with a record holding these settings;
//                              answers "ready" once logged in
//   live <TAB> KEY=VALUE...    change these keys on a copy of the settings in
//                              force and hand it over; answers "applied" once
//                              the connection reports the settings changed
//   scale <TAB> S              ask for server scale S; answers "ok"
//   state                      answers the display state (below)
//   end                        cancel; answers "finished=C,..."
//
// Display state: fb=WxH visible=WxH scale=S format=F resized=W:H,...
// displayId=HEX listCount=N server10_4=0|1 changed=N (the settings-changed
// count).
//
// Keys: options, serverType, apple.qualityLevel, generic.preferredBpp,
// generic.preferredEncodings (NAME:0|1,...), wantsCursorBitmap,
// wantsCursorPosition, apple.autoUpdateFramebuffer,
// apple.serverScalingEnabled, apple.displayType, apple.activeDisplayID,
// hideLocalCursor.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "foundation/ZArray.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBSettings.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBConnection.h"
#include "ToolResults.h"

#include "RFBToolRecords.h"
#include "ToolBytes.h"

namespace {

using Settings = std::map<std::string, std::string>;

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// A missing key and a value other than "1" both read as false, so a caller that must tell "not
// given" from "0" checks s.count() first, as applyKeys does.
bool flag(const Settings& s, const char* key) {
  auto found = s.find(key);
  return found != s.end() && found->second == "1";
}

// Field 0 is the command word, so settings start at index 1. The split is at the first '=', so
// "a=b=c" gives key "a" with value "b=c". A field without '=' is dropped, and a repeated key keeps
// its last value.
Settings parse(const std::vector<std::string>& fields) {
  Settings out;
  for (size_t i = 1; i < fields.size(); ++i) {
    const size_t eq = fields[i].find('=');
    if (eq != std::string::npos) out[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
  }
  return out;
}

// Puts the given keys into the record through its typed setters.
void applyKeys(RFBSettings* record, const Settings& s) {
  // A key that is absent leaves the record's value alone. live() relies on this: it passes a copy
  // of the settings in force, and what the line does not name must stay as it was.
  if (s.count("serverType")) record->setServerType(str(s.at("serverType")));
  if (s.count("apple.qualityLevel")) record->setAppleQualityLevel(str(s.at("apple.qualityLevel")));
  if (s.count("generic.preferredBpp"))
    record->setPreferredBpp(std::atoi(s.at("generic.preferredBpp").c_str()));
  if (s.count("generic.preferredEncodings"))
    record->setPreferredEncodings(crosscheck::encodingList(s.at("generic.preferredEncodings")));
  if (s.count("wantsCursorBitmap")) record->setWantsCursorBitmap(flag(s, "wantsCursorBitmap"));
  if (s.count("wantsCursorPosition"))
    record->setWantsCursorPosition(flag(s, "wantsCursorPosition"));
  if (s.count("apple.autoUpdateFramebuffer"))
    record->setAppleAutoUpdateFramebuffer(flag(s, "apple.autoUpdateFramebuffer"));
  if (s.count("apple.serverScalingEnabled"))
    record->setAppleServerScalingEnabled(flag(s, "apple.serverScalingEnabled"));
  if (s.count("apple.displayType")) record->setAppleDisplayType(str(s.at("apple.displayType")));
  // Base 0 takes decimal or 0x-prefixed hex, while state() prints the ID as bare hex: "0x10" and
  // "16" both come back as displayId=10.
  if (s.count("apple.activeDisplayID"))
    record->setActiveDisplayID(std::strtoll(s.at("apple.activeDisplayID").c_str(), nullptr, 0));
  if (s.count("hideLocalCursor")) record->setHideLocalCursor(flag(s, "hideLocalCursor"));
}

// Records what the connection reports; callbacks run on the session thread.
class Observer : public ZObject {
 public:
  // Guards the fields below, which the session thread writes and the command loop reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> finished, authentication;
  std::vector<std::string> resized;
  // A count rather than a flag, so live() can tell a new report from those of earlier changes.
  int settingsChanged = 0;

  void onFinished(HVRemoteConnection*, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(code);
    changed.notify_all();
  }
  // The result is recorded before the session is let on, and the mutex is released before
  // continueWithInit(). It is not recursive, so a callback raised on this thread inside that call
  // would otherwise deadlock.
  void onAuthentication(HVRemoteConnection* c, int32_t code) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      authentication.push_back(code);
      changed.notify_all();
    }
    if (code == 0) c->continueWithInit();
  }
  void onSettingsChanged(HVRemoteConnection*) {
    std::lock_guard<std::mutex> lock(mutex);
    ++settingsChanged;
    changed.notify_all();
  }
  // Does not notify, because no wait depends on a resize; state() reads the list when asked.
  void onResized(HVRemoteConnection*, int64_t w, int64_t h) {
    std::lock_guard<std::mutex> lock(mutex);
    resized.push_back(std::to_string(w) + ":" + std::to_string(h));
  }
};

// A null connection means no session is open, which the command functions test before they touch
// the other two members.
struct Session {
  ZSmartPtr<RFBConnection> connection;
  ZSmartPtr<HVHeadlessRenderer> renderer;
  ZSmartPtr<Observer> observer;
};

// Blocks until the log-in is decided. On an error after the connection was made, the session keeps
// it, so a later "end" can still cancel it and join its thread.
std::string start(Session& session, int64_t port, const Settings& s) {
  ZSmartPtr<RFBSettings> record = crosscheck::vncRecord("127.0.0.1", std::to_string(port));
  if (!record) return "error=record";
  record->setSecurityType(1);
  applyKeys(record, s);
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, record);
  args->options = static_cast<uint32_t>(std::strtoul(
      s.count("options") ? s.at("options").c_str() : "0", nullptr, 0));
  ZSmartPtr<HVRemoteConnection> connection;
  HVRemoteConnection::create(connection, args);
  session.connection = zCast<RFBConnection>(connection.get());
  if (!session.connection) return "error=connection";
  session.renderer = new HVHeadlessRenderer;
  session.connection->setDelegate(session.renderer);
  session.observer = new Observer;
  Observer* o = session.observer.get();
  // The observer is registered before start(), since the session thread may report as soon as it
  // runs.
  session.connection->errorList().add(newSelector(o, &Observer::onFinished));
  session.connection->authenticationList().add(newSelector(o, &Observer::onAuthentication));
  session.connection->settingsChangedList().add(newSelector(o, &Observer::onSettingsChanged));
  session.connection->desktopResizedList().add(newSelector(o, &Observer::onResized));
  if (session.connection->start() != kZResultOK) return "error=start";
  std::unique_lock<std::mutex> lock(o->mutex);
  // The condition is tested before the first sleep, so a result that arrived between start() and
  // taking the lock is not missed.
  const bool ended = o->changed.wait_for(lock, std::chrono::seconds(20), [&] {
    return !o->finished.empty() || !o->authentication.empty();
  });
  if (!ended) return "error=timeout";
  // A session that has already finished counts as a failed log-in even if authentication
  // succeeded. Indexing is valid here: the wait ended and finished is empty, so authentication has
  // an entry.
  if (!o->finished.empty() || o->authentication[0] != 0) return "error=login";
  return "ready";
}

// Edits a copy, so the connection sees the changes together when the record is handed over, not
// one setter at a time.
std::string live(Session& session, const Settings& s) {
  if (!session.connection) return "error=none";
  ZSmartPtr<RFBServerSettings> inForce;
  session.connection->settings(inForce);
  ZSmartPtr<RFBServerSettings> next;
  if (inForce) inForce->copySettings(next);
  auto* record = zCast<RFBSettings>(next.get());
  if (!record) return "error=settings";
  applyKeys(record, s);
  Observer* o = session.observer.get();
  std::unique_lock<std::mutex> lock(o->mutex);
  // Read before the hand-over, so a report made during applyLiveSettings() counts too: with before
  // at 2, the wait ends once the count reaches 3.
  const int before = o->settingsChanged;
  // onSettingsChanged takes this mutex, so holding it across the hand-over would block the very
  // report awaited.
  lock.unlock();
  ignoreResult(session.connection->applyLiveSettings(record),
               "the test checks the outcome, not this call");
  lock.lock();
  // A finished session also ends the wait, so a dropped connection is answered at once instead of
  // after ten seconds; the reply is then an error even if the change was reported first.
  const bool applied = o->changed.wait_for(lock, std::chrono::seconds(10), [&] {
    return o->settingsChanged > before || !o->finished.empty();
  });
  return applied && o->finished.empty() ? "applied" : "error=not applied";
}

std::string state(Session& session) {
  if (!session.connection) return "error=none";
  ZSmartPtr<RFBFramebuffer> fb;
  session.connection->framebuffer(fb);
  std::string out;
  // Keeps "none" when there is no framebuffer. The text is held here because scale is printed
  // after visible.
  char scale[64] = "none";
  if (fb) {
    const ZIntSize size = fb->size();
    out += "fb=" + std::to_string(size.width) + "x" + std::to_string(size.height);
    std::snprintf(scale, sizeof scale, "%.6f", fb->scale());
    out += "\tformat=" + std::to_string(fb->internalFormat());
  } else {
    out += "fb=none\tformat=none";
  }
  const HVDesktopRect visible = session.renderer->visibleRect();
  out += "\tvisible=" + std::to_string(visible.width) + "x" + std::to_string(visible.height);
  out += std::string("\tscale=") + scale;
  ZSmartPtr<RFBServerSettings> inForce;
  session.connection->settings(inForce);
  // Without an RFB record the reply leaves out displayId, listCount and server10_4 altogether.
  if (auto* live = zCast<RFBSettings>(inForce.get())) {
    char id[32];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(live->activeDisplayID()));
    ZSmartPtr<ZArray> list;
    live->displayList(list);
    // A listCount of -1 means there is no display list, and 0 means an empty one.
    out += std::string("\tdisplayId=") + id +
           "\tlistCount=" + std::to_string(list ? static_cast<int64_t>(list->count()) : -1) +
           "\tserver10_4=" + std::to_string(live->isAppleServer10_4());
  }
  // Taken only after the calls into the connection, so the observer's mutex is not held during
  // them.
  std::lock_guard<std::mutex> lock(session.observer->mutex);
  std::string resized;
  for (const std::string& r : session.observer->resized) resized += (resized.empty() ? "" : ",") + r;
  out += "\tresized=" + resized + "\tchanged=" + std::to_string(session.observer->settingsChanged);
  return out;
}

std::string end(Session& session) {
  if (!session.connection) return "finished=";
  session.connection->cancel();
  ZSmartPtr<ZThread> thread;
  session.connection->sessionThread(thread);
  // After the join the session thread can add no more codes, so the list read below is complete.
  if (thread) thread->join();
  std::string out;
  {
    std::lock_guard<std::mutex> lock(session.observer->mutex);
    for (int32_t c : session.observer->finished) out += (out.empty() ? "" : ",") + std::to_string(c);
  }
  // Must follow the block above: this can destroy the observer, and its mutex must not be locked
  // then.
  session = Session{};
  return "finished=" + out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rfb_settings_tool PORT\n");
    return 2;
  }
  crosscheck::separateResults();
  const int64_t port = std::atoll(argv[1]);
  Session session;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto fields = crosscheck::splitFields(line, '\t');
    if (fields.empty()) continue;
    std::string answer;
    if (fields[0] == "start") {
      answer = start(session, port, parse(fields));
    } else if (fields[0] == "live") {
      answer = live(session, parse(fields));
    } else if (fields[0] == "scale" && fields.size() > 1) {
      // With no session the null test short-circuits to "error=scale". A "scale" line without a
      // value falls through to "error=command".
      answer = session.connection && session.connection->setServerScale(
                                         0, std::atof(fields[1].c_str())) == kZResultOK
                   ? "ok"
                   : "error=scale";
    } else if (fields[0] == "state") {
      answer = state(session);
    } else if (fields[0] == "end") {
      answer = end(session);
    } else {
      answer = "error=command";
    }
    std::fprintf(crosscheck::results(), "%s\n", answer.c_str());
    // The script waits for each answer before its next command, so none may stay in the buffer.
    std::fflush(crosscheck::results());
  }
  // Closes a session left open when input ends without "end". After an "end" the connection is
  // null and this does nothing.
  end(session);
  return 0;
}
