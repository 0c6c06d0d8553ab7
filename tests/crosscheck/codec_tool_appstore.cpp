// The application settings store, the keychain and the cloud keychain
// driven by a program: an XML property list, an array of operations (each a
// dictionary with "op" and its arguments), in; an array of answers, one per
// operation, out, as an XML property list. A missing argument stands for
// null. Log lines written meanwhile come back from the "logs" operation.
//
//   appstore-settings  stores over user defaults in folders:
//     open {s, kind "apple" | "local", folder}, close {s},
//     set {s, key, type "bool" | "int" | "integer" | "double" | "object" |
//          "orRemove", value}, remove {s, key}, sync {s} -> code,
//     get {s, key} -> {has, bool, int, longLong, double, string, kind, object},
//     writeFile {path, data}, readFile {path} -> data, list {folder} -> names,
//     mode {path} -> permission bits,
//     change {s, reason, keys} -> the notifications posted, each
//          {sender (1 when the store), info}
//   appstore-keychain  keychains over an in-memory or a file store:
//     open {k, store "memory" | "file", folder}, close {k},
//     set {k, query, attrs}, delete {k, query} -> code,
//     copyAttr, copyAll, copyData {k, query} -> {r, value},
//     account and service convenience forms (see run()), logs -> lines
//   appstore-cloud  cloud keychains of computers sharing one in-memory cloud:
//     dev {d}, setPassword {d, password, create}, changePassword {d,
//     password}, checkPassword, deleteAll, status {d} -> {state, hasPassword,
//     count}, the primitives on the cloud keychain (set, delete, copyAttr,
//     copyAll, copyData {d, ...}) or its local one (local: true), files ->
//     {path: data}, put {path, data}, rm {path}, avail {d, value},
//     observed {d} -> the arrays told to the observers since last asked,
//     attach {d}, logs -> lines
//
// Threading: the tool's one thread.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZAppSettingsLocalApple.h"
#include "foundation/services/ZCloudFileStoreMemory.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainCloud.h"
#include "foundation/services/ZKeychainFileStore.h"
#include "foundation/services/ZUserDefaults.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

// Returns the number as a plain ZObject, so it can serve both as a dictionary value and as an
// operation's whole answer. Codes, counts and flags all pass through here and are widened to 64
// bits.
ZSmartPtr<ZObject> num(int64_t v) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithLongLong(n, v);
  return ZSmartPtr<ZObject>(n.get());
}

ZSmartPtr<ZData> dataOf(const std::string& bytes) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, bytes.data(), bytes.size());
  return d;
}

// Null data and empty data both give an empty string. The length is passed explicitly, so zero
// bytes inside the data survive.
std::string bytesOf(const ZData* d) {
  return d ? std::string(reinterpret_cast<const char*>(d->bytes()), d->length()) : std::string();
}

ZSmartPtr<ZObject> arg(const ZDictionary* op, const char* key) {
  ZSmartPtr<ZObject> v;
  op->objectForKey(v, str(key));
  return v;
}

// Callers test the result for null, so a value of another class is handled like a missing
// argument.
template <class T>
ZSmartPtr<T> argAs(const ZDictionary* op, const char* key) {
  ZSmartPtr<ZObject> v = arg(op, key);
  return ZSmartPtr<T>(zCast<T>(v.get()));
}

// A missing argument gives an empty string, which matches no named choice. An "open" without
// "kind", for example, ends in the Apple branch.
std::string text(const ZDictionary* op, const char* key) {
  ZSmartPtr<ZString> s = argAs<ZString>(op, key);
  return s ? s->stdString() : std::string();
}

// A missing argument counts as 0. An operation without "s", "k" or "d" therefore addresses slot 0,
// and a missing "create" or "local" means false.
int64_t integer(const ZDictionary* op, const char* key) {
  ZSmartPtr<ZNumber> n = argAs<ZNumber>(op, key);
  return n ? n->longLongValue() : 0;
}

