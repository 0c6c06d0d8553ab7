// Our VNC client's clipboard, screen lock and Apple drag and drop against
// a scripted server on 127.0.0.1 for rfbclip_crosscheck.py, whose server is
// written apart from our code.
//
//   rfb_clipboard_tool PORT KEY=VALUE...
//
// Settings: options (the init arguments' option word), serverType,
// clipboard.isAutoSyncEnabled, apple.keyboardModeSendClipboard,
// apple.autoUpdateFramebuffer, lockAtStart
// (setScreenLocked(true) right after start, with lockMessage as hex).
//
// Connects once, then runs the commands of standard input, one a line,
// tab-separated, and answers each with one line "ok ..." (below). Events of
// the connection are printed as they come, as lines beginning "event ":
//
//   event received STATUS CLIP | event promises CLIP | event requested CLIP
//   event receiving | event sent RESULT | event lock 0|1 | event drag CLIP
//   event finished CODE
//
// CLIP is "null" or the clipboard's types as TYPE=HEX (or TYPE=* for a
// promise) joined by ",", then ";" and the clipboard's text as hex (or *);
// contents above 4096 bytes go as #LENGTH:FNV-1a-64.
//
// Commands: send SPEC | promise SPEC | request SPEC|none (ok RESULT);
// lock 0|1 HEX (ok RESULT); lockstate (ok SUPPORTED KNOWN LOCKED); drag |
// drop SPEC | dropnone (ok RESULT SESSIONID); mode (ok AVAILABLE PROMISES
// REQUEST SEND SERVERTYPE); sync (ok). SPEC is TYPE=HEX or TYPE=* items
// joined by ","; the type "text" stores its UTF-8 bytes with setText;
// "empty" is an empty clipboard.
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

#include "clipboard/model/HVClipboard.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBSettings.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/RFBConnection.h"
#include "ToolResults.h"

#include "RFBToolRecords.h"
#include "ToolBytes.h"

namespace {

using Settings = std::map<std::string, std::string>;

std::mutex printMutex;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(printMutex);
  std::fprintf(crosscheck::results(), "%s\n", line.c_str());
  std::fflush(crosscheck::results());
}

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

std::string hex(const uint8_t* bytes, uint64_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint64_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string unhex(const std::string& text) { return crosscheck::bytesFromHex(text); }

// Large contents as their length and FNV-1a digest: hex of megabytes
// would cost more than the check.
std::string contents(const uint8_t* bytes, uint64_t n) {
  if (n <= 4096) return hex(bytes, n);
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint64_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  char out[48];
  std::snprintf(out, sizeof out, "#%llu:%016llx", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(h));
  return out;
}

std::string describe(HVClipboard* clipboard) {
  if (!clipboard) return "null";
  std::string out;
  ZMutableArray* types = clipboard->types();
  for (uint64_t i = 0; types && i < types->count(); ++i) {
    auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
    if (!type) continue;
    ZSmartPtr<ZData> data;
    clipboard->dataForType(data, type);
    out += (out.empty() ? "" : ",") + type->stdString() + "=" +
           (data ? contents(data->bytes(), data->length()) : std::string("*"));
  }
  ZSmartPtr<ZString> text;
  clipboard->text(text);
  // Whole, zero characters included.
  ZSmartPtr<ZData> utf8;
  if (text) text->dataUsingEncoding(utf8, kZStringEncodingUTF8);
  out += ";" + (utf8 ? contents(utf8->bytes(), utf8->length()) : std::string(text ? "" : "*"));
  return out;
}

void fill(HVClipboard* clipboard, const std::string& spec) {
  if (spec == "empty") return;
  for (const std::string& item : crosscheck::splitFields(spec, ',')) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string type = item.substr(0, eq), value = item.substr(eq + 1);
    if (type == "text") {
      // Zero characters included.
      ZSmartPtr<ZString> text;
      const std::string bytes = unhex(value);
      if (value != "*")
        ZString::stringWithBytes(text, bytes.data(), bytes.size(), kZStringEncodingUTF8);
      clipboard->setText(text);
      continue;
    }
    ZSmartPtr<ZData> data;
    if (value != "*") {
      const std::string bytes = unhex(value);
      ZData::dataWithBytes(data, bytes.data(), bytes.size());
    }
    ZSmartPtr<ZMutableDictionary> content;
    clipboard->setDataForType(content, str(type), data);
  }
}

