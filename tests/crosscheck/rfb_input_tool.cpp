// Our VNC connection's input operations against a scripted server on
// 127.0.0.1 for rfbinput_crosscheck.py, whose server and model are written
// apart from our code.
//
//   rfb_input_tool PORT
//
// Standard input holds sessions. A session starts with a line
// "session<TAB>KEY=VALUE..." (settings: serverType, securityType,
// apple.username, apple.password, vnc.keyboardMode, hostOS,
// serverKeyboardLayout, apple.keyboardModeSendClipboard). The tool connects,
// prints "ready" once the log-in succeeded (or "failed CODE"), then runs
// one operation per line and prints its result code, until "end", which
// closes the session and prints "closed". Operations (texts in hex UTF-8,
// "-" for none; floats as decimal text):
//
//   key K D | keyt K D TYPE CODE | x K TEXT D SUPPRESS | str TEXT LAYOUT
//   caps D ACTIVE WILLSENDUP | ptr MASK X Y | scroll X Y FLAGS DY
//   mod NAME D | release | visible X Y W H | supports
//   gstart S X Y | gend S X Y | glookup X Y | gsmart X Y | gmag X Y Z
//   grot X Y R | gswipe V0 V1 V2 V3 X F0..F5 Y | gk8 F0..F3 V0 V1 X Y
//   gk11 A B C V0..V11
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
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBSettings.h"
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

// Null for "-".
ZSmartPtr<ZString> hexText(const std::string& field) {
  if (field == "-") return ZSmartPtr<ZString>();
  std::string bytes;
  for (size_t i = 0; i + 1 < field.size(); i += 2)
    bytes += static_cast<char>(std::strtoul(field.substr(i, 2).c_str(), nullptr, 16));
  return str(bytes);
}

class Observer : public ZObject {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> finished, authentication;

  void onFinished(HVRemoteConnection*, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(code);
    changed.notify_all();
  }
  void onAuthentication(HVRemoteConnection* c, int32_t code) {
    if (code == 0) c->continueWithInit();
    std::lock_guard<std::mutex> lock(mutex);
    authentication.push_back(code);
    changed.notify_all();
  }
};

ZSmartPtr<RFBSettings> makeRecord(int64_t port, const Settings& s) {
  ZSmartPtr<RFBSettings> record = crosscheck::vncRecord("127.0.0.1", std::to_string(port));
  if (!record) return record;
  auto text = [&](const char* key) { return str(s.at(key)); };
  if (s.count("securityType")) record->setSecurityType(std::atoi(s.at("securityType").c_str()));
  if (s.count("apple.username"))
    record->setAppleCredentials(text("apple.username"), text("apple.password"));
  if (s.count("serverType")) record->setServerType(text("serverType"));
  if (s.count("vnc.keyboardMode")) record->setVncKeyboardMode(text("vnc.keyboardMode"));
  if (s.count("hostOS")) record->setHostOS(text("hostOS"));
  if (s.count("serverKeyboardLayout"))
    record->setServerKeyboardLayout(text("serverKeyboardLayout"));
  if (s.count("apple.keyboardModeSendClipboard"))
    record->setAppleKeyboardModeSendClipboard(s.at("apple.keyboardModeSendClipboard") == "1");
  return record;
}