// A result dictionary of a code and a value (left out when null).
ZSmartPtr<ZObject> answer(int64_t code, ZObject* value) {
  // The code is present even when the value is null, so the reader tells "no value" by the absent
  // "value" key.
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  d->setObjectForKey(num(code), str("r"));
  if (value) d->setObjectForKey(value, str("value"));
  return ZSmartPtr<ZObject>(d.get());
}

// Gives null when the input does not parse to an array at its root, which each program answers
// with kZResultFail. The returned pointer holds its own reference, so the array outlives the local
// root.
ZSmartPtr<ZArray> readProgram(const std::string& in) {
  ZSmartPtr<ZObject> root;
  ZPropertyList::objectFromXMLData(root, dataOf(in));
  return ZSmartPtr<ZArray>(zCast<ZArray>(root.get()));
}

// Changes out only on success; if the answers cannot be turned into XML, the caller's string stays
// as it was.
ZResult writeAnswers(const ZArray* answers, std::string& out) {
  ZSmartPtr<ZData> xml;
  ZPropertyList::XMLData(xml, answers);
  if (!xml) return kZResultFail;
  out = bytesOf(xml);
  return kZResultOK;
}

ZSmartPtr<ZObject> logLines() {
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  ZSmartPtr<ZMutableArray> lines;
  logger->memoryLines(lines);
  // The descriptions go into a fresh array of strings: the answer then holds plain property list
  // values and does not depend on the logger's own array.
  ZSmartPtr<ZMutableArray> copy;
  ZMutableArray::create(copy);
  for (uint64_t i = 0; lines && i < lines->count(); ++i) {
    ZSmartPtr<ZString> s;
    ZObject* line = lines->objectAtIndexUnretained(i);
    line->description(s);
    copy->addObject(s);
  }
  return ZSmartPtr<ZObject>(copy.get());
}

// Has to run before the program does, because logLines() reads back what this same shared logger
// kept in memory.
void startLog() {
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  logger->setMemoryOutput(100000);
}

// --- settings -----------------------------------------------------------

class NoteCollector : public ZObject {
  // Observer for a single "change" operation. Each notification becomes one dictionary in notes,
  // in order of arrival.
  Z_DECLARE_CLASS(NoteCollector, ZObject)

 public:
  void received(ZNotification* n) {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::dictionary(d);
    // The sender is compared by address with the watched store, giving 1 only for that very object
    // and 0 for any other or none.
    d->setObjectForKey(num(n->sender() == watched ? 1 : 0), str("sender"));
    if (n->userInfo()) d->setObjectForKey(n->userInfo(), str("info"));
    notes->addObject(d);
  }
  // A plain pointer used only for the identity test in received(). It owns nothing; the stores map
  // keeps the store alive during the operation.
  const ZObject* watched = nullptr;
  // Must be created before the collector is registered, since received() adds to it without a null
  // check.
  ZSmartPtr<ZMutableArray> notes;
};
Z_CLASS_NAME_DEF(NoteCollector);

// Reads one key through each typed getter in turn, so a single answer shows how the stored value
// converts. "string", "kind" and "object" are left out when the store gives null. The other
// entries are written even for an absent key, with whatever the getter returns, so "has" is what
// tells absence from a stored zero.
ZSmartPtr<ZObject> settingsGet(ZAppSettings* s, const ZString* key) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  // Flags are written with the true and false numbers, not with num(), which would make integers
  // of them.
  ZSmartPtr<ZNumber> t, f;
  ZNumber::trueNumber(t);
  ZNumber::falseNumber(f);
  d->setObjectForKey(s->hasObjectForKey(key) ? t : f, str("has"));
  d->setObjectForKey(s->boolForKey(key) ? t : f, str("bool"));
  d->setObjectForKey(num(s->intForKey(key)), str("int"));
  d->setObjectForKey(num(s->longLongForKey(key)), str("longLong"));
  ZSmartPtr<ZNumber> dbl;
  ZNumber::numberWithDouble(dbl, s->doubleForKey(key));
  d->setObjectForKey(dbl, str("double"));
  ZSmartPtr<ZString> text;
  s->stringForKey(text, key);
  if (text) d->setObjectForKey(text, str("string"));
  ZSmartPtr<ZNumber> n;
  s->numberForKey(n, key);
  if (n) d->setObjectForKey(num(n->kind()), str("kind"));
  ZSmartPtr<ZObject> object;
  s->objectForKey(object, key);
  if (object) d->setObjectForKey(object, str("object"));
  return ZSmartPtr<ZObject>(d.get());
}

