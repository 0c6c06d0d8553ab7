// The HTTP layer above one exchange, driven line by line from standard input
// for httpstore_crosscheck.py: the cookie jar, the credential storage over a
// keychain folder, the idle connection pool with given times, the download
// queue and the URL loader against the script's server. Texts that may hold
// spaces are given in hex; "-" stands for null. One command per line:
//
//   jar                               a new cookie jar
//   setc HOSTHEX PATHHEX VALUEHEX     parse a Set-Cookie value and store it:
//                                     "stored" or "refused"
//   getc HOSTHEX PATHHEX SECURE       "cookie HEX" of the Cookie field, or
//                                     "cookie -"
//   jarcount                          "count N"
//   pool                              a new connection pool
//   pret ID SCHEME HOST PORT PROXY VERIFY NOW
//   ptake SCHEME HOST PORT PROXY VERIFY NOW     "entry ID" or "entry -"
//                                     PROXY: "-" or TYPE:HOST:PORT
//   cred FOLDER                       a new storage over the keychain folder
//   cset SPACE USERHEX PASSHEX        "result N"
//   cget SPACE                        "creds -" or "creds U:P,..." (hex,
//                                     sorted)
//   cdel SPACE                        "result N"
//                                     SPACE: PROTO HOST PORT REALMHEX METHOD
//   dq                                a new download queue
//   dadd mem|file URL NAME            queue an item (NAME "-" for memory)
//   dhook recv|end INDEX cancel|cancelnext|cancelall|add|drop [KIND URL]
//                                     what the delegate does from inside its
//                                     call for the item (add: a new item)
//   dcancel INDEX; dcancelall
//   drun SECONDS                      run until every item was reported
//   drecv INDEX SECONDS               run until the item holds a byte
//   dfile INDEX                       "file PATHHEX|- LEN FNV" of a file item
//   dreport                           the events so far, then "done"
//   load URL TIMEOUT MAXBODY ENDPOINT [RELEASE]
//                                     "complete N RESULT STATUS LEN FNV"
//                                     (RELEASE 1: the loader is let go of
//                                     inside its completion)
//                                     (ENDPOINT: a port on 127.0.0.1 for the
//                                     own engine's socket endpoint, or 0)
//   load2 URL URL ENDPOINT            two loads at once: two "complete" lines
//   loadcancel URL AFTER ENDPOINT     "completions N" after a cancel
//   sync URL                          "sync RESULT STATUS LEN FNV"
//   quit
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainFileStore.h"
#include "http/ZDownloadQueue.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPConnectionManager.h"
#include "http/ZHTTPCookie.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPCredentialStorage.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPURLLoader.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZSocketEndpoint.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "ToolBytes.h"
#include "ToolResults.h"