class Observer : public ZObject {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> authentication;
  bool finished = false;

  void onFinished(HVRemoteConnection*, int32_t code) {
    say("event finished " + std::to_string(code));
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    changed.notify_all();
  }
  void onAuthentication(HVRemoteConnection* c, int32_t code) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      authentication.push_back(code);
      changed.notify_all();
    }
    if (code == 0) c->continueWithInit();
  }
  void onReceived(MHVClipboardOperations*, HVClipboard* clip, int32_t status) {
    say("event received " + std::to_string(status) + " " + describe(clip));
  }
  void onPromises(MHVClipboardOperations*, HVClipboard* clip) {
    say("event promises " + describe(clip));
  }
  void onRequested(MHVClipboardOperations*, HVClipboard* clip) {
    say("event requested " + describe(clip));
  }
  void onReceiving(MHVClipboardOperations*) { say("event receiving"); }
  void onSent(MHVClipboardOperations*, int32_t result) {
    say("event sent " + std::to_string(result));
  }
  void onLock(HVRemoteConnection*, bool locked) { say(std::string("event lock ") + (locked ? "1" : "0")); }
  void onDrag(HVRemoteConnection*, HVAppleDrag* drag) {
    say("event drag " + describe(drag ? drag->clipboard() : nullptr));
  }
};

ZSmartPtr<RFBSettings> makeRecord(const std::string& port, const Settings& s) {
  ZSmartPtr<RFBSettings> record = crosscheck::vncRecord("127.0.0.1", port);
  if (!record) return record;
  if (s.count("serverType")) record->setServerType(str(s.at("serverType")));
  if (s.count("clipboard.isAutoSyncEnabled"))
    record->setClipboardAutoSyncEnabled(s.at("clipboard.isAutoSyncEnabled") == "1");
  if (s.count("apple.keyboardModeSendClipboard"))
    record->setAppleKeyboardModeSendClipboard(s.at("apple.keyboardModeSendClipboard") == "1");
  if (s.count("apple.autoUpdateFramebuffer"))
    record->setAppleAutoUpdateFramebuffer(s.at("apple.autoUpdateFramebuffer") == "1");
  return record;
}

std::string flagText(bool b) { return b ? "1" : "0"; }

