// Our VNC client against a scripted server on 127.0.0.1 for
// rfbshake_crosscheck.py, whose server is written apart from our code.
//
//   rfb_handshake_tool PORT
//
// Reads one session per line on standard input: tab-separated KEY=VALUE
// settings (below). For each it connects a new connection to the port,
// runs it until it finishes, reports a failed log-in, or asks a question
// it has no answer for, then prints one line:
//
//   asked=T,T auth=C,C finished=C,C state=S fb=WxH format=F
//   serverType=TEXT securityType=T name=HEX hostOS=TEXT reason=HEX
//   encodings=E,E dnd=0|1 fileTransfer=0|1 displayType=0|1 server10_4=0|1
//
// (tab-separated; fb and format as the framebuffer was when the log-in
// succeeded, name the server name the client logged, reason the failure
// text the server gave, the rest as the record in force holds them).
//
// Keys: options (the init arguments' option word), cred.user and
// cred.password (a shared credential when either is given), answer
// (TYPE,USER,PASSWORD: the answer to a security question; none cancels),
// securityType, vncPassword, apple.username, apple.password,
// ultra.username, ultra.password, plain.username, plain.password,
// needStoreAuth, serverType, apple.qualityLevel, generic.preferredBpp,
// generic.preferredEncodings (NAME:0|1,...), wantsCursorBitmap,
// wantsCursorPosition, apple.encryptionMode, clipboard.isAutoSyncEnabled,
// apple.keyboardModeSendClipboard.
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
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/HVCommonCredential.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBSettings.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/MHVRemoteConnectionRFB.h"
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

// Null for a key that is not given.
ZSmartPtr<ZString> optional(const Settings& s, const char* key) {
  auto found = s.find(key);
  return found == s.end() ? ZSmartPtr<ZString>() : str(found->second);
}

bool flag(const Settings& s, const char* key) {
  auto found = s.find(key);
  return found != s.end() && found->second == "1";
}

