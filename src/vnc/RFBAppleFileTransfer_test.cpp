/*
 * Runs the file-transfer manager and its sessions against an in-memory connection and a scratch
 * folder. A test starts a transfer with sendFiles or retrieveFiles, plays the server by handing
 * messages straight to handleMessage, then checks three things: the messages captured on the wire,
 * the state notifications collected by an observer, and the files on disk. Sending sessions write
 * from threads of their own while notifications arrive through the main-thread loop, so tests poll
 * for the former and run the loop for the latter. Builder functions lay out server messages byte
 * by byte so that single fields can be falsified.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileTestSupport.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/TestJanitor.h"
#include "vnc/RFBAppleFileTransferManager.h"
#include "vnc/RFBAppleFileTransferSession.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBNetworkDest.h"

namespace {

// The command is taken from wire bytes 8 and 9, the session id from bytes 10 to 13, and the
// payload is everything after the first 14 bytes. Payload offsets in the tests are therefore 14
// less than on the wire: payload[90] is wire byte 104.
struct Message {
  uint16_t command;
  uint32_t sessionId;
  std::vector<uint8_t> payload;
};

// The client's side of the wire: every FileCopy message the sessions write,
// parsed as they arrive; `forward` may pass them on as a server would.
class CaptureStream : public ZOutputStream {
 public:
  // Called from inside write(), on the writing thread and with this stream's lock held, so it must
  // not call messages() or commands() of the same stream: the mutex is not recursive and would
  // deadlock. Writing to another side's stream is fine. Set it before a transfer starts, since it
  // is read there without further care.
  std::function<void(const Message&)> forward;

  ZResult write(const void* bytes, uint64_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* p = static_cast<const uint8_t*>(bytes);
    // A write need not match a message: bytes collect here until a whole message is present, so
    // one write may yield no message, one or several.
    m_pending.insert(m_pending.end(), p, p + length);
    while (m_pending.size() >= 14) {
      // The length field counts from byte 6, not from the start. A message with an empty payload
      // states 8 and takes 14 bytes in all; the loop's minimum of 14 is what makes the command and
      // the id readable before the length is known to be met.
      uint32_t total = rfbGet32(&m_pending[2]);
      if (m_pending.size() < 6 + total) break;
      Message m{rfbGet16(&m_pending[8]), rfbGet32(&m_pending[10]),
                std::vector<uint8_t>(m_pending.begin() + 14, m_pending.begin() + 6 + total)};
      m_pending.erase(m_pending.begin(), m_pending.begin() + 6 + total);
      if (forward) forward(m);
      // File data is not kept: a large transfer would otherwise stay in memory.
      if (m.command == kRFBAFTFileData) m.payload.resize(std::min<size_t>(m.payload.size(), 4));
      // Recorded only after `forward` has returned, so a test that sees a message here knows that
      // it was already passed on.
      m_messages.push_back(std::move(m));
    }
    return kZResultOK;
  }
  std::vector<Message> messages() {
    // The copy lets a test walk the list while a sending thread goes on appending to it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  std::vector<uint16_t> commands() {
    std::vector<uint16_t> out;
    // Takes the lock through messages() only; locking here as well would deadlock. Each call is a
    // new snapshot, so two calls in one expression may see different lists.
    for (const Message& m : messages()) out.push_back(m.command);
    return out;
  }

 private:
  std::mutex m_mutex;
  std::vector<uint8_t> m_pending;
  std::vector<Message> m_messages;
};

// What the file-transfer supervisor sees.
class StateObserver : public ZObject {
 public:
  // One notification, flattened: every entry of its user info is kept as text under its key,
  // numbers in decimal. That is why tests compare with "0" or "1000" and not with numbers.
  struct Event {
    uint64_t manager;
    uint64_t sessionId;
    int32_t state;
    std::map<std::string, std::string> keys;
  };
  std::vector<Event> events;
  // The manager whose notifications count; the others' are dropped.
  uint64_t manager = 0;

  void observe(ZNotification* n) {
    Event e{};
    // The sender is expected to be a number holding the manager's id, not the manager itself; any
    // other sender leaves the id at 0.
    if (ZNumber* sender = zCast<ZNumber>(n->sender())) e.manager = sender->unsignedLongLongValue();
    // Two sides can live in one test, and both observers hear the same notification name. Without
    // this filter, session 0 of one manager would be taken for session 0 of the other.
    if (e.manager != manager) return;
    ZDictionary* info = zCast<ZDictionary>(n->userInfo());
    ZSmartPtr<ZMutableArray> keys;
    info->allKeys(keys);
    for (uint64_t i = 0; i < keys->count(); ++i) {
      ZString* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
      ZSmartPtr<ZObject> value;
      info->objectForKey(value, key);
      std::string text;
      if (ZNumber* number = zCast<ZNumber>(value.get()))
        text = std::to_string(number->longLongValue());
      else if (ZString* s = zCast<ZString>(value.get()))
        text = s->stdString();
      e.keys[key->stdString()] = text;
    }
    // Both keys must be in the user info: for a missing one the lookup gives an empty string, and
    // the conversion throws.
    e.sessionId = std::stoull(e.keys["sessionID"]);
    e.state = std::stoi(e.keys["state"]);
    events.push_back(e);
  }
  bool has(int32_t state, uint64_t sessionId) const {
    for (const Event& e : events)
      if (e.state == state && e.sessionId == sessionId) return true;
    return false;
  }
  // Searches from the newest event back. The pointer leads into the events vector, so it holds
  // only until the next notification is added; use it before running the main loop again.
  const Event* last(int32_t state) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->state == state) return &*it;
    return nullptr;
  }
};

ZSmartPtr<ZString> str(const std::string& s) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, s);
  return out;
}

// Builds a mutable array and hands it back as the immutable type that sendFiles and retrieveFiles
// take. An empty string stays an entry of its own, which the tests use for requests without a
// usable path.
ZSmartPtr<ZArray> paths(const std::vector<std::string>& list) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (const std::string& p : list) out->addObject(str(p));
  return out.get();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  // Opened at its end so that tellg() gives the size at once. A file that cannot be opened reads
  // as "", the same as an empty one, so callers compare with content that is not empty.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1u << 20), q(1u << 20);
  // Compares in blocks of 1 MiB, so large files need not fit in memory. With a length that is a
  // multiple of the block, such as 24 MiB, the 25th read returns 0 bytes on both sides and sets
  // the end state that stops the loop.
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
      return false;
  }
  // Both streams must have run out: if one ended while the other could still be read, the files
  // differ in length.
  return !x && !y;
}

// Every entry below root, as "relative path" -> "d", "l:target" or "f:size".
std::map<std::string, std::string> tree(const std::string& root, const std::string& rel = "") {
  // Keys are built by appending "/name" to `rel`, which starts empty, so they begin with a slash:
  // a file f in folder Top is "/Top/f". Root itself gets no entry, which makes an empty map mean
  // that nothing was left in it.
  std::map<std::string, std::string> out;
  DIR* dir = opendir((root + rel).c_str());
  // A folder that cannot be opened contributes no children but was already listed by its parent's
  // call. A folder of mode 0 thus still shows as "d" when an ordinary user runs this.
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string relPath = rel + "/" + name;
    struct stat info;
    // lstat describes a link itself. With stat, a link to a folder would be walked as a folder,
    // and a dangling one could not be described.
    lstat((root + relPath).c_str(), &info);
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      ssize_t n = readlink((root + relPath).c_str(), target, sizeof target);
      // readlink adds no ending zero, so its return value sets the length; a failure (-1) becomes
      // an empty target.
      out[relPath] = "l:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(info.st_mode)) {
      out[relPath] = "d";
      auto sub = tree(root, relPath);
      out.insert(sub.begin(), sub.end());
    } else {
      out[relPath] = "f:" + std::to_string(info.st_size);
    }
  }
  closedir(dir);
  return out;
}

// Waits for what another thread does (no main-thread work involved).
bool eventually(const std::function<bool()>& done, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so it runs at least once, then about every
  // millisecond. It does not run the main loop: waiting here for a notification would time out,
  // and waitFor is there for that.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(1000);
  }
  return true;
}

// The ids of the sending threads alive now. A test looks only at those it
// started: a thread of the test before may still be ending.
std::set<std::string> transmitterThreads() {
  // Reads the name of each thread of this process from the Linux proc file system. A thread that
  // ends between the listing and the read leaves the name empty and is not counted, so an id in
  // the result had a matching name when it was read.
  std::set<std::string> ids;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // rfind with position 0 is a prefix test: it can match only at the start, so whatever follows
    // "AFTSession" in the name does not matter.
    if (name.rfind("AFTSession", 0) == 0) ids.insert(e->d_name);
  }
  if (dir) closedir(dir);
  return ids;
}

// Whether every sending thread alive now was already alive at `before`.
bool onlyThreadsOf(const std::set<std::string>& before) {
  // Compares ids, not counts: if one old thread ended while a new one started, the count would be
  // the same but the new id would be found here.
  for (const std::string& id : transmitterThreads())
    if (!before.count(id)) return false;
  return true;
}

// One manager over a capturing writer, and the supervisor's view of it.
struct Side {
  // Two of these may exist at once in a test, each with its own stream, manager and observer.
  // Members are created in this order, since the writer is built over the stream and the manager
  // over the writer.
  ZSmartPtr<CaptureStream> wire{new CaptureStream()};
  ZSmartPtr<RFBNetworkDest> writer;
  ZSmartPtr<RFBAppleFileTransferManager> manager;
  ZSmartPtr<StateObserver> observer{new StateObserver()};

  Side() {
    writer = new RFBNetworkDest(wire.get());
    RFBAppleFileTransferManager::create(manager, writer, str("server").get());
    // The observer keeps the id as a number, so it goes on accepting this manager's notifications
    // after the manager has been released.
    observer->manager = manager->managerId();
    ZSmartPtr<ZNotificationCenter> center;
    ZNotificationCenter::defaultCenter(center);
    // Registered before any transfer can start, so the first state of the first session is seen
    // too. The name must match the posted one letter for letter, in the spelling used here;
    // otherwise the waits would only time out.
    center->addObserver(newSelector(observer.get(), &StateObserver::observe),
                        str("HVFTSessionStateNofication"), nullptr);
  }
  ~Side() {
    // Goes first because releasing the manager ends its remaining sessions and so posts their
    // failures, which the steps below then deliver while the observer is still registered.
    manager = nullptr;
    // Delivers what the manager posted, in order, before this work: left
    // queued, it would reach the next side, whose manager may take the same
    // address.
    auto delivered = std::make_shared<bool>(false);
    // The work shares ownership of the flag instead of referring to a local: if the loop gives up
    // after 10 seconds, the work may still be queued when this destructor returns and must have
    // something valid to write to.
    ZMainThreadLoop::perform([delivered] { *delivered = true; }, false,
                             ZMainThreadLoop::kCommonModes);
    ZMainThreadLoop::runUntil([&] { return *delivered; }, 10);
    ZSmartPtr<ZNotificationCenter> center;
    ZNotificationCenter::defaultCenter(center);
    center->removeObserver(observer.get(), nullptr, nullptr);
  }
  // Notifications of this side's manager only.
  bool waitFor(const std::function<bool(const StateObserver&)>& done) {
    // Runs the main loop while it waits, which is what brings the notifications to the observer,
    // and gives up after 20 seconds with false. Callers must check the result, as a timeout is not
    // an error by itself.
    return ZMainThreadLoop::runUntil([&] { return done(*observer); }, 20);
  }
  // Plays the server by calling the manager directly, not through the captured stream, so the
  // result of the message is known at once. The default id 0 fits because a manager numbers its
  // sessions from 0, and most tests have just one.
  ZResult server(uint16_t command, const std::vector<uint8_t>& payload, uint32_t id = 0) {
    return manager->handleMessage(id, command, payload.data(), payload.size());
  }
};

// Server-side builders.
std::vector<uint8_t> sessionInfo(uint64_t size) {
  // 52 bytes is the shortest form accepted; another test shows 51 being refused. Only the leading
  // 1 and the total size at byte 8 are filled in, and the counts at 24, 32 and 40 stay zero.
  std::vector<uint8_t> p(52, 0);
  rfbPut32(&p[0], 1);
  rfbPut64(&p[8], size);
  return p;
}

std::vector<uint8_t> newItem(uint8_t type, uint32_t level, const std::string& name,
                             const std::string& target = "", uint16_t mode = 0644) {
  // A fixed part of 104 bytes, the name, one zero byte, then the link target without an ending
  // zero. A file called "name" gives 104 + 4 + 1 = 109 bytes. Type 1 is a file, 2 a folder, 3 a
  // link; level 0 is the requested item itself and level 1 lies inside it.
  std::vector<uint8_t> p(104 + name.size() + 1 + target.size(), 0);
  p[0] = type;
  rfbPut32(&p[90], level);
  rfbPut16(&p[94], mode);
  rfbPut16(&p[100], static_cast<uint16_t>(name.size()));
  // The field holds the target's length minus one: "target" has 6 bytes and is stated as 5. A
  // one-byte target is thus stated as 0, the same value written when there is no target, so the
  // type must tell the two apart.
  rfbPut16(&p[102], static_cast<uint16_t>(target.empty() ? 0 : target.size() - 1));
  std::memcpy(&p[104], name.data(), name.size());
  // Starts one byte after the name's end, which leaves the zero byte between them in place from
  // the vector's initial fill.
  std::memcpy(&p[105 + name.size()], target.data(), target.size());
  return p;
}

std::vector<uint8_t> fileData(const std::string& bytes) {
  std::vector<uint8_t> p(4 + bytes.size());
  // The count covers the data only, not itself: "abc" gives a count of 3 and a payload of 7 bytes.
  rfbPut32(&p[0], static_cast<uint32_t>(bytes.size()));
  std::memcpy(&p[4], bytes.data(), bytes.size());
  return p;
}

std::vector<uint8_t> compressedData(const std::string& bytes, uint32_t claimedSize) {
  // `bound` goes in as the room available and comes back from compress() as the length used. From
  // there on it is the real compressed size, which is why the payload is sized only afterwards.
  uLongf bound = compressBound(bytes.size());
  std::vector<uint8_t> z(bound);
  compress(z.data(), &bound, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  std::vector<uint8_t> p(10 + bound);
  // The inflated size is a parameter and not bytes.size(), so a test can state a wrong one.
  // Layout: inflated size at byte 2, compressed length at byte 6, the zlib stream from byte 10.
  rfbPut32(&p[2], claimedSize);
  rfbPut32(&p[6], static_cast<uint32_t>(bound));
  std::memcpy(&p[10], z.data(), bound);
  return p;
}

class RFBAppleFileTransferTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture object and with it its own scratch folder, so nothing a test
  // receives can collide with another test's names.
  wztest::TempFolder temp;
  std::string local() { return temp.path() + "/local"; }
  std::string outside() { return temp.path() + "/outside"; }
  void SetUp() override {
    mkdir(local().c_str(), 0755);
    mkdir(outside().c_str(), 0755);
    // Marks the folder beside local(). An item that climbed out of the download folder would show
    // up as a changed secret or as a second entry here.
    writeFile(outside() + "/secret", "keep");
  }
};

TEST_F(RFBAppleFileTransferTest, SendingAnEmptyFolder) {
  Side side;
  mkdir((local() + "/Empty").c_str(), 0755);
  // The empty path is left out: two entries are given, but one session results. The folder's own
  // session therefore gets number 0.
  side.manager->sendFiles(paths({"", local() + "/Empty"}), str("/Users/x/Desktop"));
  ASSERT_EQ(side.manager->sessionCount(), 1u);
  ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateTransferring, 0); }));
  ASSERT_TRUE(eventually(
      [&] { auto m = side.wire->commands(); return !m.empty() && m.back() == kRFBAFTSessionEnd; }));
  std::vector<Message> m = side.wire->messages();
  // Must stop the test when it fails, since the lines below index the first three messages. An
  // empty folder holds no data to wait for, so the whole sequence runs to its end without a
  // go-ahead.
  ASSERT_EQ(side.wire->commands(),
            (std::vector<uint16_t>{kRFBAFTStartFileReceive, kRFBAFTSessionInfo, kRFBAFTNewItem,
                                   kRFBAFTSessionEnd}));
  // The destination path starts at byte 10 of the request and is followed by one ending byte,
  // which the range leaves off.
  EXPECT_EQ(std::string(m[0].payload.begin() + 10, m[0].payload.end() - 1), "/Users/x/Desktop");
  EXPECT_EQ(rfbGet64(&m[1].payload[40]), 1u);  // one folder
  EXPECT_EQ(rfbGet64(&m[1].payload[24]), 0u);  // no files
  EXPECT_EQ(rfbGet64(&m[1].payload[32]), 0u);  // nor their forks
  EXPECT_EQ(rfbGet32(&m[1].payload[0]), 1u);
  EXPECT_EQ(rfbGet64(&m[2].payload[42]), 0u);  // a folder has no size of its own
  EXPECT_EQ(m[2].payload[0], 2);
  EXPECT_EQ(rfbGet32(&m[2].payload[90]), 0u);
  EXPECT_EQ(std::string(m[2].payload.begin() + 104, m[2].payload.begin() + 109), "Empty");
  // Safe to look up without another wait because the transferring state, waited for above, is
  // reported after the started one.
  const StateObserver::Event* started = side.observer->last(kRFBAFTStateStarted);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->keys.at("isTransmitter"), "1");
  EXPECT_EQ(started->keys.at("name"), "Empty");
  EXPECT_EQ(started->keys.at("revealPath"), local() + "/Empty");
  EXPECT_EQ(started->keys.at("serverName"), "server");
  EXPECT_EQ(started->manager, side.manager->managerId());
}

TEST_F(RFBAppleFileTransferTest, FileDataGoesInChunksOf64KiBOnceAllowed) {
  // The sizes sit on both sides of the chunk limit: 65536 bytes fill exactly one chunk with no
  // empty one after it, and 65537 bytes leave a second chunk of 1 byte. A size of 0 gives no chunk
  // at all.
  struct Case {
    size_t size;
    std::vector<uint32_t> chunks;
  } cases[] = {{0, {}}, {1, {1}}, {65536, {65536}}, {65537, {65536, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Side side;
    std::string path = local() + "/f" + std::to_string(c.size);
    writeFile(path, std::string(c.size, 'x'));
    side.manager->sendFiles(paths({path}), str("/tmp"));
    // An empty file needs no go-ahead, and this case deliberately gives none: the session must
    // still reach its end by itself.
    if (!c.chunks.empty()) {
      // Nothing flows before the connection's go-ahead.
      ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateTransferring, 0); }));
      // The transferring state comes before the wait for the go-ahead, so a sender that did not
      // wait would need a moment to show it; 30 ms gives it that moment.
      usleep(30000);
      for (uint16_t command : side.wire->commands()) EXPECT_NE(command, kRFBAFTFileData);
      side.manager->allowSending();
    }
    ASSERT_TRUE(eventually(
        [&] { auto m = side.wire->commands(); return !m.empty() && m.back() == kRFBAFTSessionEnd; }));
    // The stream keeps only the first 4 bytes of a data payload, and those are the count read
    // here.
    std::vector<uint32_t> chunks;
    for (const Message& m : side.wire->messages())
      if (m.command == kRFBAFTFileData) chunks.push_back(rfbGet32(m.payload.data()));
    EXPECT_EQ(chunks, c.chunks);
    // The progress reached the whole file.
    EXPECT_TRUE(side.waitFor([&](const StateObserver& o) {
      const StateObserver::Event* e = o.last(kRFBAFTStateTransferring);
      return e && e->keys.at("bytesSent") == std::to_string(c.size);
    }));
    std::vector<Message> m = side.wire->messages();
    EXPECT_EQ(rfbGet64(&m[1].payload[8]), c.size);
    // The second size is the first one rounded up to whole 4096-byte blocks: 0 stays 0, 1 becomes
    // 4096, 65536 stays as it is, and 65537 becomes 17 blocks, 69632.
    EXPECT_EQ(rfbGet64(&m[1].payload[16]), (c.size + 4095) / 4096 * 4096);
  }
}

TEST_F(RFBAppleFileTransferTest, SendingASymbolicLinkSendsItsTargetAndNoData) {
  Side side;
  // The target does not exist, so the test passes only if the sender describes the link without
  // following it. No go-ahead is given either, as a link has no data to hold back.
  ASSERT_EQ(symlink("some/where", (local() + "/link").c_str()), 0);
  side.manager->sendFiles(paths({local() + "/link"}), str("/tmp"));
  ASSERT_TRUE(eventually(
      [&] { auto m = side.wire->commands(); return !m.empty() && m.back() == kRFBAFTSessionEnd; }));
  std::vector<Message> m = side.wire->messages();
  ASSERT_EQ(m.size(), 4u);
  // Links are not counted as files, so the number of files stays 0 although one item follows.
  EXPECT_EQ(rfbGet64(&m[1].payload[24]), 0u);
  const std::vector<uint8_t>& item = m[2].payload;
  EXPECT_EQ(item[0], 3);
  // In bytes 2 to 9, where a received file carries its Finder type and creator, a link carries
  // these eight letters.
  EXPECT_EQ(std::string(item.begin() + 2, item.begin() + 10), "slnkrhap");
  EXPECT_EQ(item[10], 0x80);
  // "some/where" has 10 bytes and is stated as 9. The target itself is whole and closes the
  // payload with no zero byte after it, as the last check shows.
  EXPECT_EQ(rfbGet16(&item[102]), std::string("some/where").size() - 1);
  EXPECT_EQ(std::string(item.end() - 10, item.end()), "some/where");
}

// A whole tree sent by one session and rebuilt by another, the messages
// passing through as a server passes them on.
TEST_F(RFBAppleFileTransferTest, ATreeSentIsRebuiltExactly) {
  // The source lies beside local(), not in it, so both trees can be listed from their own root and
  // compared as equal maps starting with "/Tree".
  std::string src = temp.path() + "/src";
  mkdir(src.c_str(), 0755);
  mkdir((src + "/Tree").c_str(), 0755);
  mkdir((src + "/Tree/a").c_str(), 0755);
  mkdir((src + "/Tree/a/b").c_str(), 0755);
  mkdir((src + "/Tree/empty").c_str(), 0755);
  writeFile(src + "/Tree/a/b/deep.txt", "deep");
  writeFile(src + "/Tree/zero", "");
  {
    // 24 MB, many chunks, every 4 KiB page marked with its number.
    std::ofstream out(src + "/Tree/a/big.bin", std::ios::binary);
    std::string chunk(1u << 20, '\0');
    for (uint32_t m = 0; m < 24; ++m) {
      // Numbers run on through the whole file: the first page of chunk 1 is 256, the last page of
      // chunk 23 is 6143. No two pages are alike, so a lost, repeated or swapped piece shows up in
      // the comparison of bytes.
      for (uint32_t page = 0; page < 256; ++page) rfbPut32(reinterpret_cast<uint8_t*>(&chunk[page * 4096]), m * 256 + page);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  ASSERT_EQ(symlink("b/deep.txt", (src + "/Tree/a/link").c_str()), 0);

  // The receiver is declared first so that it is destroyed last: the sender's `forward` refers to
  // it and may still be called while the sender's side is being taken down.
  Side receiver, sender;
  // Passes on everything except the sender's opening request, which is addressed to a server and
  // is not part of what a receiver gets. Both managers number their session 0, so the id needs no
  // translation.
  sender.wire->forward = [&](const Message& m) {
    if (m.command != kRFBAFTStartFileReceive)
      ignoreResult(receiver.server(m.command, m.payload, 0),
                   "the test checks the outcome, not this call");
    if (m.command == kRFBAFTFileData) receiver.manager->allowSending();
  };
  // The receiving session must exist before the sender starts; messages forwarded earlier would
  // name no session and be dropped.
  receiver.manager->retrieveFiles(paths({"/remote/Tree"}), str(local()));
  sender.manager->sendFiles(paths({src + "/Tree"}), str("/remote"));
  sender.manager->allowSending();
  ASSERT_TRUE(receiver.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFinished, 0); }));
  // Compares names, kinds, sizes and link targets. The content of the two files that hold data is
  // compared separately below.
  EXPECT_EQ(tree(local()), tree(src));
  EXPECT_TRUE(sameBytes(local() + "/Tree/a/big.bin", src + "/Tree/a/big.bin"));
  EXPECT_EQ(readFile(local() + "/Tree/a/b/deep.txt"), "deep");
  const StateObserver::Event* done = receiver.observer->last(kRFBAFTStateFinished);
  EXPECT_EQ(done->keys.at("errorCode"), "0");
  EXPECT_EQ(done->keys.at("revealPath"), local() + "/Tree");
  // The name is reported only when it differs from the one asked for; compare the test where
  // "Report 1.pdf" is reported.
  EXPECT_EQ(done->keys.count("name"), 0u);
  EXPECT_EQ(receiver.manager->sessionCount(), 0u);
  EXPECT_EQ(receiver.wire->commands(), (std::vector<uint16_t>{kRFBAFTStartFileSend}));
  // The sender counted the whole tree first: size, files, forks, folders.
  const std::vector<uint8_t> info = sender.wire->messages().at(1).payload;
  // 24 MiB of big.bin plus the 4 bytes of deep.txt, 25165828 in all; the empty file adds nothing.
  // The three files are deep.txt, zero and big.bin, the link not counting, and the four folders
  // include Tree itself.
  EXPECT_EQ(rfbGet64(&info[8]), (24u << 20) + 4);
  EXPECT_EQ(rfbGet64(&info[24]), 3u);
  EXPECT_EQ(rfbGet64(&info[32]), 3u);
  EXPECT_EQ(rfbGet64(&info[40]), 4u);
}

// An item gone between its folder's listing and its turn is skipped; the
// items after it stay at their level (in their folder).
TEST_F(RFBAppleFileTransferTest, AnItemGoneMeanwhileLeavesTheOthersAtTheirLevel) {
  std::string src = temp.path() + "/src";
  mkdir(src.c_str(), 0755);
  mkdir((src + "/Tree").c_str(), 0755);
  for (int i = 0; i < 6; ++i) writeFile(src + "/Tree/f" + std::to_string(i), "data");
  // The order the sender lists them in.
  std::vector<std::string> order;
  // Directory order is neither sorted nor the order of creation, so the test reads it the same way
  // instead of assuming f0 comes first.
  DIR* dir = opendir((src + "/Tree").c_str());
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') order.push_back(e->d_name);
  closedir(dir);
  // Reads the name by its stated length at byte 100, since the payload continues with a zero byte
  // that is not part of it.
  const auto nameOf = [](const Message& m) {
    return std::string(m.payload.begin() + 104, m.payload.begin() + 104 + rfbGet16(&m.payload[100]));
  };
  Side side;
  side.manager->sendFiles(paths({src + "/Tree"}), str("/remote"));
  // The first file waits for the go-ahead: the second goes meanwhile.
  ASSERT_TRUE(eventually([&] {
    for (const Message& m : side.wire->messages())
      if (m.command == kRFBAFTNewItem && nameOf(m) == order[0]) return true;
    return false;
  }));
  // By now the folder has been listed and the sender stands at the first file, so this removes an
  // item that it already knows of but has not reached.
  ASSERT_EQ(unlink((src + "/Tree/" + order[1]).c_str()), 0);
  side.manager->allowSending();
  ASSERT_TRUE(eventually(
      [&] { auto m = side.wire->commands(); return !m.empty() && m.back() == kRFBAFTSessionEnd; }));
  std::vector<std::string> files;
  for (const Message& m : side.wire->messages()) {
    // Leaves out the folder itself, which is at level 0. The five files that remain must all be at
    // level 1: a skipped item that upset the level count would show in those after it.
    if (m.command != kRFBAFTNewItem || nameOf(m) == "Tree") continue;
    files.push_back(nameOf(m));
    EXPECT_EQ(rfbGet32(&m.payload[90]), 1u) << nameOf(m);
  }
  EXPECT_EQ(files.size(), 5u);
}

// An item the user may not read, a folder as much as a file, ends the
// sending with the access-refusal code, not the one for other failures.
TEST_F(RFBAppleFileTransferTest, SendingAnUnreadableItemFailsAsAccessRefused) {
  struct Case {
    const char* what;
    bool folder;
  } cases[] = {{"a folder", true}, {"a file", false}};
  // Permissions do not bind root, so as root the body has to run as another user. As an ordinary
  // user no change is needed and `nobody` stays null, which the checks below use as the switch.
  const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (geteuid() == 0 && !nobody) GTEST_SKIP() << "no user \"nobody\" to run as";
  // Lets the other user pass through the scratch folder; without it the refusal would come from
  // here and not from the item under test.
  ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Within this loop `tree` is a path and hides the helper function of the same name.
    const std::string tree = local() + "/Tree", closed = tree + "/closed";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    if (c.folder)
      ASSERT_EQ(mkdir(closed.c_str(), 0), 0);
    else
      writeFile(closed, "data");
    // Needed for the file, which had to be writable to be filled; for the folder it repeats the
    // mode it was made with.
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    if (nobody) {
      // Ownership moves to the user the body runs as, so the refusal comes from the item's mode of
      // 0 and not from belonging to somebody else.
      ASSERT_EQ(chown(tree.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(chown(closed.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // The error code of the failed session, or -1.
    auto body = [&]() -> int {
      Side side;
      side.manager->sendFiles(paths({tree}), str("/remote"));
      side.manager->allowSending();
      if (!side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }))
        return -1;
      return std::stoi(side.observer->last(kRFBAFTStateFailed)->keys.at("errorCode"));
    };
    EXPECT_EQ(nobody ? filetest::runAsNobody(body) : body(), 1000);
    std::filesystem::remove_all(tree);
  }
}

TEST_F(RFBAppleFileTransferTest, ReceivingBesideAnExistingItemTakesTheNextName) {
  // Two obstacles: the wanted name is taken, and so is the name the temporary container for
  // "Report 1.pdf" would have. The final name must still be "Report 1.pdf", which shows that a
  // blocked container name does not push the item on to number 2.
  writeFile(local() + "/Report.pdf", "old");
  writeFile(local() + "/Report 1.pdf.hvdownload", "in the way");
  Side side;
  side.manager->retrieveFiles(paths({"/Users/x/Report.pdf"}), str(local()));
  EXPECT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(3)), kZResultOK);
  EXPECT_EQ(side.server(kRFBAFTNewItem, newItem(1, 0, "Report.pdf")), kZResultOK);
  EXPECT_EQ(side.server(kRFBAFTCompressedFileData, compressedData("new", 3)), kZResultOK);
  EXPECT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
  ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFinished, 0); }));
  EXPECT_EQ(side.observer->last(kRFBAFTStateFinished)->keys.at("name"), "Report 1.pdf");
  // The request named the server's item, its length before it.
  const std::vector<uint8_t> request = side.wire->messages().at(0).payload;
  const std::string path = "/Users/x/Report.pdf";
  EXPECT_EQ(rfbGet32(&request[0]), 1u);
  // The stated length is 19, the path without its ending zero byte. The byte itself is sent, as
  // the next check shows.
  EXPECT_EQ(rfbGet16(&request[8]), path.size());
  EXPECT_EQ(std::string(request.begin() + 10, request.end()), path + std::string(1, '\0'));
  EXPECT_EQ(readFile(local() + "/Report 1.pdf"), "new");
  EXPECT_EQ(readFile(local() + "/Report.pdf"), "old");
  // The old file, the new one and the obstacle file.
  EXPECT_EQ(tree(local()).size(), 3u);  // the container is gone
  // Later messages of a finished session are dropped.
  EXPECT_EQ(side.server(kRFBAFTFileData, fileData("x")), kZResultOK);
}

TEST_F(RFBAppleFileTransferTest, ALowerLevelStepsBackOutOfFolders) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/Top"}), str(local()));
  // After "in-b" at level 3, inside /Top/a/b, the next item comes at level 1. The receiver must
  // then leave b and a in one move and place "in-top" directly in Top; no message announces the
  // end of a folder.
  std::vector<std::vector<uint8_t>> items = {
      newItem(2, 0, "Top"), newItem(2, 1, "a"), newItem(2, 2, "b"),
      newItem(1, 3, "in-b"), newItem(1, 1, "in-top")};
  ignoreResult(side.server(kRFBAFTSessionInfo, sessionInfo(0)),
               "the test checks the outcome, not this call");
  for (const auto& item : items) ASSERT_EQ(side.server(kRFBAFTNewItem, item), kZResultOK);
  ASSERT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
  auto t = tree(local());
  // The index operator adds an empty entry for a missing key, so a file that was not made fails
  // the comparison instead of throwing.
  EXPECT_EQ(t["/Top/a/b/in-b"], "f:0");
  EXPECT_EQ(t["/Top/in-top"], "f:0");
}

// What a hostile or broken server sends: each case fails the session, leaves
// nothing in the local folder and touches nothing outside it.
TEST_F(RFBAppleFileTransferTest, HostileMessagesFailAndLeaveNothingBehind) {
  // One message of a case. The steps are sent in order until one is refused, so a case may open
  // with messages that are accepted and only prepare the faulty one.
  struct Step {
    uint16_t command;
    std::vector<uint8_t> payload;
  };
  std::vector<uint8_t> cutName = newItem(1, 1, "name");
  rfbPut16(&cutName[100], 5000);
  std::vector<uint8_t> cutLink = newItem(3, 1, "l", "target");
  rfbPut16(&cutLink[102], 4000);
  std::vector<uint8_t> longChunk = fileData("abc");
  rfbPut32(&longChunk[0], 1000000);
  std::vector<uint8_t> cutCompressed = compressedData("abc", 3);
  rfbPut32(&cutCompressed[6], 100000);
  std::vector<uint8_t> trailing = compressedData("abc", 3);
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  // The length is raised to cover the four extra bytes, so the message is consistent in itself and
  // only the data after the end of the zlib stream is wrong.
  rfbPut32(&trailing[6], static_cast<uint32_t>(trailing.size() - 10));
  // The explicit length of 3 is needed: without it the string would stop at the zero byte and the
  // case would send the harmless name "a".
  std::vector<uint8_t> withNul = newItem(1, 1, std::string("a\0b", 3));
  // Cut copies, not shortened vectors: a read past the end must leave the
  // allocation.
  const std::vector<uint8_t> item = newItem(1, 1, "x"), named = newItem(1, 1, "name");
  const std::vector<uint8_t> fixedOnly(item.begin(), item.begin() + 104);
  const std::vector<uint8_t> nameUnended(named.begin(), named.end() - 1);
  // The field is the length minus one, so the right value for "target" is 5. Stating 6 claims 7
  // bytes, exactly one more than the message has.
  std::vector<uint8_t> linkByOne = newItem(3, 1, "l", "target");
  rfbPut16(&linkByOne[102], 6);
  std::vector<uint8_t> chunkByOne = fileData("abc");
  rfbPut32(&chunkByOne[0], 4);
  const std::vector<uint8_t> compressed = compressedData("abc", 3);
  // Only the last byte is dropped; the length at byte 6 still states the full size and so reaches
  // one byte past the end.
  const std::vector<uint8_t> compressedByOne(compressed.begin(), compressed.end() - 1);
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"SessionEnd before SessionInfo", {{kRFBAFTSessionEnd, {}}}},
      {"NewItem before SessionInfo", {{kRFBAFTNewItem, newItem(1, 0, "Top")}}},
      {"parent name", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, newItem(1, 1, "..")}}},
      {"name with a slash", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, newItem(1, 1, "../../outside/secret")}}},
      {"empty name", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, newItem(1, 1, "")}}},
      {"name with NUL", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, withNul}}},
      {"absolute link", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, newItem(3, 1, "l", "/etc/passwd")}}},
      {"link climbing out", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, newItem(3, 1, "l", "../../outside")}}},
      {"link climbing after a step down", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, newItem(3, 1, "l", "x/../..")}}},
      {"top-level link to the parent", {{kRFBAFTNewItem, newItem(3, 0, "Top", "..")}}},
      {"file written through an earlier link",
       {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, newItem(3, 1, "l", "../x")},
        {kRFBAFTNewItem, newItem(1, 1, "l")}, {kRFBAFTFileData, fileData("pwned")}}},
      {"name beyond the message", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, cutName}}},
      {"link target beyond the message", {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, cutLink}}},
      {"chunk beyond the message", {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTFileData, longChunk}}},
      {"compressed bytes beyond the message", {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTCompressedFileData, cutCompressed}}},
      {"inflation over the cap", {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTCompressedFileData, compressedData("abc", 64u << 20)}}},
      {"inflates to less than claimed", {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTCompressedFileData, compressedData("abc", 4)}}},
      {"inflates to more than claimed", {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTCompressedFileData, compressedData("abcdef", 3)}}},
      {"bytes after the end of the stream", {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTCompressedFileData, trailing}}},
      {"short NewItem", {{kRFBAFTNewItem, std::vector<uint8_t>(50, 1)}}},
      {"short SessionInfo", {{kRFBAFTSessionInfo, std::vector<uint8_t>(10, 0)}}},
      {"SessionInfo a byte short", {{kRFBAFTSessionInfo, std::vector<uint8_t>(51, 0)}}},
      {"a second SessionInfo",
       {{kRFBAFTSessionInfo, sessionInfo(10)}, {kRFBAFTSessionInfo, sessionInfo(10)}}},
      {"NewItem of its fixed part only",
       {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, fixedOnly}}},
      {"name without its ending byte",
       {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, nameUnended}}},
      {"link target a byte beyond the message",
       {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, linkByOne}}},
      {"folder entered through an earlier link",
       {{kRFBAFTNewItem, newItem(2, 0, "Top")}, {kRFBAFTNewItem, newItem(3, 1, "l", "..")},
        {kRFBAFTNewItem, newItem(2, 1, "l")}, {kRFBAFTNewItem, newItem(1, 2, "f")}}},
      {"chunk a byte beyond the message",
       {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTFileData, chunkByOne}}},
      {"short FileData",
       {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTFileData, std::vector<uint8_t>(3, 0)}}},
      {"short CompressedFileData",
       {{kRFBAFTNewItem, newItem(1, 0, "Top")},
        {kRFBAFTCompressedFileData, std::vector<uint8_t>(9, 0)}}},
      {"compressed bytes a byte beyond the message",
       {{kRFBAFTNewItem, newItem(1, 0, "Top")}, {kRFBAFTCompressedFileData, compressedByOne}}},
      {"unknown command", {{999, {}}}},
      {"EndStatus to a receiver", {{kRFBAFTEndStatus, {0, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.manager->retrieveFiles(paths({"/r/Top"}), str(local()));
    ZResult last = kZResultOK;
    // Cases that open with an item get a SessionInfo first, so that they fail for the reason in
    // their name and not for the missing start. The one case about that missing start is left out
    // by its name: whoever renames it must change the text here as well.
    bool withInfo = c.steps[0].command == kRFBAFTNewItem && std::string(c.name) != "NewItem before SessionInfo";
    if (withInfo) {
      ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(10)), kZResultOK);
    }
    for (const Step& s : c.steps) {
      last = side.server(s.command, s.payload);
      // The session is gone after a refusal, and a later message would be dropped with success,
      // hiding the failure in `last`.
      if (last.failed()) break;
    }
    EXPECT_TRUE(last.failed());
    ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }));
    EXPECT_EQ(side.observer->last(kRFBAFTStateFailed)->keys.at("errorCode"), "5");
    // A refused message also makes the receiver tell the server, and nothing may be written after
    // that Cancel.
    EXPECT_EQ(side.wire->commands().back(), kRFBAFTCancel);
    // The text after << is evaluated only when the check fails, so it can rely on the tree having
    // a first entry.
    EXPECT_TRUE(tree(local()).empty()) << tree(local()).begin()->first;
    EXPECT_EQ(readFile(outside() + "/secret"), "keep");
    EXPECT_EQ(tree(outside()).size(), 1u);
    EXPECT_EQ(side.manager->sessionCount(), 0u);
  }
}

// The server's mode without set-id or sticky bits and within the umask:
// a download must not make a program that runs as its owner, or a folder
// other local users may write to.
TEST_F(RFBAppleFileTransferTest, ReceivedModesLoseSpecialBitsAndFollowTheUmask) {
  // The expected mode is the sent one cut to its lower nine bits, minus the mask: 06711 loses the
  // set-id bits and gives 0711, and 01777 under 027 gives 0750.
  struct Case {
    uint8_t type;
    uint16_t mode;
    mode_t mask;
    mode_t expected;
  } cases[] = {
      {1, 04755, 022, 0755}, {1, 06711, 022, 0711}, {1, 0666, 022, 0644},
      {1, 0666, 077, 0600},  {2, 02777, 022, 0755}, {2, 01777, 027, 0750},
  };
  // umask() cannot be read without being set, so the old value is caught while setting a new one.
  // The destructor puts it back even when an assertion leaves the test early; the mask belongs to
  // the whole process and would reach later tests.
  struct RestoreUmask {
    mode_t saved = umask(022);
    ~RestoreUmask() { umask(saved); }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "type " << int(c.type) << " mode " << c.mode);
    umask(c.mask);
    Side side;
    side.manager->retrieveFiles(paths({"/r/Item"}), str(local()));
    ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(1)), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTNewItem, newItem(c.type, 0, "Item", "", c.mode)), kZResultOK);
    if (c.type == 1) ASSERT_EQ(side.server(kRFBAFTFileData, fileData("x")), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
    EXPECT_EQ(filetest::modeOf(local() + "/Item") & 07777, c.expected)
        << std::oct << (filetest::modeOf(local() + "/Item") & 07777);
    // One of these two calls fails without harm, depending on the type. The name has to be free
    // again, or the next case would be received as "Item 1".
    rmdir((local() + "/Item").c_str());
    unlink((local() + "/Item").c_str());
  }
}

// The server's modification and access dates, counted from 1904, are
// given to the item; a date not sent leaves the local one.
TEST_F(RFBAppleFileTransferTest, ReceivedItemsTakeTheServersDates) {
  // Seconds from the start of 1904 to the start of 1970: 66 years with 17 leap days are 24107 days
  // of 86400 seconds each.
  const uint64_t k1904 = 2082844800;
  const time_t modified = 1577836800, accessed = 1262304000;  // 2020, 2010
  struct Case {
    bool withModified, withAccessed;
  } cases[] = {{true, true}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withAccessed);
    Side side;
    side.manager->retrieveFiles(paths({"/r/f"}), str(local()));
    ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(0)), kZResultOK);
    std::vector<uint8_t> item = newItem(1, 0, "f");
    // The sum is 3660681600, which fits in 32 bits only without a sign. newItem leaves the date
    // fields zero, and zero stands for a date that was not sent.
    if (c.withModified) rfbPut32(&item[60], static_cast<uint32_t>(modified + k1904));
    if (c.withAccessed) rfbPut32(&item[76], static_cast<uint32_t>(accessed + k1904));
    ASSERT_EQ(side.server(kRFBAFTNewItem, item), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
    struct stat info;
    ASSERT_EQ(stat((local() + "/f").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, modified);
    if (c.withAccessed)
      EXPECT_EQ(info.st_atime, accessed);
    else
      EXPECT_GT(info.st_atime, modified);  // made now
    unlink((local() + "/f").c_str());
  }
}

// The server's Finder information and text encoding go with a received
// file or folder as extended attributes; an item that has neither gets
// none.
TEST_F(RFBAppleFileTransferTest, ReceivedItemsKeepTheirFinderInfoAndTextEncoding) {
  struct Case {
    uint8_t type;
    bool withInfo;
  } cases[] = {{1, true}, {2, true}, {1, false}};
  // Eight letters and 24 more bytes make the full 32 of the Finder information, so the test
  // notices if only the first part is kept.
  const std::string info = "TEXTttxt" + std::string(24, '\x07');
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " info " << c.withInfo);
    Side side;
    side.manager->retrieveFiles(paths({"/r/Item"}), str(local()));
    ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(0)), kZResultOK);
    std::vector<uint8_t> item = newItem(c.type, 0, "Item");
    if (c.withInfo) {
      std::memcpy(&item[2], info.data(), info.size());
      // Sent as a 32-bit number but expected in the attribute as decimal text, "134217984".
      rfbPut32(&item[96], 0x08000100);
    }
    ASSERT_EQ(side.server(kRFBAFTNewItem, item), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
    const std::string path = local() + "/Item";
    // Larger than the 32 bytes expected, so an attribute that came out too long is seen as a wrong
    // length and not as an error for lack of room.
    char value[64];
    const ssize_t infoLength =
        getxattr(path.c_str(), "user.com.apple.FinderInfo", value, sizeof value);
    if (c.withInfo) {
      // Not every file system takes user attributes. This ends the whole test as skipped, not just
      // the current case.
      if (infoLength < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes here";
      ASSERT_EQ(infoLength, 32);
      EXPECT_EQ(std::string(value, 32), info);
    } else {
      EXPECT_LT(infoLength, 0);
    }
    const ssize_t hintLength =
        getxattr(path.c_str(), "user.com.apple.TextEncoding", value, sizeof value);
    if (c.withInfo) {
      ASSERT_GT(hintLength, 0);
      EXPECT_EQ(std::string(value, hintLength), std::to_string(0x08000100));
    } else {
      EXPECT_LT(hintLength, 0);
    }
    rmdir(path.c_str());
    unlink(path.c_str());
  }
}

// Folders that are read-only on the server (a copied volume, a module
// cache): they are received with their modes, and a failure part way
// leaves nothing behind. Root ignores permissions: the body runs as an
// ordinary user, in a child when this process is root.
TEST_F(RFBAppleFileTransferTest, ReadOnlyFoldersAreReceivedOrLeaveNothing) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> items;
    std::map<std::string, mode_t> modes;  // empty: a hostile item ends the transfer
  } cases[] = {
      {"read-only folder holding a file",
       {newItem(2, 0, "Top", "", 0555), newItem(1, 1, "f", "", 0444)},
       {{"/Top", 0555}, {"/Top/f", 0444}}},
      {"read-only and closed subfolders",
       {newItem(2, 0, "Top", "", 0755), newItem(2, 1, "ro", "", 0555), newItem(1, 2, "f"),
        newItem(2, 1, "none", "", 0)},
       {{"/Top", 0755}, {"/Top/ro", 0555}, {"/Top/ro/f", 0644}, {"/Top/none", 0}}},
      {"a folder announced again takes its last mode",
       {newItem(2, 0, "Top", "", 0755), newItem(1, 1, "f"), newItem(2, 0, "Top", "", 0555)},
       {{"/Top", 0555}, {"/Top/f", 0644}}},
      {"failure after read-only and closed folders",
       {newItem(2, 0, "Top", "", 0555), newItem(2, 1, "ro", "", 0555), newItem(1, 2, "f"),
        newItem(2, 1, "none", "", 0), newItem(1, 1, "g"), newItem(1, 1, "..")},
       {}},
  };
  const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (geteuid() == 0 && !nobody) GTEST_SKIP() << "no user \"nobody\" to run as";
  ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The download folder has to belong to the user the body runs as, or nothing could be received
    // into it.
    if (nobody) ASSERT_EQ(chown(local().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // 0, or the number of the check that failed.
    auto body = [&]() -> int {
      umask(022);
      Side side;
      side.manager->retrieveFiles(paths({"/r/Top"}), str(local()));
      if (side.server(kRFBAFTSessionInfo, sessionInfo(0)).failed()) return 1;
      ZResult r = kZResultOK;
      for (const auto& item : c.items)
        if ((r = side.server(kRFBAFTNewItem, item)).failed()) break;
      if (r.succeeded()) r = side.server(kRFBAFTSessionEnd, {});
      // Failure is expected exactly when no modes are listed, so this catches both a refused good
      // transfer and an accepted bad one.
      if (r.failed() != c.modes.empty()) return 2;
      auto t = tree(local());
      for (const auto& [path, mode] : c.modes)
        if ((filetest::modeOf(local() + path) & 07777) != mode) return 3;
      if (c.modes.empty() && !t.empty()) return 4;
      // The modes above only check items that are expected; the count finds additional ones, such
      // as a container left behind.
      if (!c.modes.empty() && t.size() != c.modes.size()) return 5;
      // Opened up again for the next case and the clean-up.
      for (const auto& entry : t) chmod((local() + entry.first).c_str(), 0700);
      // The map is sorted, so a folder comes before its content. Opening up runs forwards, to make
      // a parent passable before its children, and removal runs backwards, to empty a folder
      // before removing it.
      for (auto it = t.rbegin(); it != t.rend(); ++it) remove((local() + it->first).c_str());
      return 0;
    };
    const int failed = nobody ? filetest::runAsNobody(body) : body();
    EXPECT_EQ(failed, 0) << "check " << failed;
    // After a failed check the body has returned before its own clean-up, so the leftovers are
    // opened and removed here and the folder is made anew for the next case.
    if (failed) {
      for (const auto& entry : tree(local())) chmod((local() + entry.first).c_str(), 0700);
      std::filesystem::remove_all(local());
      mkdir(local().c_str(), 0755);
    }
  }
}

// One deflate stream over a file, flushed after every chunk as a server
// sends it: a chunk that inflates to more than it states is refused, not
// cut (the rest of the stream would then be read out of step).
TEST_F(RFBAppleFileTransferTest, CompressedChunksInflateToExactlyTheirStatedSize) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, uint32_t>> chunks;  // bytes, stated size
    bool received;
  } cases[] = {
      {"chunks of one stream", {{"hello ", 6}, {"world", 5}}, true},
      {"the first of two states less", {{"abcdef", 3}, {"ghi", 3}}, false},
      {"the first of two states one less", {{"abcd", 3}, {"e", 1}}, false},
      {"a chunk of the most one may inflate to",
       {{std::string(RFBAppleFileTransferSession::kMaxInflatedChunk, 'm'),
         RFBAppleFileTransferSession::kMaxInflatedChunk}},
       true},
      {"a chunk of a byte more",
       {{std::string(RFBAppleFileTransferSession::kMaxInflatedChunk + 1, 'm'),
         RFBAppleFileTransferSession::kMaxInflatedChunk + 1}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One stream serves all chunks of a case, so later chunks depend on the state left by earlier
    // ones and cannot be inflated alone.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    Side side;
    side.manager->retrieveFiles(paths({"/r/z"}), str(local()));
    // 11 is the length of "hello world", the first case.
    ignoreResult(side.server(kRFBAFTSessionInfo, sessionInfo(11)),
                 "the test checks the outcome, not this call");
    ignoreResult(side.server(kRFBAFTNewItem, newItem(1, 0, "z")),
                 "the test checks the outcome, not this call");
    std::string sent;
    ZResult r = kZResultOK;
    for (const auto& [bytes, stated] : c.chunks) {
      sent += bytes;
      // Room for the 10-byte header, the data and 64 bytes for what deflate and the flush add when
      // the data does not shrink.
      std::vector<uint8_t> p(10 + bytes.size() + 64);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      z.avail_in = static_cast<uInt>(bytes.size());
      z.next_out = &p[10];
      z.avail_out = static_cast<uInt>(p.size() - 10);
      // The sync flush puts out everything taken in so far and ends on a whole byte, so the
      // receiver can inflate each chunk completely without waiting for the next.
      deflate(&z, Z_SYNC_FLUSH);
      // Cuts off the unused room, leaving the header plus exactly the compressed bytes; the length
      // at byte 6 is derived from this size, so the order of the two steps matters.
      p.resize(p.size() - z.avail_out);
      rfbPut32(&p[2], stated);
      rfbPut32(&p[6], static_cast<uint32_t>(p.size() - 10));
      // In the case "abcdef" stated as 3, the refusal must come here. If the chunk were cut
      // instead, "def" would still be waiting in the stream and would be read as part of the next
      // chunk.
      if ((r = side.server(kRFBAFTCompressedFileData, p)).failed()) break;
    }
    deflateEnd(&z);
    if (r.succeeded()) r = side.server(kRFBAFTSessionEnd, {});
    EXPECT_EQ(r.succeeded(), c.received);
    if (c.received) {
      EXPECT_EQ(readFile(local() + "/z"), sent);
    } else {
      ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }));
      EXPECT_TRUE(tree(local()).empty());
    }
    remove((local() + "/z").c_str());
  }
}

// Names up to the file system's limit are received, and the container and
// numbered names made from them are shortened to fit, at a character
// boundary, keeping the extension.
TEST_F(RFBAppleFileTransferTest, NamesUpToTheLimitAreReceived) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    while (n--) out += s;
    return out;
  };
  // The limit is 255 bytes. A name of 245 fits, but with the 11 bytes of ".hvdownload" it would
  // reach 256. Adding " 1" to 125 é and ".txt" also gives 256; dropping one byte would split a
  // character, so a whole é goes and 254 remain. The leading dot of ".profile" does not start an
  // extension, so its number goes at the end.
  struct Case {
    std::string name;
    bool existing;       // an item of that name is there already
    std::string result;  // the received item's name
  } cases[] = {
      {std::string(245, 'n'), false, std::string(245, 'n')},
      {std::string(255, 'n'), false, std::string(255, 'n')},
      {times(e, 127) + "x", false, times(e, 127) + "x"},
      {std::string(251, 'q') + ".txt", true, std::string(249, 'q') + " 1.txt"},
      {times(e, 125) + ".txt", true, times(e, 124) + " 1.txt"},
      {std::string(255, 'n'), true, std::string(253, 'n') + " 1"},
      {".profile", true, ".profile 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name.size() << " bytes" << (c.existing ? ", beside" : ""));
    if (c.existing) writeFile(local() + "/" + c.name, "old");
    Side side;
    side.manager->retrieveFiles(paths({"/r/" + c.name}), str(local()));
    ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(3)), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTNewItem, newItem(1, 0, c.name)), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTFileData, fileData("new")), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
    EXPECT_EQ(readFile(local() + "/" + c.result), "new");
    if (c.existing) EXPECT_EQ(readFile(local() + "/" + c.name), "old");
    EXPECT_EQ(tree(local()).size(), c.existing ? 2u : 1u);  // the container is gone
    remove((local() + "/" + c.name).c_str());
    // Without an existing item both paths are the same, and this second removal finds nothing,
    // which does no harm.
    remove((local() + "/" + c.result).c_str());
  }
}

// Link targets come as they were sent: a one-character target, one with
// its ending zero byte, a "." step before climbing back to the top.
TEST_F(RFBAppleFileTransferTest, LinkTargetsAreReceivedAsSent) {
  // The link sits at level 1, inside Top, so one step up is still allowed: "./../x" passes, while
  // the refused cases elsewhere go up twice or go up after a named step, as in "x/../..".
  struct Case {
    std::string sent;
    std::string target;
  } cases[] = {
      {"b/deep.txt", "b/deep.txt"},
      {"a", "a"},
      {".", "."},
      {std::string("b/c\0", 4), "b/c"},
      {"./../x", "./../x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Side side;
    side.manager->retrieveFiles(paths({"/r/Top"}), str(local()));
    ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(0)), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTNewItem, newItem(2, 0, "Top")), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTNewItem, newItem(3, 1, "l", c.sent)), kZResultOK);
    ASSERT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
    // The whole map is compared, so the link must be there with its exact target, with no zero
    // byte left on it, and nothing beside it.
    EXPECT_EQ(tree(local()),
              (std::map<std::string, std::string>{{"/Top", "d"}, {"/Top/l", "l:" + c.target}}));
    std::filesystem::remove_all(local() + "/Top");
  }
}

// The deepest nesting is received; a folder below it ends the transfer.
TEST_F(RFBAppleFileTransferTest, FolderNestingIsBounded) {
  for (uint32_t depth : {RFBAppleFileTransferSession::kMaxDepth,
                         RFBAppleFileTransferSession::kMaxDepth + 1}) {
    SCOPED_TRACE(depth);
    Side side;
    side.manager->retrieveFiles(paths({"/r/d"}), str(local()));
    ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(0)), kZResultOK);
    ZResult r = kZResultOK;
    // Levels count from 0, so `depth` folders use levels 0 to depth - 1. With one folder more than
    // the maximum, the last one is refused and the loop stops.
    for (uint32_t level = 0; level < depth && r.succeeded(); ++level)
      r = side.server(kRFBAFTNewItem, newItem(2, level, "d"));
    if (r.succeeded()) r = side.server(kRFBAFTSessionEnd, {});
    const bool received = depth <= RFBAppleFileTransferSession::kMaxDepth;
    EXPECT_EQ(r.succeeded(), received);
    auto t = tree(local());
    // Folder nesting gives one entry per level. After the refusal the levels already made must be
    // gone too, not just the one too many.
    EXPECT_EQ(t.size(), received ? depth : 0u);
    std::filesystem::remove_all(local() + "/d");
  }
}

// A file announced again holds what was sent last, not the tail of the
// first; data while no file is open (after a folder) is dropped; the
// progress counts what was written.
TEST_F(RFBAppleFileTransferTest, DataGoesToTheFileLastAnnounced) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/Top"}), str(local()));
  // The announced 8 bytes are "longer" and "ab", 6 + 2: both versions of the file count, although
  // the first is replaced, and the stray data does not.
  ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(8)), kZResultOK);
  ASSERT_EQ(side.server(kRFBAFTNewItem, newItem(2, 0, "Top")), kZResultOK);
  ASSERT_EQ(side.server(kRFBAFTFileData, fileData("stray")), kZResultOK);
  ASSERT_EQ(side.server(kRFBAFTNewItem, newItem(1, 1, "f")), kZResultOK);
  ASSERT_EQ(side.server(kRFBAFTFileData, fileData("longer")), kZResultOK);
  ASSERT_EQ(side.server(kRFBAFTNewItem, newItem(1, 1, "f")), kZResultOK);
  ASSERT_EQ(side.server(kRFBAFTFileData, fileData("ab")), kZResultOK);
  ASSERT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
  // A size of 2 shows that the second announcement emptied the file; writing "ab" over "longer"
  // would have left 6 bytes.
  EXPECT_EQ(tree(local()), (std::map<std::string, std::string>{{"/Top", "d"}, {"/Top/f", "f:2"}}));
  EXPECT_EQ(readFile(local() + "/Top/f"), "ab");
  ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFinished, 0); }));
  std::vector<std::string> sent;
  for (const auto& e : side.observer->events)
    if (e.state == kRFBAFTStateTransferring) sent.push_back(e.keys.at("bytesSent"));
  // Progress starts at 0 and rises by what each accepted chunk wrote. A counted "stray" would have
  // shown up as 5 and shifted the rest.
  EXPECT_EQ(sent, (std::vector<std::string>{"0", "6", "8"}));
  const StateObserver::Event* started = nullptr;
  // Picks the first transferring event, as the total size must be known from the start and not
  // just at the end.
  for (const auto& e : side.observer->events)
    if (e.state == kRFBAFTStateTransferring && !started) started = &e;
  EXPECT_EQ(started->keys.at("transmissionSize"), "8");
}

// A server path without a last name (the server's root, a "." or ".."
// step) gives nothing to name the download: it fails before anything is
// made in the local folder.
TEST_F(RFBAppleFileTransferTest, AServerPathWithoutANameFails) {
  // An empty server path still makes a session here, which then fails, whereas an empty local path
  // given to sendFiles is left out.
  for (const char* serverPath : {"/", "", "/r/..", "/r/."}) {
    SCOPED_TRACE(serverPath);
    Side side;
    side.manager->retrieveFiles(paths({serverPath}), str(local()));
    // The refusal comes with the very first message, before any item is announced.
    EXPECT_TRUE(side.server(kRFBAFTSessionInfo, sessionInfo(0)).failed());
    ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }));
    EXPECT_TRUE(tree(local()).empty());
    EXPECT_EQ(side.manager->sessionCount(), 0u);
  }
}

// The server's answer at the end of a sending: its error code and the name
// it gave the item are reported and the session goes; an answer cut short
// fails it. Notices of any length are only read.
TEST_F(RFBAppleFileTransferTest, TheServersEndStatusEndsASender) {
  // The error code 0x03E8 is 1000, then comes the name length 3 and the name "f 1". The copy with
  // length 4 reaches one byte past the end.
  std::vector<uint8_t> answer = {0x03, 0xE8, 0, 3, 'f', ' ', '1'};
  std::vector<uint8_t> nameByOne = answer;
  nameByOne[3] = 4;
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    int32_t state;
  } cases[] = {
      {"an answer", answer, kRFBAFTStateFinished},
      {"no name", {0, 0, 0, 0}, kRFBAFTStateFinished},
      {"cut inside the name length", {0, 0, 0}, kRFBAFTStateFailed},
      {"name a byte beyond the message", nameByOne, kRFBAFTStateFailed},
  };
  // Never allowed to send, so its session is still waiting with data in hand whenever the server's
  // answer arrives; the thread must then be woken to end.
  writeFile(local() + "/f", std::string(100000, 'f'));
  const std::set<std::string> before = transmitterThreads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.manager->sendFiles(paths({local() + "/f"}), str("/r"));
    ASSERT_TRUE(side.waitFor(
        [](const StateObserver& o) { return o.has(kRFBAFTStateTransferring, 0); }));
    // Neither notice may disturb the session, whatever its length: the end status that follows
    // must find it still alive.
    EXPECT_EQ(side.server(kRFBAFTReceiverStatus, std::vector<uint8_t>(7, 0)), kZResultOK);
    EXPECT_EQ(side.server(kRFBAFTStartFileReceive, std::vector<uint8_t>(9, 0)), kZResultOK);
    EXPECT_EQ(side.server(kRFBAFTEndStatus, c.payload).succeeded(),
              c.state == kRFBAFTStateFinished);
    ASSERT_TRUE(side.waitFor([&](const StateObserver& o) { return o.has(c.state, 0); }));
    EXPECT_EQ(side.manager->sessionCount(), 0u);
    if (c.payload == answer) {
      const StateObserver::Event* done = side.observer->last(kRFBAFTStateFinished);
      // A well-formed answer finishes the session even when it carries an error code; the code is
      // passed on in the notification and does not turn the state into failed.
      EXPECT_EQ(done->keys.at("errorCode"), "1000");
      EXPECT_EQ(done->keys.at("name"), "f 1");
    }
  }
  // Checked after the last side is gone, so a sender that was not woken by its answer would be
  // left over here and time out.
  EXPECT_TRUE(eventually([&] { return onlyThreadsOf(before); }));
}

// A receiver reads a server's start notices whatever their length.
TEST_F(RFBAppleFileTransferTest, ShortStartNoticesAreRead) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/f"}), str(local()));
  for (uint16_t command : {kRFBAFTStartFileSend, kRFBAFTStartFileReceive})
    for (size_t length : {0, 3, 7, 9, 10})
      EXPECT_EQ(side.server(command, std::vector<uint8_t>(length, 0)), kZResultOK) << length;
  EXPECT_EQ(side.manager->sessionCount(), 1u);
}

// Into a local folder the user may not write, a download fails as refused
// access. Root ignores permissions: the body runs as an ordinary user.
TEST_F(RFBAppleFileTransferTest, ReceivingIntoAClosedFolderFailsAsAccessRefused) {
  const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (geteuid() == 0 && !nobody) GTEST_SKIP() << "no user \"nobody\" to run as";
  ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
  // Readable but not writable, for the owner as for others, so it does not matter which user the
  // body runs as.
  ASSERT_EQ(chmod(local().c_str(), 0555), 0);
  auto body = [&]() -> int {
    Side side;
    side.manager->retrieveFiles(paths({"/r/f"}), str(local()));
    // The negative values separate two ways to go wrong: -2 when the start message was accepted,
    // -1 when no failure was reported in time.
    if (side.server(kRFBAFTSessionInfo, sessionInfo(0)).succeeded()) return -2;
    if (!side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }))
      return -1;
    return std::stoi(side.observer->last(kRFBAFTStateFailed)->keys.at("errorCode"));
  };
  EXPECT_EQ(nobody ? filetest::runAsNobody(body) : body(), 1000);
  // Made writable again so that the scratch folder can be cleared away.
  chmod(local().c_str(), 0755);
}

// What only a receiver may be sent is refused by a sending session, which
// goes on sending.
TEST_F(RFBAppleFileTransferTest, ReceiverMessagesAreRefusedByASender) {
  struct Case {
    uint16_t command;
    std::vector<uint8_t> payload;
  } cases[] = {
      {kRFBAFTSessionInfo, sessionInfo(1)},
      {kRFBAFTNewItem, newItem(1, 0, "f")},
      {kRFBAFTFileData, fileData("x")},
      {kRFBAFTCompressedFileData, compressedData("x", 1)},
      {kRFBAFTSessionEnd, {}},
  };
  writeFile(local() + "/f", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Side side;
    side.manager->sendFiles(paths({local() + "/f"}), str("/r"));
    ASSERT_TRUE(side.waitFor(
        [](const StateObserver& o) { return o.has(kRFBAFTStateTransferring, 0); }));
    // The item is out before the server's command comes.
    ASSERT_TRUE(eventually([&] {
      auto m = side.wire->commands();
      return std::find(m.begin(), m.end(), kRFBAFTNewItem) != m.end();
    }));
    // A failed command aborts the session like any other failure.
    EXPECT_TRUE(side.server(c.command, c.payload).failed());
    ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }));
    EXPECT_EQ(side.observer->last(kRFBAFTStateFailed)->keys.at("errorCode"), "5");
    EXPECT_EQ(side.manager->sessionCount(), 0u);
    ASSERT_TRUE(eventually([&] {
      auto m = side.wire->commands();
      return !m.empty() && m.back() == kRFBAFTSessionEnd;
    }));
    // The refusal ends the sender: it wakes from waiting for the go-ahead, sends one Cancel and
    // then its SessionEnd, and no file data comes between them.
    EXPECT_EQ(side.wire->commands(),
              (std::vector<uint16_t>{kRFBAFTStartFileReceive, kRFBAFTSessionInfo, kRFBAFTNewItem,
                                     kRFBAFTCancel, kRFBAFTSessionEnd}));
  }
}

// A stop or cancel tells the server even when everything was already sent;
// the server's own EndStatus is answered by no Cancel.
TEST_F(RFBAppleFileTransferTest, AbortsSendCancelEvenAfterTheLastItem) {
  // `end` is the action that finishes the session, and `cancel` says whether a Cancel must follow
  // on the wire.
  struct Case {
    const char* name;
    std::function<void(Side&)> end;
    bool cancel;
  } cases[] = {
      {"stop request",
       [](Side& s) {
         ZSmartPtr<ZMutableDictionary> info;
         ZMutableDictionary::dictionary(info);
         ZSmartPtr<ZNumber> manager, id;
         ZNumber::numberWithUnsignedLongLong(manager, s.manager->managerId());
         ZNumber::numberWithUnsignedLongLong(id, 0);
         info->setObjectForKey(manager, str("managerID"));
         info->setObjectForKey(id, str("sessionID"));
         ZSmartPtr<ZNotificationCenter> center;
         ZNotificationCenter::defaultCenter(center);
         // The stop takes effect during this call: the checks after `end` run at once, without a
         // turn of the main loop.
         center->postNotificationName(str("HVFTSupervisorWantsToStopSession"), nullptr, info);
       },
       true},
      {"cancel all", [](Side& s) { s.manager->cancelAll(); }, true},
      {"end status",
       [](Side& s) {
         ignoreResult(s.server(kRFBAFTEndStatus, {0, 0, 0, 0}),
                      "the test checks the outcome, not this call");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    // The download folder is empty here, so everything is sent without a go-ahead. The session
    // nevertheless stays registered until the server answers or it is aborted.
    side.manager->sendFiles(paths({local()}), str("/r"));
    ASSERT_TRUE(eventually([&] {
      auto m = side.wire->commands();
      return !m.empty() && m.back() == kRFBAFTSessionEnd;
    }));
    c.end(side);
    EXPECT_EQ(side.manager->sessionCount(), 0u);
    std::vector<uint16_t> expected = {kRFBAFTStartFileReceive, kRFBAFTSessionInfo,
                                      kRFBAFTNewItem, kRFBAFTSessionEnd};
    // Here the Cancel comes after SessionEnd, because the sending was already over. A sender
    // stopped while waiting writes the two in the other order.
    if (c.cancel) expected.push_back(kRFBAFTCancel);
    EXPECT_EQ(side.wire->commands(), expected);
  }
}

// The server's EndStatus stops a sender still waiting to send its data:
// its last message is SessionEnd, with no Cancel.
TEST_F(RFBAppleFileTransferTest, EndStatusWhileWaitingSendsNoCancel) {
  writeFile(local() + "/f", "data");
  Side side;
  side.manager->sendFiles(paths({local() + "/f"}), str("/r"));
  ASSERT_TRUE(
      side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateTransferring, 0); }));
  // Three messages mean that the item is out and the sender stands waiting for the go-ahead; an
  // earlier answer would meet it at some other point.
  ASSERT_TRUE(eventually([&] { return side.wire->commands().size() == 3; }));
  EXPECT_EQ(side.server(kRFBAFTEndStatus, {0, 28, 0, 0}), kZResultOK);
  ASSERT_TRUE(eventually([&] {
    auto m = side.wire->commands();
    return !m.empty() && m.back() == kRFBAFTSessionEnd;
  }));
  EXPECT_EQ(side.wire->commands(),
            (std::vector<uint16_t>{kRFBAFTStartFileReceive, kRFBAFTSessionInfo, kRFBAFTNewItem,
                                   kRFBAFTSessionEnd}));
}

// Stated lengths are checked against the message, not against what
// follows it in memory: each message here is whole but for its last byte.
TEST_F(RFBAppleFileTransferTest, LengthsRunningPastTheMessageAreRefused) {
  struct Case {
    const char* name;
    uint16_t command;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"file data", kRFBAFTFileData, fileData("abc")},
      {"compressed file data", kRFBAFTCompressedFileData, compressedData("abc", 3)},
      {"link target", kRFBAFTNewItem, newItem(3, 0, "l", "abc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.manager->retrieveFiles(paths({"/r/f"}), str(local()));
    ASSERT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(3)), kZResultOK);
    // Data needs an open file to go to, or it would be dropped with success. The link is itself an
    // item and is sent directly.
    if (c.command != kRFBAFTNewItem) {
      ASSERT_EQ(side.server(kRFBAFTNewItem, newItem(1, 0, "f")), kZResultOK);
    }
    // The buffer stays whole and only the stated size is one byte less, so the missing byte does
    // exist in memory. A check that looked at anything but the message size would accept it.
    EXPECT_TRUE(
        side.manager->handleMessage(0, c.command, c.payload.data(), c.payload.size() - 1).failed());
    EXPECT_EQ(side.manager->sessionCount(), 0u);
    EXPECT_TRUE(tree(local()).empty());
  }
}

// No array, no folder or an entry that is no path: nothing to send, or a
// session that fails when the server starts it.
TEST_F(RFBAppleFileTransferTest, RequestsWithoutPathsMakeNothing) {
  Side side;
  side.manager->sendFiles(nullptr, str("/r"));
  side.manager->retrieveFiles(nullptr, str(local()));
  ZSmartPtr<ZMutableArray> mixed;
  ZMutableArray::create(mixed);
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, 1);
  // An array that is not empty but holds a number where a path belongs; neither direction may make
  // a session from it.
  mixed->addObject(number);
  side.manager->retrieveFiles(mixed, str(local()));
  side.manager->sendFiles(mixed, str("/r"));
  EXPECT_EQ(side.manager->sessionCount(), 0u);
  // Without a local folder the session is still made, and the failure comes only when the server
  // starts it. The count goes from 1 to 0 within the next lines.
  side.manager->retrieveFiles(paths({"/r/f"}), nullptr);
  EXPECT_EQ(side.manager->sessionCount(), 1u);
  EXPECT_TRUE(side.server(kRFBAFTSessionInfo, sessionInfo(0)).failed());
  EXPECT_EQ(side.manager->sessionCount(), 0u);
}

// Closing the connection reports each session failed once.
TEST_F(RFBAppleFileTransferTest, CancelAllReportsEachSessionOnce) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/a", "/r/b"}), str(local()));
  side.manager->cancelAll();
  ASSERT_TRUE(side.waitFor([](const StateObserver& o) {
    return o.has(kRFBAFTStateFailed, 0) && o.has(kRFBAFTStateFailed, 1);
  }));
  // The condition never holds, so the loop simply runs for 50 ms. That gives a second report of
  // the same failure time to arrive and be counted.
  ZMainThreadLoop::runUntil([] { return false; }, 0.05);
  int failed = 0;
  for (const auto& e : side.observer->events) failed += e.state == kRFBAFTStateFailed;
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(side.manager->sessionCount(), 0u);
  // The last started event belongs to the second path, session 1, so name and reveal path are
  // those of "b".
  const StateObserver::Event* started = side.observer->last(kRFBAFTStateStarted);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->keys.at("isTransmitter"), "0");
  EXPECT_EQ(started->keys.at("name"), "b");
  EXPECT_EQ(started->keys.at("revealPath"), local() + "/b");
  EXPECT_EQ(started->keys.at("serverName"), "server");
}

// Messages and reports naming no live session change nothing; only those
// are logged as not found.
TEST_F(RFBAppleFileTransferTest, UnknownSessionIdsAreDropped) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/a"}), str(local()));
  {
    // Captures only the two calls of this block: the known id 0 must log nothing of the kind
    // before the unknown id 7 does, since the captured text is not cleared in between.
    ZLogCapture capture;
    EXPECT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(1), 0), kZResultOK);
    EXPECT_FALSE(capture.contains("session with ID 0 not found!"));
    EXPECT_EQ(side.server(kRFBAFTSessionInfo, sessionInfo(1), 7), kZResultOK);
    EXPECT_TRUE(capture.contains("session with ID 7 not found!"));
  }
  // These are the calls a session makes to its manager. One that comes after its session has been
  // removed looks just like this one with an id that never existed.
  side.manager->sessionPreparing(7);
  side.manager->sessionTransferStarted(7);
  side.manager->sessionProgress(7);
  side.manager->sessionFailed(7);
  side.manager->sessionFinished(7);
  ZMainThreadLoop::runUntil([] { return false; }, 0.05);
  EXPECT_EQ(side.manager->sessionCount(), 1u);
  for (const auto& e : side.observer->events) EXPECT_EQ(e.sessionId, 0u) << e.state;
}

// Releasing the manager with the connection reports its sessions failed.
TEST_F(RFBAppleFileTransferTest, ReleasingTheManagerEndsItsSessions) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/a"}), str(local()));
  // The observer still matches, as it holds the id and not the manager. An error code of "0" then
  // marks a session ended without an error of its own.
  side.manager = nullptr;
  ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }));
  EXPECT_EQ(side.observer->last(kRFBAFTStateFailed)->keys.at("errorCode"), "0");
}

TEST_F(RFBAppleFileTransferTest, AServerCancelDoesNotStopTheSession) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/f"}), str(local()));
  ignoreResult(side.server(kRFBAFTSessionInfo, sessionInfo(1)),
               "the test checks the outcome, not this call");
  // Accepted and without effect: the item and the data sent afterwards are still received and the
  // file is complete.
  EXPECT_EQ(side.server(kRFBAFTCancel, {}), kZResultOK);
  ignoreResult(side.server(kRFBAFTNewItem, newItem(1, 0, "f")),
               "the test checks the outcome, not this call");
  ignoreResult(side.server(kRFBAFTFileData, fileData("1")),
               "the test checks the outcome, not this call");
  EXPECT_EQ(side.server(kRFBAFTSessionEnd, {}), kZResultOK);
  EXPECT_EQ(readFile(local() + "/f"), "1");
}

TEST_F(RFBAppleFileTransferTest, SessionIdsAndTheGoAhead) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/a", "/r/b"}), str(local()));
  ignoreResult(side.server(kRFBAFTSessionInfo, sessionInfo(0), 0),
               "the test checks the outcome, not this call");
  ignoreResult(side.server(kRFBAFTSessionEnd, {}, 0),
               "the test checks the outcome, not this call");  // fails: no item; session 0 is gone
  ASSERT_EQ(side.manager->sessionCount(), 1u);
  // Session 0 has already ended, yet the new one gets number 2: numbers are not used again, so a
  // late message for an old session cannot reach a new one.
  side.manager->retrieveFiles(paths({"/r/c"}), str(local()));
  ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateStarted, 2); }));
  std::vector<uint64_t> started;
  for (const auto& e : side.observer->events)
    if (e.state == kRFBAFTStateStarted) started.push_back(e.sessionId);
  EXPECT_EQ(started, (std::vector<uint64_t>{0, 1, 2}));
  // A message for a session that is gone is dropped.
  EXPECT_EQ(side.server(kRFBAFTFileData, fileData("x"), 0), kZResultOK);

  // Only the first of two senders may go.
  Side senders;
  std::string a = local() + "/big-a", b = local() + "/big-b";
  writeFile(a, std::string(1000, 'a'));
  writeFile(b, std::string(1000, 'b'));
  // This early go-ahead must not be saved up. If it were, it would let the second sender go
  // together with the first further down.
  senders.manager->allowSending();  // nothing to let go yet
  senders.manager->sendFiles(paths({a, b}), str("/r"));
  ASSERT_TRUE(senders.waitFor([](const StateObserver& o) {
    return o.has(kRFBAFTStateTransferring, 0) && o.has(kRFBAFTStateTransferring, 1);
  }));
  senders.manager->allowSending();
  ASSERT_TRUE(eventually([&] {
    for (const Message& m : senders.wire->messages())
      if (m.command == kRFBAFTSessionEnd && m.sessionId == 0) return true;
    return false;
  }));
  // Session 1 may have announced its item, but it must still be waiting when session 0 has
  // finished: one go-ahead serves one sender.
  for (const Message& m : senders.wire->messages())
    if (m.sessionId == 1) {
      EXPECT_NE(m.command, kRFBAFTFileData);
    }
}

TEST_F(RFBAppleFileTransferTest, StopRequestsReachOnlyTheirManager) {
  Side side;
  side.manager->retrieveFiles(paths({"/r/a"}), str(local()));
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  // Posts the supervisor's request with any manager and session number. `withSession` leaves the
  // session key out altogether, which is not the same as naming session 0.
  auto stop = [&](uint64_t manager, bool withSession = true, uint64_t session = 0) {
    ZSmartPtr<ZMutableDictionary> info;
    ZMutableDictionary::dictionary(info);
    ZSmartPtr<ZNumber> m, s;
    ZNumber::numberWithUnsignedLongLong(m, manager);
    ZNumber::numberWithUnsignedLongLong(s, session);
    info->setObjectForKey(m, str("managerID"));
    if (withSession) info->setObjectForKey(s, str("sessionID"));
    center->postNotificationName(str("HVFTSupervisorWantsToStopSession"), nullptr, info);
  };
  stop(side.manager->managerId() + 1);
  EXPECT_EQ(side.manager->sessionCount(), 1u);
  // No session named, one past the 32-bit numbers, or one the manager does
  // not have: session 0 stays.
  stop(side.manager->managerId(), false);
  // 2 to the power of 32, cut to 32 bits, is 0. A manager that narrowed the number without
  // checking it would stop session 0 here.
  stop(side.manager->managerId(), true, uint64_t{1} << 32);
  stop(side.manager->managerId(), true, 5);
  EXPECT_EQ(side.manager->sessionCount(), 1u);
  // The default session is 0, so this one request fits completely and must stop it, showing that
  // the refusals above were not due to the way requests are posted.
  stop(side.manager->managerId());
  EXPECT_EQ(side.manager->sessionCount(), 0u);
  EXPECT_EQ(side.wire->commands().back(), kRFBAFTCancel);
}

// A sender waiting for the go-ahead when its connection closes: the manager
// reports it failed and goes; the sending thread ends on its own.
TEST_F(RFBAppleFileTransferTest, ClosingTheConnectionEndsAWaitingSender) {
  // Taken before the side exists, so its sender is certainly not among these threads.
  const std::set<std::string> before = transmitterThreads();
  {
    Side side;
    writeFile(local() + "/f", std::string(200000, 'f'));
    side.manager->sendFiles(paths({local() + "/f"}), str("/r"));
    ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateTransferring, 0); }));
    side.manager->cancelAll();
    ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }));
    EXPECT_EQ(side.observer->last(kRFBAFTStateFailed)->keys.at("errorCode"), "0");
    // The server hears of it.
    ASSERT_TRUE(eventually([&] {
      auto m = side.wire->commands();
      return !m.empty() && m.back() == kRFBAFTSessionEnd;
    }));
    auto m = side.wire->commands();
    // The Cancel comes directly before SessionEnd: the waiting sender is woken, tells the server
    // and closes its sequence.
    EXPECT_EQ(m[m.size() - 2], kRFBAFTCancel);
  }
  EXPECT_TRUE(eventually([&] { return onlyThreadsOf(before); }));
}

// A file cut short after it was announced ends the sending as failed: no
// chunk is padded, none is waited for.
TEST_F(RFBAppleFileTransferTest, AFileCutShortWhileSentFails) {
  const std::string path = local() + "/f";
  writeFile(path, std::string(200000, 'f'));
  Side side;
  side.manager->sendFiles(paths({path}), str("/r"));
  // Announced at 200000 bytes; cut to 70000, the second chunk comes short.
  ASSERT_TRUE(eventually([&] {
    auto m = side.wire->commands();
    return !m.empty() && m.back() == kRFBAFTNewItem;
  }));
  // The first chunk takes 65536 of the 70000 bytes and leaves 4464, fewer than the second chunk
  // needs. The sender has already stated a size of 200000, so it cannot end normally.
  ASSERT_EQ(truncate(path.c_str(), 70000), 0);
  side.manager->allowSending();
  ASSERT_TRUE(side.waitFor([](const StateObserver& o) { return o.has(kRFBAFTStateFailed, 0); }));
  EXPECT_EQ(side.observer->last(kRFBAFTStateFailed)->keys.at("errorCode"), "5");
  ASSERT_TRUE(eventually([&] {
    auto m = side.wire->commands();
    return !m.empty() && m.back() == kRFBAFTSessionEnd;
  }));
  int chunks = 0;
  for (uint16_t command : side.wire->commands()) chunks += command == kRFBAFTFileData;
  // The short second chunk must not appear on the wire at all, neither filled up nor cut down.
  EXPECT_EQ(chunks, 1);
}

// A connection whose peer stops reading: once stalled, writes wait.
class StalledOutput : public ZOutputStream {
 public:
  const char* className() const override { return "StalledOutput"; }
  ZResult write(const void* bytes, uint64_t length) override {
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Recognises file data by the first byte 34 and the command at byte 8, which relies on a
    // message's head arriving at the start of one write. The length test keeps the command read
    // within the buffer.
    if (length >= 10 && b[0] == 34 && rfbGet16(b + 8) == kRFBAFTFileData) ++m_fileData;
    if (m_stallAt > 0 && m_fileData >= m_stallAt) {
      m_stalled = true;
      // The stall is set off once. The count stays at or above the threshold, so without this
      // reset the next write after stall(false) would stall again.
      m_stallAt = 0;
    }
    if (m_stalled) {
      ++m_blocked;
      // Waiting gives up the lock, so stall() and blocked() can still be called while a writer is
      // held here. Writes of other kinds are held as well, not just file data.
      m_changed.wait(lock, [&] { return !m_stalled; });
      --m_blocked;
    }
    return kZResultOK;
  }
  void stall(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stalled = on;
    // Several writers may be held at once, so all are woken; after stall(true) they find the flag
    // still set and go on waiting.
    m_changed.notify_all();
  }
  // Stalls from the write that carries the count-th file data on: a sender
  // writing to memory could finish the file before a stall from outside.
  void stallAtFileData(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stallAt = count;
  }
  int fileData() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileData;
  }
  int blocked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocked;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stalled = false;
  int m_fileData = 0;
  int m_blocked = 0;
  int m_stallAt = 0;
};

// A cancel while the server has stopped reading returns at once: the
// sender, blocked in its write, sends the Cancel once it can.
TEST_F(RFBAppleFileTransferTest, CancelReturnsWhileTheServerDoesNotRead) {
  // This test builds its own writer and manager because a Side always writes to a stream that
  // takes everything at once.
  const std::set<std::string> before = transmitterThreads();
  const std::string path = local() + "/big";
  writeFile(path, std::string(8u << 20, 'x'));
  ZSmartPtr<StalledOutput> output = new StalledOutput;
  ZSmartPtr<RFBNetworkDest> writer = new RFBNetworkDest(output);
  ZSmartPtr<RFBAppleFileTransferManager> manager;
  RFBAppleFileTransferManager::create(manager, writer, str("server"));
  // 8 MiB make 128 chunks, so the third comes early in the file and the sender is surely held with
  // data left. Set before sending starts, since the count runs from the first chunk.
  output->stallAtFileData(3);
  manager->sendFiles(paths({path}), str("/remote"));
  manager->allowSending();
  ASSERT_TRUE(eventually([&] { return output->blocked() > 0; }));
  std::atomic<bool> returned{false};
  // A thread of its own, so a cancel that does block shows up as a missed 3-second limit and does
  // not hang the test.
  std::thread canceller([&] {
    manager->cancelAll();
    returned = true;
  });
  const bool prompt = eventually([&] { return returned.load(); }, 3);
  // Must come before join() whatever the result was: a blocked cancel would otherwise never
  // return. The result is checked only after the join, so that the thread has ended in any case.
  output->stall(false);
  canceller.join();
  EXPECT_TRUE(prompt);
  EXPECT_TRUE(eventually([&] { return onlyThreadsOf(before); }));
  manager = nullptr;
  // There is no Side here to clear the queue, so this short run delivers what the manager posted
  // before the next test starts.
  ZMainThreadLoop::runUntil([] { return false; }, 0.05);
}

}  // namespace
