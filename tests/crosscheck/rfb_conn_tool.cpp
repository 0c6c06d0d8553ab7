// Our VNC connection's life cycle against the scripted servers of
// rfbconn_crosscheck.py, which are written apart from our code.
//
//   rfb_conn_tool
//
// Reads one run per line on standard input: tab-separated KEY=VALUE items.
// Keys: host (default 127.0.0.1), port, options (the init arguments'
// option word), mac (hex hardware address for the record), vncPassword,
// readTimeout (seconds), alias=NAME:ADDRESS (a host alias table with one
// entry), idle (the idle auto-close time in seconds), answer (TYPE,PASSWORD: the answer to a security
// question; without it the question stays unanswered), hold=1 (the caller
// does not call continueWithInit), and steps: comma-separated actions done
// in order on this thread:
//
//   start cancel continue pause resume key clip:TEXT pointer:MASK
//   wait:EVENT   until an event whose text starts with EVENT (10 s at most)
//   log:TEXT     until a log line contains TEXT (10 s at most)
//   sleep:MS     join:MS (wait for the session thread to end)
//
// After the steps the connection is cancelled and its thread joined, and
// one line is printed (tab-separated):
//
//   events=E@MS,...  actions=A,...  state=S  cancelled=0|1  ended=MS|-1
//   waits=SECONDS,...  lists=N
//
// events in order with their milliseconds since start (auth:C progress:P
// fetched asked reconnecting reconnected finished:C bell), "|" where the
// steps first called cancel; actions the answers of start (start:R),
// resume, key, pointer, clip and the timeouts of wait/log/join; state the
// connection's state right before the final cancel; ended the milliseconds
// the thread took to end after the last step (-1: still running after
// 5 s); waits the reconnect delays the connection logged; lists the
// callbacks still registered after that cancel.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "clipboard/model/HVClipboard.h"
#include "connection/MHVClipboardOperations.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBSettings.h"
#include "vnc/MHVRemoteConnectionRFB.h"
#include "vnc/RFBConnection.h"
#include "RFBToolRecords.h"
#include "ToolBytes.h"
#include "ToolResults.h"

namespace {

using Settings = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// Records what the connection reports, as its controller would see it;
// callbacks run on the session thread.
class Observer : public ZObject {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  Clock::time_point begin = Clock::now();
  bool hold = false;
  std::vector<std::string> answer;

  void add(const std::string& event) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event + "@" + std::to_string(ms.count()));
    changed.notify_all();
  }
  void mark() {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("|");
  }
  void onFinished(HVRemoteConnection*, int32_t code) { add("finished:" + std::to_string(code)); }
  void onAuthentication(HVRemoteConnection* c, int32_t code) {
    add("auth:" + std::to_string(code));
    if (code == 0 && !hold) c->continueWithInit();
  }
  void onProgress(HVRemoteConnection*, int32_t percent) {
    add("progress:" + std::to_string(percent));
  }
  void onFetched(HVRemoteConnection* c) {
    add("fetched");
    if (!hold) c->continueWithInit();
  }
  void onReconnecting(HVRemoteConnection*, ZObject* reason) {
    add(reason ? "reconnecting:reason" : "reconnecting");
  }
  void onReconnected(HVRemoteConnection*) { add("reconnected"); }
  void onBell(HVRemoteConnection*) { add("bell"); }
  void onQuestion(HVRemoteConnection* c, ZArray*) {
    add("asked");
    if (answer.size() == 2)
      if (auto* rfb = zCast<MHVRemoteConnectionRFB>(c))
        rfb->setSecurityType(std::atoi(answer[0].c_str()), nullptr, str(answer[1]), false);
  }

  bool waitFor(const std::string& prefix, int seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
      for (const std::string& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0) return true;
      return false;
    });
  }
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
}

ZSmartPtr<RFBSettings> makeRecord(const Settings& s) {
  const std::string host = s.count("host") ? s.at("host") : "127.0.0.1";
  const std::string port = s.count("port") ? s.at("port") : "5900";
  ZSmartPtr<RFBSettings> record = crosscheck::vncRecord(host, port);
  if (!record) return record;
  if (s.count("vncPassword")) record->setVncPassword(str(s.at("vncPassword")));
  if (s.count("mac")) {
    std::string bytes;
    const std::string& h = s.at("mac");
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      bytes += static_cast<char>(hexDigit(h[i]) * 16 + hexDigit(h[i + 1]));
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, bytes.data(), bytes.size());
    record->setMacAddress(data);
  }
  return record;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