void runCommands(RFBConnection* connection) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto f = crosscheck::splitFields(line, '\t');
    if (f.empty()) continue;
    const std::string& op = f[0];
    const std::string arg = f.size() > 1 ? f[1] : std::string();
    if (op == "send" || op == "promise") {
      ZSmartPtr<HVClipboard> clipboard;
      connection->createClipboard(clipboard);
      // With the clipboard not allowed the controller still holds its own.
      if (!clipboard) HVClipboard::create(clipboard);
      fill(clipboard, arg);
      const ZResult r =
          op == "send" ? connection->sendData(clipboard) : connection->sendPromises(clipboard);
      say("ok " + std::to_string(static_cast<int32_t>(r)));
    } else if (op == "request") {
      ZSmartPtr<HVClipboard> clipboard;
      if (arg != "none") {
        HVClipboard::create(clipboard);
        fill(clipboard, arg);
      }
      say("ok " + std::to_string(static_cast<int32_t>(connection->requestData(clipboard))));
    } else if (op == "lock") {
      const std::string text = f.size() > 2 ? unhex(f[2]) : std::string();
      const ZResult r = connection->setScreenLocked(arg == "1", f.size() > 2 ? str(text).get() : nullptr);
      say("ok " + std::to_string(static_cast<int32_t>(r)));
    } else if (op == "lockstate") {
      say("ok " + flagText(connection->supportsScreenLock()) + " " +
          flagText(connection->isLockStateKnown()) + " " + flagText(connection->isScreenLocked()));
    } else if (op == "drag" || op == "drop" || op == "dropnone") {
      ZResult r = kZResultOK;
      if (op == "drag") {
        r = connection->startDrag();
      } else if (op == "drop") {
        ZSmartPtr<HVAppleDrag> drag;
        connection->appleDrag(drag);
        drag->clipboard()->clear();
        fill(drag->clipboard(), arg);
        r = connection->startDrop();
      } else {
        r = connection->sendDropWithoutData();
      }
      ZSmartPtr<HVAppleDrag> drag;
      connection->appleDrag(drag);
      say("ok " + std::to_string(static_cast<int32_t>(r)) + " " +
          std::to_string(drag ? drag->sessionId() : 0));
    } else if (op == "mode") {
      ZSmartPtr<RFBServerSettings> inForce;
      connection->settings(inForce);
      auto* live = zCast<RFBSettings>(inForce.get());
      if (!live) {
        say("ok none");
        continue;
      }
      ZSmartPtr<ZString> serverType;
      live->serverType(serverType);
      say("ok " + flagText(live->isClipboardAutoSyncAvailable()) + " " +
          flagText(live->clipboardCanSendPromises()) + " " +
          flagText(live->clipboardCanUserRequest()) + " " + flagText(live->clipboardCanUserSend()) +
          " " + (serverType ? serverType->stdString() : std::string("none")));
    } else {
      say("ok");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rfb_clipboard_tool PORT KEY=VALUE...\n");
    return 2;
  }
  crosscheck::separateResults();
  Settings s;
  for (int i = 2; i < argc; ++i) {
    const std::string item = argv[i];
    const size_t eq = item.find('=');
    if (eq != std::string::npos) s[item.substr(0, eq)] = item.substr(eq + 1);
  }
  ZSmartPtr<RFBSettings> record = makeRecord(argv[1], s);
  if (!record) return 1;
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, record);
  args->options = static_cast<uint32_t>(
      std::strtoul(s.count("options") ? s.at("options").c_str() : "0", nullptr, 0));
  ZSmartPtr<HVRemoteConnection> made;
  HVRemoteConnection::create(made, args);
  ZSmartPtr<RFBConnection> connection(zCast<RFBConnection>(made.get()));
  if (!connection) return 1;
  ZSmartPtr<HVHeadlessRenderer> renderer = new HVHeadlessRenderer;
  connection->setDelegate(renderer);
  ZSmartPtr<Observer> o = new Observer;
  connection->errorList().add(newSelector(o.get(), &Observer::onFinished));
  connection->authenticationList().add(newSelector(o.get(), &Observer::onAuthentication));
  connection->dataReceivedList().add(newSelector(o.get(), &Observer::onReceived));
  connection->promisesReceivedList().add(newSelector(o.get(), &Observer::onPromises));
  connection->dataRequestedList().add(newSelector(o.get(), &Observer::onRequested));
  connection->dataReceivingList().add(newSelector(o.get(), &Observer::onReceiving));
  connection->dataSentList().add(newSelector(o.get(), &Observer::onSent));
  connection->lockStateChangedList().add(newSelector(o.get(), &Observer::onLock));
  connection->dragReplyReceivedList().add(newSelector(o.get(), &Observer::onDrag));

  if (connection->start() != kZResultOK) say("event finished start");
  if (s.count("lockAtStart")) {
    const std::string text = unhex(s.count("lockMessage") ? s.at("lockMessage") : "");
    ignoreResult(connection->setScreenLocked(s.at("lockAtStart") == "1", str(text)),
                 "the cross-check compares what this produces");
  }
  runCommands(connection);
  connection->cancel();
  ZSmartPtr<ZThread> thread;
  connection->sessionThread(thread);
  if (thread) thread->join();
  return 0;
}