std::string joined(const std::vector<int32_t>& codes) {
  std::string out;
  for (int32_t c : codes) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

std::string hex(const std::string& bytes) { return crosscheck::hexText(bytes); }

// Records what the connection reports; callbacks run on the session thread
// under the connection's mutex.
class Observer : public ZObject {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> finished, authentication, asked;
  bool questionUnanswered = false;
  // A certificate the check refused was put to the user.
  bool certificateAsked = false;
  std::string framebuffer = "none", format = "none";
  std::vector<std::string> answer;  // type, user, password; empty: none

  void onFinished(HVRemoteConnection*, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(code);
    changed.notify_all();
  }
  void onAuthentication(HVRemoteConnection* c, int32_t code) {
    if (code == 0) {
      ZSmartPtr<RFBFramebuffer> fb;
      if (auto* rfb = zCast<RFBConnection>(c)) rfb->framebuffer(fb);
      std::lock_guard<std::mutex> lock(mutex);
      if (fb) {
        const ZIntSize size = fb->size();
        framebuffer = std::to_string(size.width) + "x" + std::to_string(size.height);
        format = std::to_string(fb->internalFormat());
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      authentication.push_back(code);
      changed.notify_all();
    }
    // The controller lets the session go on once it has seen the result.
    if (code == 0) c->continueWithInit();
  }
  void onSecurityQuestion(HVRemoteConnection* c, ZArray* types) {
    std::vector<int32_t> offered;
    for (uint64_t i = 0; types && i < types->count(); ++i)
      if (auto* n = zCast<ZNumber>(types->objectAtIndexUnretained(i)))
        offered.push_back(n->intValue());
    std::lock_guard<std::mutex> lock(mutex);
    asked = offered;
    if (answer.size() == 3) {
      if (auto* rfb = zCast<MHVRemoteConnectionRFB>(c))
        rfb->setSecurityType(std::atoi(answer[0].c_str()), str(answer[1]), str(answer[2]), false);
    } else {
      questionUnanswered = true;
    }
    changed.notify_all();
  }
  void onCertificateQuestion(HVRemoteConnection*, ZString*, ZObject*, bool) {
    std::lock_guard<std::mutex> lock(mutex);
    certificateAsked = true;
    changed.notify_all();
  }
};

ZSmartPtr<RFBSettings> makeRecord(int64_t port, const Settings& s) {
  ZSmartPtr<RFBSettings> record = crosscheck::vncRecord("127.0.0.1", std::to_string(port));
  if (!record) return record;
  if (s.count("securityType")) record->setSecurityType(std::atoi(s.at("securityType").c_str()));
  if (s.count("vncPassword")) record->setVncPassword(str(s.at("vncPassword")));
  if (s.count("apple.username") || s.count("apple.password"))
    record->setAppleCredentials(optional(s, "apple.username"), optional(s, "apple.password"));
  if (s.count("ultra.username") || s.count("ultra.password"))
    record->setUltraCredentials(optional(s, "ultra.username"), optional(s, "ultra.password"));
  if (s.count("plain.username") || s.count("plain.password"))
    record->setPlainCredentials(optional(s, "plain.username"), optional(s, "plain.password"));
  if (s.count("needStoreAuth")) record->setNeedStoreAuth(flag(s, "needStoreAuth"));
  if (s.count("serverType")) record->setServerType(str(s.at("serverType")));
  if (s.count("apple.qualityLevel")) record->setAppleQualityLevel(str(s.at("apple.qualityLevel")));
  if (s.count("generic.preferredBpp"))
    record->setPreferredBpp(std::atoi(s.at("generic.preferredBpp").c_str()));
  if (s.count("generic.preferredEncodings"))
    record->setPreferredEncodings(crosscheck::encodingList(s.at("generic.preferredEncodings")));
  if (s.count("wantsCursorBitmap")) record->setWantsCursorBitmap(flag(s, "wantsCursorBitmap"));
  if (s.count("wantsCursorPosition"))
    record->setWantsCursorPosition(flag(s, "wantsCursorPosition"));
  if (s.count("apple.encryptionMode"))
    record->setAppleEncryptionMode(str(s.at("apple.encryptionMode")));
  if (s.count("clipboard.isAutoSyncEnabled"))
    record->setClipboardAutoSyncEnabled(flag(s, "clipboard.isAutoSyncEnabled"));
  if (s.count("apple.keyboardModeSendClipboard"))
    record->setAppleKeyboardModeSendClipboard(flag(s, "apple.keyboardModeSendClipboard"));
  return record;
}

std::string runSession(int64_t port, const Settings& s) {
  ZSmartPtr<RFBSettings> record = makeRecord(port, s);
  if (!record) return "error=record";
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, record);
  args->options = static_cast<uint32_t>(std::strtoul(
      s.count("options") ? s.at("options").c_str() : "0", nullptr, 0));
  if (s.count("cred.user") || s.count("cred.password")) {
    ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(nullptr);
    if (s.count("cred.user"))
      ignoreResult(credential->setObjectForKey(str(s.at("cred.user")), "username"),
                   "the cross-check compares what this produces");
    if (s.count("cred.password"))
      ignoreResult(credential->setObjectForKey(str(s.at("cred.password")), "password"),
                   "the cross-check compares what this produces");
    args->reserved1 = credential.get();
  }
  ZSmartPtr<HVRemoteConnection> made;
  HVRemoteConnection::create(made, args);
  ZSmartPtr<RFBConnection> connection(zCast<RFBConnection>(made.get()));
  if (!connection) return "error=connection";
  ZSmartPtr<HVHeadlessRenderer> renderer = new HVHeadlessRenderer;
  connection->setDelegate(renderer);
  ZSmartPtr<Observer> observer = new Observer;
  if (s.count("answer")) observer->answer = crosscheck::splitFields(s.at("answer"), ',');
  connection->errorList().add(newSelector(observer.get(), &Observer::onFinished));
  connection->authenticationList().add(newSelector(observer.get(), &Observer::onAuthentication));
  connection->securityTypeRequestedList().add(
      newSelector(observer.get(), &Observer::onSecurityQuestion));
  connection->certificateRequestedList().add(
      newSelector(observer.get(), &Observer::onCertificateQuestion));

  ZLogCapture log;
  std::string outcome;
  if (connection->start() != kZResultOK) outcome = "\terror=start";
  {
    std::unique_lock<std::mutex> lock(observer->mutex);
    const bool ended = observer->changed.wait_for(lock, std::chrono::seconds(20), [&] {
      if (!observer->finished.empty() || observer->questionUnanswered ||
          observer->certificateAsked)
        return true;
      for (int32_t code : observer->authentication)
        if (code != 0) return true;
      return false;
    });
    if (!ended) outcome += "\ttimeout=1";
  }
  connection->cancel();
  ZSmartPtr<ZThread> thread;
  connection->sessionThread(thread);
  if (thread) thread->join();

  std::string name;
  const std::string prefix = "(INIT) server name \"";
  for (const std::string& line : log.lines())
    if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size())
      name = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  // The connection works on its own copy of the record.
  ZSmartPtr<RFBServerSettings> inForce;
  connection->settings(inForce);
  auto* live = zCast<RFBSettings>(inForce.get());
  if (!live) live = record.get();
  ZSmartPtr<ZString> serverType;
  live->serverType(serverType);
  ZSmartPtr<ZString> hostOS, failure;
  live->hostOS(hostOS);
  connection->authenticationFailureText(failure);
  ZSmartPtr<ZArray> encodings;
  live->supportedEncodings(encodings);
  std::vector<int32_t> supported;
  for (uint64_t i = 0; encodings && i < encodings->count(); ++i)
    if (auto* n = zCast<ZNumber>(encodings->objectAtIndexUnretained(i)))
      supported.push_back(n->intValue());
  const std::string recorded =
      "\thostOS=" + (hostOS ? hostOS->stdString() : std::string("none")) +
      "\treason=" + (failure ? hex(failure->stdString()) : std::string("none")) +
      "\tencodings=" + joined(supported) +
      "\tdnd=" + std::to_string(live->isDraggingAvailable()) +
      "\tfileTransfer=" + std::to_string(live->isFileTransferAvailable()) +
      "\tdisplayType=" + std::to_string(live->isAppleDisplayTypeSupported()) +
      "\tserver10_4=" + std::to_string(live->isAppleServer10_4());
  std::lock_guard<std::mutex> lock(observer->mutex);
  return "asked=" + joined(observer->asked) +
         (observer->certificateAsked ? "\tcertificate=1" : "") + "\tauth=" + joined(observer->authentication) +
         "\tfinished=" + joined(observer->finished) +
         "\tstate=" + std::to_string(static_cast<int>(connection->state())) +
         "\tfb=" + observer->framebuffer + "\tformat=" + observer->format +
         "\tserverType=" + (serverType ? serverType->stdString() : std::string("none")) +
         "\tsecurityType=" + std::to_string(live->securityType()) + "\tname=" + hex(name) +
         recorded + outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rfb_handshake_tool PORT\n");
    return 2;
  }
  crosscheck::separateResults();
  const int64_t port = std::atoll(argv[1]);
  std::string line;
  while (std::getline(std::cin, line)) {
    Settings settings;
    for (const std::string& item : crosscheck::splitFields(line, '\t')) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) settings[item.substr(0, eq)] = item.substr(eq + 1);
    }
    std::fprintf(crosscheck::results(), "%s\n", runSession(port, settings).c_str());
    std::fflush(crosscheck::results());
  }
  return 0;
}
