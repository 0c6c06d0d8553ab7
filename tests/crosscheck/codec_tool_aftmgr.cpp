// The Apple file-transfer manager mode of codec_tool: one manager driven by
// a script, with its state notifications and the client messages of every
// session captured after each step. Strings are a 16-bit length and UTF-8
// bytes; numbers are big-endian.
//
//   aftmgr   server name, then steps until the input ends, each a byte:
//              'S' send: 16-bit count, the local paths, the server folder
//              'R' retrieve: 16-bit count, the server paths, the local folder
//              'M' message: 32-bit session id, 16-bit command, 32-bit
//                  length, payload
//              'A' the go-ahead (empty send queue)
//              'P' stop request: a byte (1 this manager, 0 another), 64-bit
//                  session id
//              'C' cancel all
//            after the last step the manager is released. Out, per step
//            and once more for the release: the step's result byte (0 or
//            1), the 16-bit count of notifications delivered, each as
//            32-bit session id, 32-bit state, 16-bit key count and per key
//            its name, a type byte ('n' then 64-bit, 's' then a string),
//            then a 32-bit length and the client bytes written.
//
// After each step the tool waits until every sending thread has ended or
// sleeps waiting for the go-ahead and nothing more is being written.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "vnc/RFBAppleFileTransferManager.h"
#include "vnc/RFBNetworkDest.h"

#include "ToolBytes.h"
#include "ScriptReader.h"

ZResult aftManagerProgram(const std::string& in, std::string& out);

namespace {

using crosscheck::putBigEndian;

using Script = crosscheck::ScriptReader;

void putText(std::string& out, const std::string& text) {
  putBigEndian(out, text.size(), 2);
  out += text;
}

// The supervisor's side: every state notification, encoded as it arrives.
class Supervisor : public ZObject {
 public:
  std::string notes;
  uint32_t count = 0;
  uint64_t manager = 0;

  const char* className() const override { return "AftMgrSupervisor"; }

  void observe(ZNotification* n) {
    ZNumber* sender = zCast<ZNumber>(n->sender());
    if (!sender || sender->unsignedLongLongValue() != manager) return;
    ZDictionary* info = zCast<ZDictionary>(n->userInfo());
    if (!info) return;
    ZSmartPtr<ZMutableArray> keys;
    info->allKeys(keys);
    uint64_t sid = 0, state = 0;
    std::string body;
    uint64_t fields = 0;
    for (uint64_t i = 0; i < keys->count(); ++i) {
      ZString* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
      ZSmartPtr<ZObject> value;
      info->objectForKey(value, key);
      const std::string name = key->stdString();
      ZNumber* number = zCast<ZNumber>(value.get());
      if (name == "sessionID" && number) {
        sid = number->unsignedLongLongValue();
        continue;
      }
      if (name == "state" && number) {
        state = number->unsignedLongLongValue();
        continue;
      }
      ++fields;
      putText(body, name);
      if (number) {
        body.push_back('n');
        putBigEndian(body, static_cast<uint64_t>(number->longLongValue()), 8);
      } else if (ZString* s = zCast<ZString>(value.get())) {
        body.push_back('s');
        putText(body, s->stdString());
      } else {
        body.push_back('?');
      }
    }
    putBigEndian(notes, sid, 4);
    putBigEndian(notes, state, 4);
    putBigEndian(notes, fields, 2);
    notes += body;
    ++count;
  }
};

// Captures the client bytes; counts writes so that the settling loop sees
// activity.
class Capture : public ZOutputStream {
 public:
  const char* className() const override { return "AftMgrCapture"; }
  ZResult write(const void* bytes, uint64_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_written.append(static_cast<const char*>(bytes), length);
    return kZResultOK;
  }
  std::string take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    out.swap(m_written);
    return out;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written.size();
  }

 private:
  std::mutex m_mutex;
  std::string m_written;
};

// The other threads of this process: none running means each sending
// thread has ended or sleeps in its wait for the go-ahead. Answers whether
// all sleep, and counts the sending threads.
bool senderThreadsAsleep(int* count = nullptr) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return true;
  bool asleep = true;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (std::to_string(gettid()) == e->d_name) continue;
    // Any other thread running counts, named or not: a sending thread that
    // has just started may not carry its name yet.
    if (name == "AFTSession_TX" && count) ++*count;
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    const char state = line[close + 2];
    if (state == 'R' || state == 'D') asleep = false;
  }
  closedir(dir);
  return asleep;
}

int senderThreads() {
  int count = 0;
  senderThreadsAsleep(&count);
  return count;
}