// Runs the operations in order and adds one answer for each. An entry that is not a dictionary, or
// an operation that is not known, ends the run at once; out is then left alone and the answers
// gathered so far are dropped.
ZResult settingsProgram(const std::string& in, std::string& out) {
  ZSmartPtr<ZArray> program = readProgram(in);
  if (!program) return kZResultFail;
  std::map<int64_t, ZSmartPtr<ZAppSettings>> stores;
  ZSmartPtr<ZMutableArray> answers;
  ZMutableArray::create(answers);
  for (uint64_t i = 0; i < program->count(); ++i) {
    const ZDictionary* op = zCast<ZDictionary>(program->objectAtIndexUnretained(i));
    if (!op) return kZResultFail;
    const std::string name = text(op, "op");
    // Stays null when no store is open under that number. The branches that need a store test it,
    // so a "set" on an unopened number falls through to the last branch and fails with
    // kZResultInvalidArguments.
    ZAppSettings* s = nullptr;
    if (auto it = stores.find(integer(op, "s")); it != stores.end()) s = it->second.get();
    ZSmartPtr<ZString> key = argAs<ZString>(op, "key");
    ZSmartPtr<ZObject> result;
    if (name == "open") {
      ZSmartPtr<ZUserDefaults> defaults;
      ZUserDefaults::defaultsWithFolder(defaults, text(op, "folder").c_str());
      ZSmartPtr<ZAppSettings> store;
      if (text(op, "kind") == "local")
        store = new ZAppSettingsLocalApple(defaults);
      else
        store = new ZAppSettingsApple(defaults);
      // Opening a number already in use replaces the map's entry and drops its reference to the
      // earlier store. The pointer s may then be stale, but it is not used again in this pass.
      stores[integer(op, "s")] = store;
    } else if (name == "close") {
      // Closing a number that is not open does nothing and still answers "-".
      stores.erase(integer(op, "s"));
    } else if (name == "set" && s) {
      const std::string type = text(op, "type");
      // The value is taken twice: as any object for the object forms, and as a number for the
      // numeric ones. When it is missing or not a number, n is null and the numeric forms store
      // false, 0 or 0.0.
      ZSmartPtr<ZObject> value = arg(op, "value");
      ZSmartPtr<ZNumber> n = argAs<ZNumber>(op, "value");
      // A type not named in this chain, "object" included, ends in setObjectForKey. With a missing
      // value, "object" and "orRemove" both pass null, which lets a program compare how the two
      // treat it.
      if (type == "bool")
        s->setBoolForKey(n && n->boolValue(), key);
      else if (type == "int")
        s->setIntForKey(n ? n->intValue() : 0, key);
      else if (type == "integer")
        s->setIntegerForKey(n ? n->longLongValue() : 0, key);
      else if (type == "double")
        s->setDoubleForKey(n ? n->doubleValue() : 0.0, key);
      else if (type == "orRemove")
        s->setOrRemoveObjectForKey(value, key);
      else
        s->setObjectForKey(value, key);
    } else if (name == "remove" && s) {
      s->removeObjectForKey(key);
    } else if (name == "sync" && s) {
      result = num(s->synchronize());
    } else if (name == "get" && s) {
      result = settingsGet(s, key);
    } else if (name == "writeFile") {
      const std::string path = text(op, "path"), bytes = bytesOf(argAs<ZData>(op, "data"));
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    } else if (name == "readFile") {
      ZSmartPtr<ZMutableData> d;
      ZData::dataWithContentsOfFile(d, text(op, "path").c_str());
      // If d is still null after the read, the answer becomes "-" below.
      result = d.get();
    } else if (name == "list") {
      ZSmartPtr<ZMutableArray> names;
      ZMutableArray::create(names);
      // A folder that cannot be opened gives an empty array, not "-".
      if (DIR* dir = opendir(text(op, "folder").c_str())) {
        // Skips "." and ".." along with every other name that starts with a dot. The names keep
        // the order readdir gives, which is not sorted.
        while (dirent* e = readdir(dir))
          if (e->d_name[0] != '.') names->addObject(str(e->d_name));
        closedir(dir);
      }
      result = names.get();
    } else if (name == "mode") {
      struct stat st{};
      // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
      // and sticky. A regular file with st_mode 0100644 gives 0644, answered as decimal 420. If
      // stat fails, the answer is -1.
      result = num(stat(text(op, "path").c_str(), &st) == 0 ? st.st_mode & 07777 : -1);
    } else if (name == "change" && s) {
      ZSmartPtr<ZNotificationCenter> center;
      ZNotificationCenter::defaultCenter(center);
      // The collector is filled in completely before it is registered, because a notification may
      // reach it from then on.
      ZSmartPtr<NoteCollector> collector(new NoteCollector);
      collector->watched = s;
      ZMutableArray::create(collector->notes);
      center->addObserver(newSelector(collector.get(), &NoteCollector::received),
                          str(kZAppSettingsDidChangeExternallyNotification), nullptr);
      ZSmartPtr<ZMutableDictionary> report;
      ZMutableDictionary::dictionary(report);
      // A missing "reason" or "keys" is left out of the report, so a program can also try
      // incomplete reports.
      if (ZSmartPtr<ZObject> r = arg(op, "reason"))
        report->setObjectForKey(r, str(ZAppSettingsAppleNotificationHandler::kChangeReasonKey));
      if (ZSmartPtr<ZObject> k = arg(op, "keys"))
        report->setObjectForKey(k, str(ZAppSettingsAppleNotificationHandler::kChangedKeysKey));
      auto* apple = zCast<ZAppSettingsApple>(s);
      // When the cast gives null no handler runs, and the answer is the collector's empty array.
      if (apple) {
        ZSmartPtr<ZAppSettingsAppleNotificationHandler> handler(
            new ZAppSettingsAppleNotificationHandler(apple));
        handler->didChangeExternally(report);
      }
      // The notification center is shared by the whole process. Without this removal the collector
      // would stay registered and go on receiving during later operations.
      center->removeObserver(collector, nullptr, nullptr);
      // The result takes its own reference to the array, so the notes outlive the collector, which
      // is released at the end of this branch.
      result = collector->notes.get();
    } else if (name == "logs") {
      result = logLines();
    } else {
      return kZResultInvalidArguments;
    }
    // A property list has no null, so an operation without a result answers "-". This keeps the
    // answers in step with the operations: answer i belongs to operation i.
    if (!result) result = str("-").get();
    answers->addObject(result);
  }
  return writeAnswers(answers, out);
}