namespace {

// The bytes are handed over with their size, not as a C string, so a NUL byte decoded from hex
// does not decide where the text ends.
ZSmartPtr<ZString> text(const std::string& value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithBytes(out, value.data(), value.size(), kZStringEncodingUTF8);
  return out;
}

std::string hex(const std::string& bytes) { return crosscheck::hexText(bytes); }

std::string unhex(const std::string& digits) { return crosscheck::bytesFromHex(digits); }

// "-" is null, anything else hex.
ZSmartPtr<ZString> hexText(const std::string& field) {
  // The test comes before decoding. A field missing from the line arrives as an empty string, not
  // as "-", so it takes the text branch and is not treated as null.
  return field == "-" ? ZSmartPtr<ZString>() : text(unhex(field));
}

// Null and the empty string both come out empty. Where an answer has to tell them apart, the
// caller tests the pointer first, as getCookie does before it prints "-".
std::string utf8(const ZString* s) { return s ? s->stdString() : std::string(); }

// Stands in for the content in an answer, so a large body takes one short number. Each byte is
// XORed in before the multiplication, which wraps modulo 2^64, so the order of the bytes matters.
// A length of zero returns the start value without reading the pointer.
uint64_t fnv(const uint8_t* bytes, size_t length) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < length; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

// The flush belongs to every line: a script that waits on a pipe for this answer before it sends
// the next command would otherwise wait while the text sits in the buffer.
void answer(const std::string& line) {
  std::fputs(line.c_str(), crosscheck::results());
  std::fputc('\n', crosscheck::results());
  std::fflush(crosscheck::results());
}

// ---------------------------------------------------------------- cookies

ZSmartPtr<ZHTTPCookieManager> gJar;

// Needs an earlier jar command, since gJar is null until then.
void setCookie(std::istringstream& in) {
  std::string host, path, value;
  in >> host >> path >> value;
  ZSmartPtr<ZHTTPCookie> cookie;
  // The command line gives host, path and value, while this call takes the value first.
  ZHTTPCookie::createFromHeader(cookie, hexText(value), hexText(host), hexText(path));
  // A header that yields no cookie object is what "refused" means. The jar is not touched in that
  // case.
  if (!cookie) return answer("refused");
  gJar->setCookie(cookie);
  answer("stored");
}

void getCookie(std::istringstream& in) {
  std::string host, path;
  int secure = 0;
  in >> host >> path >> secure;
  ZSmartPtr<ZHTTPCookie> cookie;
  // The cookie can stay null here, and then the field stays null too, so both a missing cookie and
  // a missing field are answered as "cookie -".
  gJar->cookieFor(cookie, hexText(host), hexText(path), secure != 0);
  ZSmartPtr<ZString> field;
  if (cookie) cookie->cookieHeader(field);
  answer("cookie " + (field ? hex(utf8(field)) : std::string("-")));
}

// ---------------------------------------------------------------- pool

ZSmartPtr<ZHTTPConnectionManager> gPool;
// Gives a pooled entry the number the script knows it by. The keys are bare addresses and keep no
// entry alive. If a new entry lands on the address of a freed one, the assignment in poolReturn
// overwrites the old number.
std::map<const ZHTTPConnectionEntry*, int> gEntryIds;

// Cuts at the first and the last colon, so colons inside the host survive. For "HTTP:proxy:8080" a
// is 4 and b is 10: the type is the first 4 characters, the host the 5 from position 5, and the
// port is what follows position 10.
ZSmartPtr<ZProxyInfo> proxyFrom(const std::string& given) {
  if (given == "-") return nullptr;
  const size_t a = given.find(':');
  const size_t b = given.rfind(':');
  ZSmartPtr<ZProxyInfo> out;
  ZProxyInfo::create(out, text(given.substr(0, a)), text(given.substr(a + 1, b - a - 1)),
                     std::stoll(given.substr(b + 1)), nullptr, nullptr);
  return out;
}

// What pret and ptake have in common. The time in now comes from the script and goes straight to
// the pool's calls, so idle times can be played through without waiting for them.
struct PoolKey {
  ZSmartPtr<ZString> scheme;
  ZSmartPtr<ZHostEndpoint> endpoint;
  ZSmartPtr<ZProxyInfo> proxy;
  bool verify = true;
  double now = 0;
};

// Reads from wherever the stream stands, so a caller with fields of its own in front must take
// those off first.
PoolKey poolKey(std::istringstream& in) {
  std::string scheme, host, proxy;
  int64_t port = 0;
  int verify = 1;
  PoolKey key;
  in >> scheme >> host >> port >> proxy >> verify >> key.now;
  key.scheme = text(scheme);
  ZHostEndpoint::create(key.endpoint, text(host), port);
  key.proxy = proxyFrom(proxy);
  key.verify = verify != 0;
  return key;
}

void poolReturn(std::istringstream& in) {
  // ID stands before the key on the line and has to be read before poolKey takes the rest.
  int id = 0;
  in >> id;
  PoolKey key = poolKey(in);
  ZSmartPtr<ZHTTPConnectionEntry> entry = new ZHTTPConnectionEntry(
      key.scheme, key.endpoint, key.proxy, key.verify, nullptr, nullptr, false);
  // Recorded while the local pointer still holds the entry, so the address is certain to be the
  // live one even if the pool does not keep it.
  gEntryIds[entry.get()] = id;
  gPool->returnEntryAt(entry, key.now);
}

// The entry found is held by the local pointer and is not handed back to the pool here. A script
// that wants it pooled again sends another pret.
void poolTake(std::istringstream& in) {
  PoolKey key = poolKey(in);
  ZSmartPtr<ZHTTPConnectionEntry> entry;
  gPool->takeEntryAt(entry, key.scheme, key.endpoint, key.proxy, key.verify, key.now);
  answer("entry " + (entry ? std::to_string(gEntryIds[entry.get()]) : std::string("-")));
}

// ---------------------------------------------------------------- credentials

ZSmartPtr<ZHTTPCredentialStorage> gCredentials;

// Builds three layers, each over the one before: the file store on the folder, the keychain on the
// store, the credential storage on the keychain. A repeated cred builds them anew and replaces
// gCredentials. The folder is read as a plain word, so its path cannot hold spaces.
void openCredentials(std::istringstream& in) {
  std::string folder;
  in >> folder;
  ZSmartPtr<ZKeychainStore> store;
  ZKeychainFileStore::create(store, text(folder));
  ZSmartPtr<ZKeychain> keychain;
  ZKeychainApple::create(keychain, store);
  gCredentials = new ZHTTPCredentialStorage(keychain);
}

// Takes exactly five fields and leaves the stream at whatever follows them. The protocol comes
// first on the line but third in the constructor. The realm goes through unhex and not hexText, so
// "-" does not mean null here.
ZSmartPtr<ZHTTPProtectionSpace> space(std::istringstream& in) {
  std::string protocol, host, realm, method;
  int32_t port = 0;
  in >> protocol >> host >> port >> realm >> method;
  return new ZHTTPProtectionSpace(text(host), port, text(protocol), text(unhex(realm)),
                                  text(method));
}

void credentialSet(std::istringstream& in) {
  // The space has to be read first: the user and password are the fields left over behind it.
  ZSmartPtr<ZHTTPProtectionSpace> where = space(in);
  std::string user, password;
  in >> user >> password;
  ZSmartPtr<ZHTTPCredential> credential;
  // Either of the two can be null, since hexText turns "-" into a null string.
  ZHTTPCredential::create(credential, hexText(user), hexText(password));
  answer("result " + std::to_string(int32_t(gCredentials->setCredential(credential, where))));
}

void credentialGet(std::istringstream& in) {
  ZSmartPtr<ZMutableDictionary> found;
  gCredentials->credentialsFor(found, space(in));
  // No dictionary at all gives "creds -". An empty dictionary passes this test and gives "creds "
  // with nothing behind it.
  if (!found) return answer("creds -");
  std::vector<std::string> pairs;
  ZDictionaryIterator it(found, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    auto* credential = zCast<ZHTTPCredential>(value.get());
    const std::string user = utf8(zCast<ZString>(key.get()));
    // User "ab" with password "cd" gives "6162:6364". A "?" in place of the password marks a value
    // that is not a credential, and a trailing "!" marks a credential whose own user differs from
    // the key it is stored under.
    pairs.push_back(hex(user) + ":" + (credential ? hex(utf8(credential->password())) : "?") +
                    (credential && utf8(credential->user()) != user ? "!" : ""));
  }
  // Sorting the finished texts makes the answer independent of the order in which the dictionary
  // hands out its keys.
  std::sort(pairs.begin(), pairs.end());
  std::string line = "creds ";
  for (size_t i = 0; i < pairs.size(); ++i) line += (i ? "," : "") + pairs[i];
  answer(line);
}

void credentialRemove(std::istringstream& in) {
  answer("result " + std::to_string(int32_t(gCredentials->removeCredentialsFor(space(in)))));
}

// ---------------------------------------------------------------- downloads

class Recorder;
// Null before the first dq and again after a drop hook, so the commands that use it test it first.
ZSmartPtr<ZDownloadQueue> gQueue;

// What the delegate does from inside one of its calls: on the first piece
// of an item ("recv") or when it ends ("end").
struct Hook {
  std::string when;
  // Position in Recorder::items, which is the order in which dadd and the add action created the
  // items.
  int index = -1;
  std::string action;   // cancel, cancelnext, cancelall, add, drop
  std::string kind;
  std::string url;
  // Makes a hook act once, although "recv" is raised again for each further piece of the same
  // item.
  bool fired = false;
};

// The delegate of the items and the record of what happened to them. An item is known by its
// position in items, and cancelled, pieces and ended use the same number. Each callback first
// writes down what it saw and then lets fire run the matching hooks, so the queue is changed from
// inside its own call.
class Recorder : public ZObject, public MDownloadQueueDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(Recorder, ZObject, MDownloadQueueDelegate)