std::string runOne(const Settings& s) {
  ZSmartPtr<RFBSettings> record = makeRecord(s);
  if (!record) return "error=record";
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, record);
  args->options = static_cast<uint32_t>(
      std::strtoul(s.count("options") ? s.at("options").c_str() : "0", nullptr, 0));
  if (s.count("idle")) args->viewerAutocloseTimeout = std::atof(s.at("idle").c_str());
  if (s.count("alias")) {
    const auto parts = crosscheck::splitFields(s.at("alias"), ':');
    ZSmartPtr<ZMutableArray> addresses;
    ZMutableArray::create(addresses);
    if (parts.size() > 1) addresses->addObject(str(parts[1]));
    ZSmartPtr<ZMutableDictionary> aliases;
    ZMutableDictionary::createEmpty(aliases);
    aliases->setObjectForKey(addresses, str(parts[0]));
    args->hostAliases = aliases.get();
  }
  ZSmartPtr<HVRemoteConnection> made;
  HVRemoteConnection::create(made, args);
  ZSmartPtr<RFBConnection> connection(zCast<RFBConnection>(made.get()));
  if (!connection) return "error=connection";
  if (s.count("readTimeout")) connection->setReadTimeoutForTesting(std::atof(s.at("readTimeout").c_str()));
  ZSmartPtr<HVHeadlessRenderer> renderer = new HVHeadlessRenderer;
  connection->setDelegate(renderer);
  ZSmartPtr<Observer> observer = new Observer;
  observer->hold = s.count("hold") && s.at("hold") == "1";
  if (s.count("answer")) observer->answer = crosscheck::splitFields(s.at("answer"), ',');
  connection->errorList().add(newSelector(observer.get(), &Observer::onFinished));
  connection->authenticationList().add(newSelector(observer.get(), &Observer::onAuthentication));
  connection->framebufferProgressList().add(newSelector(observer.get(), &Observer::onProgress));
  connection->framebufferValidatedList().add(newSelector(observer.get(), &Observer::onFetched));
  connection->reconnectingList().add(newSelector(observer.get(), &Observer::onReconnecting));
  connection->reconnectFinishedList().add(newSelector(observer.get(), &Observer::onReconnected));
  connection->bellList().add(newSelector(observer.get(), &Observer::onBell));
  connection->securityTypeRequestedList().add(newSelector(observer.get(), &Observer::onQuestion));

  ZLogCapture log;
  const auto logged = [&](const std::string& text) {
    for (const std::string& line : log.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  std::vector<std::string> actions;
  bool marked = false;
  const std::vector<std::string> steps =
      crosscheck::splitFields(s.count("steps") ? s.at("steps") : "", ',');
  for (const std::string& step : steps) {
    const size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "start") {
      actions.push_back("start:" + std::to_string(static_cast<int32_t>(connection->start())));
    } else if (verb == "cancel") {
      if (!marked) observer->mark();
      marked = true;
      connection->cancel();
    } else if (verb == "continue") {
      connection->continueWithInit();
    } else if (verb == "pause") {
      connection->pause();
    } else if (verb == "resume") {
      actions.push_back("resume:" + std::to_string(static_cast<int32_t>(connection->resume())));
    } else if (verb == "key") {
      const int32_t a = connection->sendKeyEvent('a', true);
      const int32_t b = connection->sendKeyEvent('a', false);
      actions.push_back("key:" + std::to_string(a) + "/" + std::to_string(b));
    } else if (verb == "pointer") {
      const uint32_t mask = static_cast<uint32_t>(std::atoi(arg.c_str()));
      actions.push_back("pointer:" + std::to_string(static_cast<int32_t>(
                                         connection->sendPointerEvent(mask, 1, 1, true))));
    } else if (verb == "clip") {
      MHVClipboardOperations* operations = connection.get();
      ZSmartPtr<HVClipboard> clipboard;
      if (operations) operations->createClipboard(clipboard);
      if (clipboard) clipboard->setText(str(arg));
      actions.push_back("clip:" + std::to_string(static_cast<int32_t>(
                                      clipboard ? static_cast<int32_t>(operations->sendData(clipboard)) : -1)));
    } else if (verb == "wait") {
      if (!observer->waitFor(arg, 10)) actions.push_back("timeout:" + arg);
    } else if (verb == "log") {
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (!logged(arg) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!logged(arg)) actions.push_back("timeout:" + arg);
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    } else if (verb == "join") {
      ZSmartPtr<ZThread> thread;
      connection->sessionThread(thread);
      const auto until = Clock::now() + std::chrono::milliseconds(std::atoi(arg.c_str()));
      while (thread && !thread->isFinished() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (thread && !thread->isFinished()) actions.push_back("timeout:join");
    }
  }
  const int state = static_cast<int>(connection->state());
  const bool cancelled = connection->isCancelled();
  if (!marked) observer->mark();
  const auto stop = Clock::now();
  connection->cancel();
  ZSmartPtr<ZThread> thread;
  connection->sessionThread(thread);
  while (thread && !thread->isFinished() && Clock::now() < stop + std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Every cancel empties the lists: no callback can reach the caller after.
  const uint64_t listening =
      connection->errorList().count() + connection->authenticationList().count() +
      connection->framebufferProgressList().count() +
      connection->framebufferValidatedList().count() + connection->reconnectingList().count() +
      connection->reconnectFinishedList().count() + connection->bellList().count() +
      connection->securityTypeRequestedList().count();
  long long ended = -1;
  if (!thread || thread->isFinished()) {
    ended = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop).count();
    if (thread) thread->join();
  }
  std::vector<std::string> waits;
  const std::string marker = "*** WAITING ";
  for (const std::string& line : log.lines()) {
    const size_t at = line.find(marker);
    if (at != std::string::npos)
      waits.push_back(line.substr(at + marker.size(), line.find(' ', at + marker.size()) -
                                                          at - marker.size()));
  }
  std::lock_guard<std::mutex> lock(observer->mutex);
  return "events=" + joined(observer->events) + "\tactions=" + joined(actions) +
         "\tstate=" + std::to_string(state) + "\tcancelled=" + std::to_string(cancelled) +
         "\tended=" + std::to_string(ended) + "\twaits=" + joined(waits) +
         "\tlists=" + std::to_string(listening);
}

}  // namespace

int main() {
  crosscheck::separateResults();
  std::string line;
  while (std::getline(std::cin, line)) {
    Settings settings;
    for (const std::string& item : crosscheck::splitFields(line, '\t')) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) settings[item.substr(0, eq)] = item.substr(eq + 1);
    }
    std::fprintf(crosscheck::results(), "%s\n", runOne(settings).c_str());
    std::fflush(crosscheck::results());
  }
  return 0;
}