// --- keychains ------------------------------------------------------------

// The primitives and convenience forms shared by the two keychain programs;
// false when the operation is not one of them.
bool keychainOp(ZKeychain* k, const std::string& name, const ZDictionary* op,
                ZSmartPtr<ZObject>& result) {
  // The common arguments are read up front whichever operation follows; those an operation does
  // not use may simply be null.
  ZSmartPtr<ZDictionary> query = argAs<ZDictionary>(op, "query");
  ZSmartPtr<ZString> nameArg = argAs<ZString>(op, "name");
  ZSmartPtr<ZData> data = argAs<ZData>(op, "data");
  if (name == "set") {
    result = num(k->setItem(query, argAs<ZDictionary>(op, "attrs")));
  } else if (name == "delete") {
    result = num(k->deleteItems(query));
  } else if (name == "copyAttr") {
    ZSmartPtr<ZDictionary> out;
    // A failed copy still answers: "r" carries the code and "value" is missing if out stayed null.
    // The two copy forms below work the same way.
    ZResult r = k->copyAttributes(out, query);
    result = answer(r, out);
  } else if (name == "copyAll") {
    ZSmartPtr<ZMutableArray> out;
    ZResult r = k->copyAllAttributes(out, query);
    result = answer(r, out);
  } else if (name == "copyData") {
    ZSmartPtr<ZData> out;
    ZResult r = k->copyData(out, query);
    result = answer(r, out);
  } else if (name == "setDataForAccount") {
    result = num(k->setDataForAccount(data, nameArg));
  } else if (name == "dataForAccount") {
    ZSmartPtr<ZData> out;
    k->dataForAccount(out, nameArg);
    // This form hands back no code here, so "r" is a fixed 0 and only the presence of "value"
    // shows whether something was found. The same holds for attributesForService and
    // dataForService.
    result = answer(0, out);
  } else if (name == "removeItemForAccount") {
    result = num(k->removeItemForAccount(nameArg));
  } else if (name == "attributesForService") {
    ZSmartPtr<ZDictionary> out;
    k->attributesForService(out, nameArg);
    result = answer(0, out);
  } else if (name == "dataForService") {
    ZSmartPtr<ZData> out;
    k->dataForService(out, nameArg);
    result = answer(0, out);
  } else if (name == "setDataForService") {
    // Stays null when the operation has no "attrs", and the call then receives null attributes.
    ZSmartPtr<ZMutableDictionary> attrs;
    if (ZSmartPtr<ZDictionary> given = argAs<ZDictionary>(op, "attrs")) {
      ZSmartPtr<ZObject> copy;
      // The call takes a mutable dictionary, so it works on a copy and the program's own
      // dictionary stays as it was read.
      given->mutableCopy(copy);
      attrs = zCast<ZMutableDictionary>(copy.get());
    }
    ZResult r = k->setDataForService(nameArg, attrs, data);
    // Returns the attributes as they stand after the call, so any change the call made to them
    // shows in the answer.
    result = answer(r, attrs);
  } else if (name == "removeItemForService") {
    result = num(k->removeItemForService(nameArg));
  } else {
    // Leaves result untouched; both programs turn this into kZResultInvalidArguments.
    return false;
  }
  return true;
}