 public:
  void didReceiveData(ZDownloadQueue* queue, ZDownloadQueueItem* item) override {
    const int index = indexOf(item);
    // A piece is reported after it was stored: the count covers it.
    if (item->received() == 0) events.push_back("badcount " + std::to_string(index));
    // Counted before the hooks run, so a failure that a hook sets off already includes this piece
    // in its count.
    ++pieces[index];
    fire(queue, index, "recv");
  }
  void didFinish(ZDownloadQueue* queue, ZDownloadQueueItem* item) override {
    const int index = indexOf(item);
    // The fields are index, bytes received, expected length and status, with 0 when there is no
    // response. A five-byte memory item may read "finish 0 5 5 200 mem 5" followed by the hash.
    std::string line = "finish " + std::to_string(index) + ' ' +
                       std::to_string(item->received()) + ' ' +
                       std::to_string(item->expectedLength()) + ' ' +
                       std::to_string(item->response() ? item->response()->statusCode() : 0);
    // Whether the item holds data decides between the two forms. Without it the bytes are read
    // back from the destination file, so the answer shows what really reached the disk.
    if (item->data()) {
      line += " mem " + std::to_string(item->data()->length()) + ' ' +
              std::to_string(fnv(item->data()->bytes(), item->data()->length()));
    } else {
      line += " file " + fileDigest(item);
    }
    // Stored before fire runs, so events caused by a hook are listed after the one that triggered
    // it.
    events.push_back(line);
    ended.push_back(index);
    fire(queue, index, "end");
  }
  void didFail(ZDownloadQueue* queue, ZDownloadQueueItem* item, ZResult code) override {
    const int index = indexOf(item);
    // The third number is how many pieces had been reported before the failure. An item that never
    // received one gets 0, because the map creates the missing count.
    events.push_back("fail " + std::to_string(index) + ' ' + std::to_string(int32_t(code)) + ' ' +
                     std::to_string(pieces[index]) + ' ' +
                     std::to_string(item->response() ? item->response()->statusCode() : 0));
    ended.push_back(index);
    fire(queue, index, "end");
  }