void settle(Capture* capture, Supervisor* supervisor) {
  size_t lastBytes = SIZE_MAX;
  uint32_t lastNotes = UINT32_MAX;
  int quiet = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (quiet < 3 && std::chrono::steady_clock::now() < deadline) {
    ZMainThreadLoop::runUntil([] { return false; }, 0.01);
    const size_t bytes = capture->size();
    const uint32_t notes = supervisor->count;
    if (bytes == lastBytes && notes == lastNotes && senderThreadsAsleep())
      ++quiet;
    else
      quiet = 0;
    lastBytes = bytes;
    lastNotes = notes;
  }
}

void flushStep(std::string& out, bool failed, Capture* capture, Supervisor* supervisor) {
  out.push_back(failed ? 1 : 0);
  putBigEndian(out, supervisor->count, 2);
  out += supervisor->notes;
  supervisor->notes.clear();
  supervisor->count = 0;
  std::string written = capture->take();
  putBigEndian(out, written.size(), 4);
  out += written;
}

}  // namespace

ZResult aftManagerProgram(const std::string& in, std::string& out) {
  Script script(in);
  ZSmartPtr<ZString> serverName;
  if (!script.string(serverName)) return kZResultInvalidArguments;
  ZSmartPtr<Capture> capture = new Capture;
  ZSmartPtr<RFBNetworkDest> writer = new RFBNetworkDest(capture);
  ZSmartPtr<Supervisor> supervisor = new Supervisor;
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  ZSmartPtr<ZString> stateName, stopName;
  ZString::stringWithLiteral(stateName, "HVFTSessionStateNofication");
  ZString::stringWithLiteral(stopName, "HVFTSupervisorWantsToStopSession");
  center->addObserver(newSelector(supervisor.get(), &Supervisor::observe), stateName, nullptr);

  ZSmartPtr<RFBAppleFileTransferManager> manager;
  RFBAppleFileTransferManager::create(manager, writer, serverName);
  supervisor->manager = manager->managerId();
  ZResult result = kZResultOK;
  while (!script.done() && result.succeeded()) {
    uint64_t op = 0;
    script.number(1, op);
    bool failed = false;
    switch (op) {
      case 'S':
      case 'R': {
        ZSmartPtr<ZMutableArray> paths;
        ZSmartPtr<ZString> folder;
        if (!script.strings(paths) || !script.string(folder)) {
          result = kZResultInvalidArguments;
          break;
        }
        if (op == 'S')
          manager->sendFiles(paths, folder);
        else
          manager->retrieveFiles(paths, folder);
        break;
      }
      case 'M': {
        uint64_t sid = 0, command = 0, length = 0;
        std::string payload;
        if (!script.number(4, sid) || !script.number(2, command) || !script.number(4, length) ||
            !script.bytes(length, payload)) {
          result = kZResultInvalidArguments;
          break;
        }
        failed = manager
                     ->handleMessage(static_cast<uint32_t>(sid), static_cast<uint16_t>(command),
                                     reinterpret_cast<const uint8_t*>(payload.data()),
                                     payload.size())
                     .failed();
        break;
      }
      case 'A':
        manager->allowSending();
        break;
      case 'P': {
        uint64_t mine = 0, sid = 0;
        if (!script.number(1, mine) || !script.number(8, sid)) {
          result = kZResultInvalidArguments;
          break;
        }
        ZSmartPtr<ZMutableDictionary> info;
        ZMutableDictionary::dictionary(info);
        ZSmartPtr<ZNumber> managerNumber, sidNumber;
        ZNumber::numberWithUnsignedLongLong(managerNumber,
                                            manager->managerId() + (mine ? 0 : 16));
        ZNumber::numberWithUnsignedLongLong(sidNumber, sid);
        ZSmartPtr<ZString> key;
        ZString::stringWithLiteral(key, "managerID");
        info->setObjectForKey(managerNumber, key);
        ZString::stringWithLiteral(key, "sessionID");
        info->setObjectForKey(sidNumber, key);
        center->postNotificationName(stopName, nullptr, info);
        break;
      }
      case 'C':
        manager->cancelAll();
        break;
      default:
        result = kZResultInvalidArguments;
        break;
    }
    if (result.failed()) break;
    settle(capture, supervisor);
    flushStep(out, failed, capture, supervisor);
  }
  manager = nullptr;
  settle(capture, supervisor);
  // Every sending thread has to be gone before the folders are looked at.
  for (int i = 0; i < 1000 && senderThreads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  settle(capture, supervisor);
  flushStep(out, false, capture, supervisor);
  center->removeObserver(supervisor.get(), nullptr, nullptr);
  return result;
}