// Follows the same pattern as settingsProgram, with keychains in place of stores. Operations on an
// open keychain are passed on to keychainOp().
ZResult keychainProgram(const std::string& in, std::string& out) {
  ZSmartPtr<ZArray> program = readProgram(in);
  if (!program) return kZResultFail;
  std::map<int64_t, ZSmartPtr<ZKeychain>> keychains;
  ZSmartPtr<ZMutableArray> answers;
  ZMutableArray::create(answers);
  for (uint64_t i = 0; i < program->count(); ++i) {
    const ZDictionary* op = zCast<ZDictionary>(program->objectAtIndexUnretained(i));
    if (!op) return kZResultFail;
    const std::string name = text(op, "op");
    ZKeychain* k = nullptr;
    if (auto it = keychains.find(integer(op, "k")); it != keychains.end()) k = it->second.get();
    ZSmartPtr<ZObject> result;
    if (name == "open") {
      ZSmartPtr<ZKeychain> keychain;
      // Only "file" selects the file store; any other text, or none, gives a keychain in memory.
      // Closing a file keychain and opening another on the same folder lets a program see what was
      // kept on disk.
      if (text(op, "store") == "file") {
        ZSmartPtr<ZKeychainStore> store;
        ZKeychainFileStore::create(store, str(text(op, "folder")));
        ZKeychainApple::create(keychain, store);
      } else {
        keychain = zCast<ZKeychain>(ZKeychainMemory::createInstance());
      }
      keychains[integer(op, "k")] = keychain;
    } else if (name == "close") {
      keychains.erase(integer(op, "k"));
    } else if (name == "logs") {
      result = logLines();
    } else if (!k || !keychainOp(k, name, op, result)) {
      // Reached both when no keychain is open under the number and when keychainOp() does not know
      // the operation.
      return kZResultInvalidArguments;
    }
    if (!result) result = str("-").get();
    answers->addObject(result);
  }
  return writeAnswers(answers, out);
}