int32_t runOperation(RFBConnection* c, HVHeadlessRenderer* renderer,
                     const std::vector<std::string>& f) {
  auto i = [&](size_t n) { return std::strtoll(f.at(n).c_str(), nullptr, 0); };
  auto d = [&](size_t n) { return std::strtod(f.at(n).c_str(), nullptr); };
  auto u16 = [&](size_t n) { return static_cast<uint16_t>(i(n)); };
  const std::string& op = f.at(0);
  ZResult r = kZResultOK;
  if (op == "key") {
    r = c->sendKeyEvent(static_cast<uint32_t>(i(1)), i(2) != 0);
  } else if (op == "keyt") {
    r = c->sendKeyEventWithType(static_cast<uint32_t>(i(1)), i(2) != 0, u16(3), u16(4));
  } else if (op == "x") {
    r = c->sendXKeysym(HVKeyEvent{u16(1), hexText(f.at(2)), i(3) != 0, i(4) != 0});
  } else if (op == "str") {
    r = c->sendString(hexText(f.at(1)), f.at(2) == "-" ? nullptr : str(f.at(2)).get(), false);
  } else if (op == "caps") {
    r = c->changeCapsLockState(i(1) != 0, i(2) != 0, i(3) != 0);
  } else if (op == "ptr") {
    r = c->sendPointerEvent(static_cast<uint32_t>(i(1)), i(2), i(3), true);
  } else if (op == "scroll") {
    r = c->sendScroll(i(1), i(2), static_cast<uint32_t>(i(3)), 0.0f,
                      static_cast<float>(d(4)));
  } else if (op == "mod") {
    r = c->changeKeyModifierState(str(f.at(1)), i(2) != 0);
  } else if (op == "release") {
    c->releaseAllModifiers();
  } else if (op == "visible") {
    HVDesktopRect rect;
    rect.x = i(1);
    rect.y = i(2);
    rect.width = i(3);
    rect.height = i(4);
    renderer->setVisibleRect(rect);
  } else if (op == "supports") {
    return c->supportsGestures() ? 1 : 0;
  } else if (op == "gstart") {
    r = c->sendGestureStart(static_cast<int32_t>(i(1)), u16(2), u16(3));
  } else if (op == "gend") {
    r = c->sendGestureEnd(static_cast<int32_t>(i(1)), u16(2), u16(3));
  } else if (op == "glookup") {
    r = c->sendGestureLookup(u16(1), u16(2));
  } else if (op == "gsmart") {
    r = c->sendGestureSmartMagnify(u16(1), u16(2));
  } else if (op == "gmag") {
    r = c->sendGestureMagnify(u16(1), u16(2), d(3));
  } else if (op == "grot") {
    r = c->sendGestureRotation(u16(1), u16(2), d(3));
  } else if (op == "gswipe") {
    const int32_t values[4] = {static_cast<int32_t>(i(1)), static_cast<int32_t>(i(2)),
                               static_cast<int32_t>(i(3)), static_cast<int32_t>(i(4))};
    float floats[6];
    for (size_t n = 0; n < 6; ++n) floats[n] = static_cast<float>(d(6 + n));
    r = c->sendGesturePageSwipe(values, u16(5), floats, static_cast<int32_t>(i(12)));
  } else if (op == "gk8") {
    float floats[4];
    for (size_t n = 0; n < 4; ++n) floats[n] = static_cast<float>(d(1 + n));
    const int32_t values[2] = {static_cast<int32_t>(i(5)), static_cast<int32_t>(i(6))};
    r = c->sendGestureKind8(floats, values, u16(7), u16(8));
  } else if (op == "gk11") {
    int32_t values[12];
    for (size_t n = 0; n < 12; ++n) values[n] = static_cast<int32_t>(i(4 + n));
    r = c->sendGestureKind11(static_cast<int32_t>(i(1)), static_cast<int32_t>(i(2)), u16(3),
                             values);
  } else {
    return -99999;
  }
  return static_cast<int32_t>(r);
}

void runSession(int64_t port, const Settings& s) {
  ZSmartPtr<RFBSettings> record = makeRecord(port, s);
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, record);
  ZSmartPtr<HVRemoteConnection> made;
  HVRemoteConnection::create(made, args);
  ZSmartPtr<RFBConnection> connection(zCast<RFBConnection>(made.get()));
  ZSmartPtr<HVHeadlessRenderer> renderer = new HVHeadlessRenderer;
  connection->setDelegate(renderer);
  ZSmartPtr<Observer> observer = new Observer;
  connection->errorList().add(newSelector(observer.get(), &Observer::onFinished));
  connection->authenticationList().add(newSelector(observer.get(), &Observer::onAuthentication));
  ignoreResult(connection->start(), "the test checks the outcome, not this call");
  std::string state = "ready";
  {
    std::unique_lock<std::mutex> lock(observer->mutex);
    observer->changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return !observer->finished.empty() || !observer->authentication.empty();
    });
    if (!observer->finished.empty())
      state = "failed " + std::to_string(observer->finished.front());
    else if (observer->authentication.empty())
      state = "failed timeout";
    else if (observer->authentication.front() != 0)
      state = "failed " + std::to_string(observer->authentication.front());
  }
  std::fprintf(crosscheck::results(), "%s\n", state.c_str());
  std::fflush(crosscheck::results());
  std::string line;
  while (std::getline(std::cin, line) && line != "end") {
    const auto fields = crosscheck::splitFields(line, ' ');
    const int32_t code = fields.empty() ? -99999 : runOperation(connection, renderer, fields);
    std::fprintf(crosscheck::results(), "%d\n", code);
    std::fflush(crosscheck::results());
  }
  connection->cancel();
  ZSmartPtr<ZThread> thread;
  connection->sessionThread(thread);
  if (thread) thread->join();
  std::fprintf(crosscheck::results(), "closed\n");
  std::fflush(crosscheck::results());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rfb_input_tool PORT\n");
    return 2;
  }
  crosscheck::separateResults();
  const int64_t port = std::atoll(argv[1]);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto fields = crosscheck::splitFields(line, '\t');
    if (fields.empty() || fields[0] != "session") continue;
    Settings settings;
    for (size_t n = 1; n < fields.size(); ++n) {
      const size_t eq = fields[n].find('=');
      if (eq != std::string::npos) settings[fields[n].substr(0, eq)] = fields[n].substr(eq + 1);
    }
    runSession(port, settings);
  }
  return 0;
}