  // The hook's version of downloadAdd. A hook carries no file name, so file items made here share
  // one fixed name.
  void add(ZDownloadQueue* queue, const std::string& kind, const std::string& address) {
    ZSmartPtr<ZDownloadQueueItem> item =
        kind == "file" ? new ZDownloadQueueItem(text(address), text("hooked.bin"), nullptr)
                       : new ZDownloadQueueItem(text(address), nullptr);
    // The item enters both vectors before the queue sees it. If the queue calls the delegate from
    // within addItem, indexOf already finds it.
    items.push_back(item);
    cancelled.push_back(false);
    queue->addItem(item, this);
  }

  // Runs each matching hook in the order the dhook commands gave them. The loop holds references
  // into hooks, so no action may add to that vector; the add action grows items and cancelled
  // instead.
  void fire(ZDownloadQueue* queue, int index, const char* when) {
    for (Hook& hook : hooks) {
      if (hook.fired || hook.index != index || hook.when != when) continue;
      // Set before the action, because cancelling or adding can lead back into this method, and
      // the same hook would then run again.
      hook.fired = true;
      if (hook.action == "cancel") {
        // Marked before the call, so allReported stops waiting for this item whether or not the
        // queue reports a cancelled one.
        cancelled[index] = true;
        queue->cancelItem(items[index]);
      } else if (hook.action == "cancelnext" && index + 1 < static_cast<int>(items.size())) {
        // The bound is part of the branch condition: for the last item no action follows, though
        // the hook still counts as fired.
        cancelled[index + 1] = true;
        queue->cancelItem(items[index + 1]);
      } else if (hook.action == "cancelall") {
        // Items that have already ended are marked as well. The mark does no more than lift the
        // wait for them.
        for (size_t i = 0; i < cancelled.size(); ++i) cancelled[i] = true;
        queue->cancelAll();
      } else if (hook.action == "add") {
        add(queue, hook.kind, hook.url);
      } else if (hook.action == "drop") {
        // This gives up the tool's reference while the queue is still inside its delegate call.
        // The items are marked first, since reports from the dropped queue can no longer be
        // counted on and drun would wait out its full time.
        for (size_t i = 0; i < cancelled.size(); ++i) cancelled[i] = true;
        gQueue = nullptr;
      }
    }
  }
  // Gives "-" for an item without a path, "missing" when the file cannot be opened, and otherwise
  // its length and hash. An existing empty file therefore differs from a missing one: its length
  // is 0.
  static std::string fileDigest(ZDownloadQueueItem* item) {
    ZString* path = item->destinationPath();
    if (!path) return "-";
    FILE* file = std::fopen(utf8(path).c_str(), "rb");
    if (!file) return "missing";
    std::string bytes;
    char buffer[65536];
    // Reads until fread returns nothing, so the size need not be known. A file of 70000 bytes
    // takes a read of 65536, one of 4464 and a last one of 0.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return std::to_string(bytes.size()) + ' ' +
           std::to_string(fnv(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }

  // Compares addresses, not URLs, so two items for the same address keep separate numbers. An item
  // that is not in the list gives -1.
  int indexOf(ZDownloadQueueItem* item) const {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].get() == item) return static_cast<int>(i);
    return -1;
  }