// --- cloud keychain ---------------------------------------------------------

class ItemsCollector : public ZObject {
  Z_DECLARE_CLASS(ItemsCollector, ZObject)

 public:
  // Keeps each array it is told about as one entry, and skips a call that brings null.
  void itemsChanged(MKeychainCloud*, ZArray* items) {
    if (items) calls->addObject(items);
  }
  // Must exist before the observer is added. The "observed" operation hands this array out and
  // puts a new one in its place.
  ZSmartPtr<ZMutableArray> calls;
};
Z_CLASS_NAME_DEF(ItemsCollector);

// One simulated computer: the cloud keychain is built over local, and store is this computer's own
// access to the shared cloud.
struct Computer {
  ZSmartPtr<ZKeychain> local;
  ZSmartPtr<ZCloudFileStoreMemory> store;
  ZSmartPtr<ZKeychainCloud> keychain;
  ZSmartPtr<ItemsCollector> observer;
};

ZResult cloudProgram(const std::string& in, std::string& out) {
  ZSmartPtr<ZArray> program = readProgram(in);
  if (!program) return kZResultFail;
  // The model's own view of the cloud: writes here reach every computer.
  ZSmartPtr<ZCloudFileStoreMemory> cloud;
  // Created without a parent, unlike each computer's store, which is created over this one.
  // "files", "put" and "rm" act on it directly and so bypass every computer.
  ZCloudFileStoreMemory::create(cloud);
  std::map<int64_t, std::unique_ptr<Computer>> computers;
  ZSmartPtr<ZMutableArray> answers;
  ZMutableArray::create(answers);
  // An unknown operation or computer sets this instead of returning, so the loop ends and the
  // stores are still detached below.
  ZResult failure = kZResultOK;
  for (uint64_t i = 0; i < program->count() && failure == kZResultOK; ++i) {
    const ZDictionary* op = zCast<ZDictionary>(program->objectAtIndexUnretained(i));
    if (!op) return kZResultFail;
    const std::string name = text(op, "op");
    Computer* c = nullptr;
    if (auto it = computers.find(integer(op, "d")); it != computers.end()) c = it->second.get();
    ZSmartPtr<ZString> password = argAs<ZString>(op, "password");
    ZSmartPtr<ZObject> result;
    if (name == "dev") {
      auto computer = std::make_unique<Computer>();
      computer->local = zCast<ZKeychain>(ZKeychainMemory::createInstance());
      ZCloudFileStoreMemory::create(computer->store, cloud);
      computer->keychain = new ZKeychainCloud(computer->local);
      computer->observer = new ItemsCollector;
      // The array and the observer are set up before the cloud store is attached, so that anything
      // reported during the attaching is recorded too.
      ZMutableArray::create(computer->observer->calls);
      computer->keychain->addObserver(
          newSelector(computer->observer.get(), &ItemsCollector::itemsChanged));
      computer->keychain->setCloudStore(computer->store, nullptr);
      // Moved into the map last, since the pointer is empty afterwards. A second "dev" with the
      // same number destroys the earlier computer.
      computers[integer(op, "d")] = std::move(computer);
    } else if (name == "files") {
      ZSmartPtr<ZMutableDictionary> files;
      ZMutableDictionary::dictionary(files);
      ZSmartPtr<ZArray> paths;
      ZSmartPtr<ZError> error;
      cloud->listPaths(paths, nullptr, error);
      // A listing that comes back null is treated as empty, so the answer is an empty dictionary.
      for (uint64_t j = 0; paths && j < paths->count(); ++j) {
        auto* path = zCast<ZString>(paths->objectAtIndexUnretained(j));
        ZSmartPtr<ZData> d;
        cloud->dataForPath(d, path);
        if (path && d) files->setObjectForKey(d, path);
      }
      result = files.get();
    } else if (name == "put") {
      result = num(cloud->setData(argAs<ZData>(op, "data"), argAs<ZString>(op, "path")));
    } else if (name == "rm") {
      result = num(cloud->removePath(argAs<ZString>(op, "path")));
    } else if (name == "logs") {
      result = logLines();
    } else if (!c) {
      // The operations above need no computer. From here on c is known to be set, so the branches
      // below use it without a test.
      failure = kZResultInvalidArguments;
    } else if (name == "setPassword") {
      result = num(c->keychain->setPassword(password, integer(op, "create") != 0));
    } else if (name == "changePassword") {
      result = num(c->keychain->changePassword(password));
    } else if (name == "checkPassword") {
      result = num(c->keychain->checkPassword(password) ? 1 : 0);
    } else if (name == "deleteAll") {
      result = num(c->keychain->deleteAllCloudItems());
    } else if (name == "status") {
      ZSmartPtr<ZMutableDictionary> d;
      ZMutableDictionary::dictionary(d);
      d->setObjectForKey(num(c->keychain->state()), str("state"));
      d->setObjectForKey(num(c->keychain->hasPassword() ? 1 : 0), str("hasPassword"));
      d->setObjectForKey(num(c->keychain->cloudItemCount()), str("count"));
      result = d.get();
    } else if (name == "avail") {
      // Set on this computer's store, not on the shared cloud object.
      c->store->setAvailability(static_cast<int32_t>(integer(op, "value")));
    } else if (name == "attach") {
      // Passes the same store object as "dev" did, so a program can repeat the attaching at a
      // moment it chooses.
      c->keychain->setCloudStore(c->store, nullptr);
    } else if (name == "observed") {
      result = c->observer->calls.get();
      // The new array must come after the old one is taken as the result. It makes the next
      // "observed" start empty, and it keeps later calls from adding to an array that is already
      // among the answers.
      ZMutableArray::create(c->observer->calls);
    } else if (!keychainOp(integer(op, "local") ? c->local.get() : c->keychain.get(), name, op,
                           result)) {
      // A nonzero "local" sends the operation to the computer's local keychain, otherwise to the
      // cloud one. Either way, a name keychainOp() does not know ends the program here.
      failure = kZResultInvalidArguments;
    }
    if (!result) result = str("-").get();
    answers->addObject(result);
  }
  // Detaches every computer from its store before the map, the observers and the shared cloud are
  // destroyed.
  for (auto& [index, computer] : computers) computer->keychain->setCloudStore(nullptr, nullptr);
  if (failure != kZResultOK) return failure;
  return writeAnswers(answers, out);
}

}  // namespace

// The return value only says whether the mode is one of these three; how the program went is in
// result. For any other mode out and result stay untouched, so the caller can try other handlers.
bool appStoreModes(const std::string& mode, const std::string& in, std::string& out,
                   ZResult* result) {
  if (mode == "appstore-settings") {
    startLog();
    *result = settingsProgram(in, out);
  } else if (mode == "appstore-keychain") {
    startLog();
    *result = keychainProgram(in, out);
  } else if (mode == "appstore-cloud") {
    startLog();
    *result = cloudProgram(in, out);
  } else {
    return false;
  }
  return true;
}