  // Holds a reference to each item, so its address stays unique for indexOf and dfile can still
  // ask for its path after the queue is done with it.
  std::vector<ZSmartPtr<ZDownloadQueueItem>> items;
  std::vector<std::string> events;
  std::vector<int> ended;
  std::map<int, int> pieces;
  // Grows together with items, one flag for each, so that both can be read with the same index.
  std::vector<bool> cancelled;
  std::vector<Hook> hooks;
};

const char Recorder::kClassName[] = "Recorder";

ZSmartPtr<Recorder> gRecorder;

// The condition drun waits on: each item was either marked cancelled or has finished or failed.
// With no items it is true at once. Items are counted afresh on each call, so one added by a hook
// during the run is waited for as well.
bool allReported() {
  for (size_t i = 0; i < gRecorder->items.size(); ++i)
    if (!gRecorder->cancelled[i] &&
        std::find(gRecorder->ended.begin(), gRecorder->ended.end(), static_cast<int>(i)) ==
            gRecorder->ended.end())
      return false;
  return true;
}

void downloadAdd(std::istringstream& in) {
  std::string kind, address, name;
  in >> kind >> address >> name;
  ZSmartPtr<ZDownloadQueueItem> item =
      kind == "file" ? new ZDownloadQueueItem(text(address), text(name), nullptr)
                     : new ZDownloadQueueItem(text(address), nullptr);
  // Kept even when there is no queue to take it, so the script's numbering of later items stays
  // right.
  gRecorder->items.push_back(item);
  // A queue the delegate dropped takes nothing more.
  gRecorder->cancelled.push_back(!gQueue);
  if (gQueue) gQueue->addItem(item, gRecorder.get());
}

void downloadCancel(std::istringstream& in) {
  size_t index = 0;
  in >> index;
  // An unknown index or a dropped queue is passed over without an answer line.
  if (index >= gRecorder->items.size() || !gQueue) return;
  gRecorder->cancelled[index] = true;
  gQueue->cancelItem(gRecorder->items[index]);
}

// The events are not cleared, so a second report repeats them from the start; dq begins a new
// list. A count line stands between the events and "done", with "-" once the queue was dropped.
void downloadReport() {
  for (const std::string& line : gRecorder->events) answer(line);
  answer("count " + (gQueue ? std::to_string(gQueue->count()) : std::string("-")));
  answer("done");
}

// ---------------------------------------------------------------- loader

class LoadOutcome : public ZObject {
 public:
  void complete(ZHTTPURLLoader*, ZResult result, ZHTTPResponse* response, ZMutableData* body) {
    // Counted rather than flagged, so that a load which completes twice shows up as 2 in the
    // answer.
    ++completions;
    std::ostringstream line;
    line << int32_t(result) << ' ' << (response ? response->statusCode() : 0) << ' ';
    // A null body is written "- -", while an empty one has length 0 and a hash, so the script can
    // tell them apart.
    if (body)
      line << body->length() << ' ' << fnv(body->bytes(), body->length());
    else
      line << "- -";
    // Copied into the outcome before the loader is let go of, because response and body might not
    // outlive it.
    last = line.str();
    // The caller lets go of the loader from inside its own completion.
    held = nullptr;
  }
  // Filled when the load command asks for RELEASE. Otherwise it is null, and clearing it changes
  // nothing.
  ZSmartPtr<ZHTTPURLLoader> held;
  int completions = 0;
  std::string last;
};

// The outcome comes in as a bare pointer for the selector. The callers keep their own reference to
// it until they have finished waiting and answered.
ZSmartPtr<ZHTTPURLLoader> makeLoader(const std::string& address, int64_t endpointPort,
                                     LoadOutcome* outcome) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text(address));
  ZSmartPtr<ZHTTPRequest> request;
  ZHTTPRequest::create(request, url, text("GET"));
  ZSmartPtr<ZHTTPURLLoader> loader;
  ZHTTPURLLoader::create(loader, request);
  // Port 0 sets no endpoint and leaves the loader with its own way of connecting.
  if (endpointPort > 0) {
    ZSmartPtr<ZSocketEndpoint> endpoint;
    ZSocketEndpoint::createFromCString(endpoint, "127.0.0.1", endpointPort);
    loader->setSocketEndpoint(endpoint);
  }
  loader->onComplete.add(newSelector(outcome, &LoadOutcome::complete));
  return loader;
}

void load(std::istringstream& in) {
  std::string address;
  // Fields missing at the end of the line keep these defaults, since reading from a stream that
  // has run out leaves the variable as it was.
  double timeout = 5;
  uint64_t maxBody = ZHTTPURLLoader::kDefaultMaxBody;
  int64_t endpointPort = 0;
  int release = 0;
  in >> address >> timeout >> maxBody >> endpointPort >> release;
  ZSmartPtr<LoadOutcome> outcome = new LoadOutcome;
  ZSmartPtr<ZHTTPURLLoader> loader = makeLoader(address, endpointPort, outcome);
  loader->setMaxBodyLength(maxBody);
  loader->start(timeout);
  if (release) {
    // The reference moves to the outcome before the loop runs, so the tool holds no other one when
    // the completion clears it.
    outcome->held = loader;
    loader = nullptr;
  }
  // The limit lies well beyond the loader's own: a timeout of 5 allows 20 seconds here, so a
  // timed-out load can still report itself. If nothing arrives, the answer has a count of 0 and no
  // result fields.
  ZMainThreadLoop::runUntil([&] { return outcome->completions > 0; }, timeout * 3 + 5);
  // A second completion would come right behind the first.
  ZMainThreadLoop::runUntil([] { return false; }, 0.05);
  answer("complete " + std::to_string(outcome->completions) + ' ' + outcome->last);
}

// Two loads at once, then their outcomes in the order given.
void loadTwo(std::istringstream& in) {
  std::string first, second;
  int64_t endpointPort = 0;
  in >> first >> second >> endpointPort;
  ZSmartPtr<LoadOutcome> a = new LoadOutcome;
  ZSmartPtr<LoadOutcome> b = new LoadOutcome;
  ZSmartPtr<ZHTTPURLLoader> one = makeLoader(first, endpointPort, a);
  ZSmartPtr<ZHTTPURLLoader> two = makeLoader(second, endpointPort, b);
  // Both are started before the loop runs, so neither has to finish before the other begins.
  one->start(10);
  two->start(10);
  ZMainThreadLoop::runUntil([&] { return a->completions > 0 && b->completions > 0; }, 30);
  // Answered in the order of the command, whichever load ended first.
  answer("complete " + std::to_string(a->completions) + ' ' + a->last);
  answer("complete " + std::to_string(b->completions) + ' ' + b->last);
}

void loadCancel(std::istringstream& in) {
  std::string address;
  double after = 0.2;
  int64_t endpointPort = 0;
  in >> address >> after >> endpointPort;
  ZSmartPtr<LoadOutcome> outcome = new LoadOutcome;
  ZSmartPtr<ZHTTPURLLoader> loader = makeLoader(address, endpointPort, outcome);
  loader->start(10);
  // A condition that is never true makes this a plain wait that keeps the loop turning. If the
  // load completes within it, that completion is in the count as well.
  ZMainThreadLoop::runUntil([] { return false; }, after);
  loader->cancel();
  // Leaves time for a completion that arrives after the cancel, so that it is counted and not
  // missed.
  ZMainThreadLoop::runUntil([] { return false; }, 0.4);
  answer("completions " + std::to_string(outcome->completions));
}

// The one load that does not go through ZMainThreadLoop here: body, response and error are read as
// soon as the call returns. Without an error object the result is written as 0, and without a
// response the status is 0.
void sync(std::istringstream& in) {
  std::string address;
  in >> address;
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text(address));
  ZSmartPtr<ZHTTPRequest> request;
  ZHTTPRequest::create(request, url, text("GET"));
  ZSmartPtr<ZMutableData> body;
  ZSmartPtr<ZHTTPResponse> response;
  ZSmartPtr<ZError> error;
  ZHTTPConnectionSynchronous::sendRequest(body, request, &response, &error);
  std::ostringstream line;
  line << "sync " << (error ? error->code() : 0) << ' ' << (response ? response->statusCode() : 0)
       << ' ';
  if (body)
    line << body->length() << ' ' << fnv(body->bytes(), body->length());
  else
    line << "- -";
  answer(line.str());
}

}  // namespace

int main() {
  // Comes before the first command is read, so the separation is in place when the first answer is
  // written.
  crosscheck::separateResults();
  // The end of the input leaves the loop just as quit does, and both reach the cancelAll below.
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "jar") {
      gJar = new ZHTTPCookieManager;
    } else if (command == "setc") {
      setCookie(in);
    } else if (command == "getc") {
      getCookie(in);
    } else if (command == "jarcount") {
      ZSmartPtr<ZMutableArray> all;
      gJar->cookies(all);
      answer("count " + std::to_string(all ? all->count() : 0));
    } else if (command == "pool") {
      gPool = new ZHTTPConnectionManager;
      // The numbers belong to entries of the pool just replaced, so they go with it.
      gEntryIds.clear();
    } else if (command == "pret") {
      poolReturn(in);
    } else if (command == "ptake") {
      poolTake(in);
    } else if (command == "cred") {
      openCredentials(in);
    } else if (command == "cset") {
      credentialSet(in);
    } else if (command == "cget") {
      credentialGet(in);
    } else if (command == "cdel") {
      credentialRemove(in);
    } else if (command == "dq") {
      // The old queue is stopped and replaced before gRecorder is, because its items were added
      // with the old recorder as their delegate.
      if (gQueue) gQueue->cancelAll();
      gQueue = new ZDownloadQueue;
      gRecorder = new Recorder;
    } else if (command == "dadd") {
      downloadAdd(in);
    } else if (command == "dhook") {
      // Kind and URL stay empty for actions that do not need them. The hook is stored in the
      // current recorder, so it has to follow dq, and the next dq discards it.
      Hook hook;
      in >> hook.when >> hook.index >> hook.action >> hook.kind >> hook.url;
      gRecorder->hooks.push_back(hook);
    } else if (command == "dcancel") {
      downloadCancel(in);
    } else if (command == "dcancelall") {
      // Marked before the queue is told, as in the hooks, so a later drun does not wait for these
      // items.
      for (size_t i = 0; i < gRecorder->items.size(); ++i) gRecorder->cancelled[i] = true;
      if (gQueue) gQueue->cancelAll();
    } else if (command == "drun") {
      double seconds = 10;
      in >> seconds;
      ZMainThreadLoop::runUntil(allReported, seconds);
      // A short extra turn of the loop, so that a report which comes right after the last expected
      // one still enters the events.
      ZMainThreadLoop::runUntil([] { return false; }, 0.05);
    } else if (command == "drecv") {
      size_t index = 0;
      double seconds = 5;
      in >> index >> seconds;
      // Waits for the first stored byte and not for the end, which lets a script cancel an item in
      // mid-transfer. The index is checked first because the condition uses it on each turn.
      if (index < gRecorder->items.size())
        ZMainThreadLoop::runUntil([&] { return gRecorder->items[index]->received() > 0; },
                                  seconds);
    } else if (command == "dfile") {
      size_t index = 0;
      in >> index;
      // An index out of range produces no line at all, not even "file -".
      if (index >= gRecorder->items.size()) continue;
      ZString* path = gRecorder->items[index]->destinationPath();
      answer("file " + (path ? hex(utf8(path)) : std::string("-")) + ' ' +
             Recorder::fileDigest(gRecorder->items[index]));
    } else if (command == "dreport") {
      downloadReport();
    } else if (command == "load") {
      load(in);
    } else if (command == "load2") {
      loadTwo(in);
    } else if (command == "loadcancel") {
      loadCancel(in);
    } else if (command == "sync") {
      sync(in);
    } else if (command == "quit") {
      break;
    } else {
      answer("unknown");
    }
  }
  // Stops downloads still under way while gRecorder, their delegate, exists, before the globals
  // are destroyed at exit.
  if (gQueue) gQueue->cancelAll();
  return 0;
}
