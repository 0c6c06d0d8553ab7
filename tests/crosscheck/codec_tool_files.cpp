// codec_tool modes over the file manager, file handles, the directory
// enumerator and the well-known folders (see files_crosscheck.py).
//
//   codec_tool files ROOT   a program in, one operation a line; each answers
//                           one line. Paths are hex bytes below ROOT, "R" for
//                           ROOT itself, "N" for a null path, "E" for an
//                           empty one. "root HEX" starts the next program
//                           below another root.
//   codec_tool folders      one folder name a line; answers the path in hex
//                           or "null", from the environment of the process.
//
// Operations: write P HEX|N; read P; contents P; mkdir P INTER MODE|N;
// exists P FOLLOW; existsat P; islink P; attrs P; setattr P KEY=VALUE...
// (perm, owner, group, mtime, ctime, amtime, xattr=KHEX:VHEX, hidden,
// unknown, badmtime, badperm); remove P; copy S D; move S D; link P TARGET;
// readlink P; list P; enum P; enumvanish P; hopen K r|w|a P; hread K N;
// hwrite K HEX; hseek K OFF; hend K; hpos K; hsync K; hclose K; hall K;
// hwait K.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZDirectoryEnumerator.h"
#include "foundation/ZError.h"
#include "foundation/ZFileHandle.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "ToolBytes.h"

namespace {

// An empty byte string prints as "-" instead of nothing, so a field of an answer line doesn't
// disappear between its separators.
std::string hex(const std::string& bytes) {
  return bytes.empty() ? "-" : crosscheck::hexText(bytes);
}

std::string unhex(const std::string& text) { return crosscheck::bytesFromHex(text, "-"); }

ZSmartPtr<ZString> fsString(const std::string& bytes) {
  ZSmartPtr<ZString> s;
  ZString::stringWithFileSystemRepresentation(s, bytes.data(), bytes.size());
  return s;
}

// A null string comes back as empty text, which hex() prints as "-", so null and empty look alike
// in an answer. A string without a file system form gives a marker text, which hex() then encodes
// like ordinary bytes.
std::string bytesOf(const ZString* s) {
  if (!s) return "";
  const char* b = s->fileSystemRepresentation();
  return b ? std::string(b) : std::string("<unrepresentable>");
}

ZSmartPtr<ZString> literal(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, text);
  return s;
}

std::string num(int64_t v) { return std::to_string(v); }

// Prints seconds since 1970 with six decimals, so 1.5 becomes "1.500000". A missing date gives
// "none", which can't be confused with the epoch itself, and snprintf cuts a text too long for the
// buffer instead of overrunning it.
std::string dateText(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZDate> date;
  d->objectForKeyAs(date, literal(key));
  if (!date) return "none";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", date->timeIntervalSince1970());
  return text;
}

std::string numberText(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZNumber> n;
  d->numberForKey(n, literal(key));
  return n ? std::to_string(n->longLongValue()) : "none";
}

// Joins seven fields with spaces in a fixed order: type, size, permissions, owner, group, hidden,
// modification date. A missing entry prints "none" and not a blank, so the later fields keep their
// position. Permissions come out in decimal, so mode 0644 reads 420. The dictionary must not be
// null; the callers test it first.
std::string attributesText(const ZDictionary* d) {
  ZSmartPtr<ZString> type;
  d->objectForKeyAs(type, literal(kZFileManagerFileType));
  return (type ? type->stdString() : std::string("none")) + " " +
         numberText(d, kZFileManagerFileSize) + " " + numberText(d, kZFilePosixPermissions) +
         " " + numberText(d, kZFileOwnerAccountID) + " " +
         numberText(d, kZFileGroupOwnerAccountID) + " " + numberText(d, kZFileManagerHidden) +
         " " + dateText(d, kZFileManagerFileModificationDate);
}

ZSmartPtr<ZDate> dateOf(const std::string& text) {
  ZSmartPtr<ZDate> date;
  ZDate::dateWithTimeIntervalSince1970(date, std::stod(text));
  return date;
}

// Reads decimal, also for permissions: mode 0755 has to arrive as 493, since std::stoull without a
// base takes "0755" as seven hundred fifty-five. It throws if the text doesn't start with a
// number.
ZSmartPtr<ZNumber> numberOf(const std::string& text) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithUnsignedLongLong(n, std::stoull(text));
  return n;
}

// The dictionary of a setattr line's KEY=VALUE pieces.
ZSmartPtr<ZDictionary> attributesOf(std::istringstream& w) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  std::string piece;
  // Takes whatever is left of the line, so the caller must have read the operation and the path
  // already. Pieces end at white space, which is why names and values that may hold spaces travel
  // as hex.
  while (w >> piece) {
    size_t eq = piece.find('=');
    std::string key = piece.substr(0, eq);
    // The test for npos matters: npos + 1 wraps to 0, and substr(0) would return the whole piece
    // as its own value. A bare word such as "unknown" therefore gets an empty value and still
    // selects its key.
    std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
    if (key == "perm") d->setObjectForKey(numberOf(value), literal(kZFilePosixPermissions));
    // Puts a string under the key that "perm" fills with a number, so that the file manager meets
    // a value of the wrong type. "badmtime" does the same with the modification date.
    if (key == "badperm") d->setObjectForKey(literal("644"), literal(kZFilePosixPermissions));
    if (key == "owner") d->setObjectForKey(numberOf(value), literal(kZFileOwnerAccountID));
    if (key == "group") d->setObjectForKey(numberOf(value), literal(kZFileGroupOwnerAccountID));
    if (key == "mtime")
      d->setObjectForKey(dateOf(value), literal(kZFileManagerFileModificationDate));
    if (key == "badmtime")
      d->setObjectForKey(literal("yesterday"), literal(kZFileManagerFileModificationDate));
    if (key == "ctime") d->setObjectForKey(dateOf(value), literal(kZFileManagerFileCreationDate));
    if (key == "amtime")
      d->setObjectForKey(dateOf(value), literal(kZFileManagerAttributeModificationDate));
    if (key == "hidden") {
      ZSmartPtr<ZNumber> flag;
      ZNumber::numberWithBool(flag, value == "1");
      d->setObjectForKey(flag, literal(kZFileManagerHidden));
    }
    if (key == "unknown") d->setObjectForKey(literal("x"), literal("kZSomethingElse"));
    if (key == "xattr") {
      // The value is KHEX:VHEX, split at the first colon: "61:62" names the attribute "a" and
      // gives it the text "b".
      size_t colon = value.find(':');
      ZSmartPtr<ZString> name, text;
      // Both decoded temporaries live until the end of this full expression, so the pointer from
      // data() holds during the call. Keeping that pointer in a variable for a later statement
      // would leave it dangling.
      ZString::stringWithBytes(name, unhex(value.substr(0, colon)).data(),
                               unhex(value.substr(0, colon)).size(), kZStringEncodingUTF8);
      std::string v = unhex(value.substr(colon + 1));
      ZString::stringWithBytes(text, v.data(), v.size(), kZStringEncodingUTF8);
      ZSmartPtr<ZDictionary> entry;
      // Each object stands before its key, as in setObjectForKey: the entry maps "key" to the
      // attribute's name and "value" to its text.
      ZDictionary::createWithTwoEntries(entry, name, literal("key"), text, literal("value"));
      d->setObjectForKey(entry, literal(kZFileManagerMacOSXExtendedAttribute));
    }
  }
  return d.get();
}

}  // namespace

// Runs the program line by line and appends one answer for each line. The root and the open
// handles are the state that lasts from one line to the next. The branches read their operands
// inside their conditions: if one is missing the stream stays failed, the later branches that read
// operands fail too, and the line ends up answered with "?".
ZResult filesProgram(const std::string& firstRoot, const std::string& in, std::string& out) {
  std::string root = firstRoot;
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files) return kZResultFail;
  std::map<int, ZSmartPtr<ZFileHandle>> handles;
  // The single letters can't collide with a hex path, which has two digits for each byte. Any
  // other token is decoded and appended to the current root, which is captured by reference, so a
  // "root" line affects the paths that follow.
  auto pathOf = [&](const std::string& token) -> ZSmartPtr<ZString> {
    if (token == "N") return nullptr;
    if (token == "E") return literal("");
    if (token == "R") return fsString(root);
    return fsString(root + "/" + unhex(token));
  };
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    // A fresh stream for each line keeps a failed read from spilling over into the next operation.
    std::istringstream w(line);
    std::string op, a, b, c;
    w >> op;
    std::string answer;
    if (op == "root" && (w >> a)) {
      // The next program, in a tree of its own.
      root = unhex(a);
      // Drops the handles of the previous tree, so a handle number used again in the next program
      // can't reach a file opened before.
      handles.clear();
      answer = "root";
    } else if (op == "write" && (w >> a >> b)) {
      ZSmartPtr<ZData> data;
      // "N" leaves the data pointer null, while any other token passes a data object, so the two
      // cases can be told apart.
      if (b != "N") {
        std::string bytes = unhex(b);
        ZData::dataWithBytes(data, bytes.data(), bytes.size());
      }
      answer = num(files->writeFile(pathOf(a), data));
    } else if (op == "read" && (w >> a)) {
      ZSmartPtr<ZMutableData> data;
      ZResult r = files->readFile(pathOf(a), data);
      answer = num(r);
      // The bytes are added only on success; after a failure the answer is the result code alone
      // and data isn't touched.
      if (r.succeeded())
        answer += " " + hex(std::string(reinterpret_cast<const char*>(data->bytes()),
                                        data->length()));
    } else if (op == "contents" && (w >> a)) {
      ZSmartPtr<ZMutableData> data;
      files->contentsAtPath(data, pathOf(a));
      answer = data ? hex(std::string(reinterpret_cast<const char*>(data->bytes()),
                                      data->length()))
                    : "null";
    } else if (op == "mkdir" && (w >> a >> b >> c)) {
      ZSmartPtr<ZDictionary> attributes;
      if (c != "N")
        ZDictionary::dictionaryWithObjectForKey(attributes, numberOf(c),
                                                literal(kZFilePosixPermissions));
      answer = num(files->createDirectory(pathOf(a), b == "1", attributes));
    } else if ((op == "exists" && (w >> a >> b)) || (op == "existsat" && (w >> a))) {
      bool isDirectory = false;
      bool exists = op == "exists" ? files->fileExists(pathOf(a), b == "1", &isDirectory)
                                   : files->fileExistsAtPath(pathOf(a), &isDirectory);
      // The directory flag is reported only for an item that exists; otherwise the answer is a
      // lone "0", whatever the call left in isDirectory.
      answer = exists ? (isDirectory ? "1 1" : "1 0") : "0";
    } else if (op == "islink" && (w >> a)) {
      answer = files->isSymbolicLinkAtPath(pathOf(a)) ? "1" : "0";
    } else if (op == "attrs" && (w >> a)) {
      ZSmartPtr<ZDictionary> d;
      ZSmartPtr<ZError> error;
      files->attributesOfItemAtPath(d, pathOf(a), &error);
      // Without a dictionary the answer carries the error's code, or 1 if the call set no error
      // object.
      answer = d ? attributesText(d) : "null " + num(error ? error->code() : 1);
    } else if (op == "setattr" && (w >> a)) {
      ZSmartPtr<ZDictionary> d = attributesOf(w);
      answer = num(files->setAttributesOfItemAtPath(d, pathOf(a)));
    } else if (op == "remove" && (w >> a)) {
      answer = num(files->removeItemAtPath(pathOf(a)));
    } else if (op == "copy" && (w >> a >> b)) {
      answer = num(files->copyItemAtPath(pathOf(a), pathOf(b)));
    } else if (op == "move" && (w >> a >> b)) {
      answer = num(files->moveItemAtPath(pathOf(a), pathOf(b)));
    } else if (op == "link" && (w >> a >> b)) {
      // The target doesn't go through pathOf: its bytes are stored as given, without the root in
      // front, so relative and dangling links can be made. "R" has no special meaning here.
      ZSmartPtr<ZString> target = b == "N" ? nullptr : b == "E" ? literal("") : fsString(unhex(b));
      answer = num(files->createSymbolicLinkAtPath(pathOf(a), target));
    } else if (op == "readlink" && (w >> a)) {
      ZSmartPtr<ZString> target;
      ZResult r = files->destinationOfSymbolicLinkAtPath(pathOf(a), target);
      answer = num(r);
      if (r.succeeded()) answer += " " + hex(bytesOf(target));
    } else if (op == "list" && (w >> a)) {
      ZSmartPtr<ZMutableArray> names;
      ZSmartPtr<ZError> error;
      files->contentsOfDirectoryAtPath(names, pathOf(a), &error);
      if (!names) {
        answer = "null " + num(error ? error->code() : 1);
      } else {
        // In the file system's order: the script compares it with its own
        // listing of the same folder.
        for (uint64_t i = 0; i < names->count(); ++i)
          answer += (i ? "," : "") + hex(bytesOf(zCast<ZString>(names->objectAtIndexUnretained(i))));
        // An empty folder needs a word of its own, because an empty answer would turn into "?" at
        // the end of the loop.
        if (answer.empty()) answer = "empty";
      }
    } else if ((op == "enum" || op == "enumvanish") && (w >> a)) {
      ZSmartPtr<ZDirectoryEnumerator> e;
      ZSmartPtr<ZString> folder = pathOf(a);
      ZResult r = files->enumeratorAtPath(folder, e);
      answer = num(r);
      ZSmartPtr<ZObject> name;
      // The result is tested first, so the enumerator is not used after a failed open.
      while (r.succeeded() && e->nextObject(name)) {
        std::string bytes = bytesOf(zCast<ZString>(name.get()));
        bool kept = false;
        if (op == "enumvanish") {
          // Gone after it was listed: the entry's answers must say so.
          std::string full = bytesOf(folder) + "/" + bytes;
          // remove() returns nonzero when the entry is still there, for example a folder that
          // isn't empty. Such an entry is marked ":keep", since its answers then describe an item
          // that didn't vanish.
          kept = ::remove(full.c_str()) != 0;
        }
        ZSmartPtr<ZString> type;
        e->fileType(type);
        ZSmartPtr<ZDictionary> d;
        e->fileAttributes(d);
        // Asks a second time to compare the two pointers: a different object adds ":uncached". Two
        // null answers compare equal and add nothing.
        ZSmartPtr<ZDictionary> again;
        e->fileAttributes(again);
        answer += " " + hex(bytes) + ":" + num(e->fileSize()) + ":" +
                  (type ? type->stdString() : "none") + ":" +
                  (d ? attributesText(d) : std::string("null")) +
                  (d.get() == again.get() ? "" : ":uncached") + (kept ? ":keep" : "");
      }
    } else if (op == "hopen" && (w >> a >> b >> c)) {
      ZSmartPtr<ZFileHandle> handle;
      // Any mode other than "r" and "w" opens for appending.
      ZResult r = b == "r"   ? files->fileHandleForReadingAtPath(pathOf(c), handle)
                  : b == "w" ? files->fileHandleForWritingAtPath(pathOf(c), handle)
                             : files->fileHandleForAppendingAtPath(pathOf(c), handle);
      // Stored whatever the result, replacing an earlier handle of the same number. If the pointer
      // is null, later operations on that number answer "nohandle".
      handles[std::stoi(a)] = handle;
      answer = num(r);
    } else if (op.size() > 1 && op[0] == 'h' && (w >> a)) {
      // Looking up an unknown number inserts a null entry, which the next test catches. The map
      // keeps the handle alive while the raw pointer is in use.
      ZFileHandle* handle = handles[std::stoi(a)].get();
      if (!handle) {
        answer = "nohandle";
      } else if (op == "hread" && (w >> b)) {
        std::string buffer(std::stoull(b), '\0');
        // The starting value shows up in the answer if the call leaves count unset.
        int64_t count = -7;
        ZResult r = handle->read(buffer.data(), buffer.size(), &count);
        answer = num(r) + " " + num(count);
        // Only after a success is count used as a length; it cuts the buffer down to the bytes
        // read, so a short read doesn't show the zero padding.
        if (r.succeeded()) answer += " " + hex(buffer.substr(0, static_cast<size_t>(count)));
      } else if (op == "hwrite" && (w >> b)) {
        std::string bytes = unhex(b);
        int64_t count = -7;
        ZResult r = handle->write(bytes.data(), bytes.size(), &count);
        answer = num(r) + " " + num(count);
      } else if (op == "hseek" && (w >> b)) {
        answer = num(handle->seek(std::stoll(b)));
      } else if (op == "hend") {
        answer = num(handle->seekToEnd());
      } else if (op == "hpos") {
        answer = num(handle->position());
      } else if (op == "hsync") {
        answer = num(handle->synchronize());
      } else if (op == "hclose") {
        answer = num(handle->close());
      } else if (op == "hwait") {
        answer = num(handle->waitForData(0));
      } else if (op == "hall") {
        ZSmartPtr<ZMutableData> data;
        handle->readToEnd(data);
        answer = data ? hex(std::string(reinterpret_cast<const char*>(data->bytes()),
                                        data->length()))
                      : "null";
      }
    }
    // Covers unknown operations, missing operands and blank lines, so that answers and input lines
    // stay in step.
    if (answer.empty()) answer = "?";
    out += answer + "\n";
  }
  return kZResultOK;
}

// Makes a new ZSystemDirectories for each line, so no state kept in that object carries over to
// the next one. An unknown name matches none of the tests, leaves path null and answers "null",
// whereas an empty path answers "-".
ZResult foldersProgram(const std::string& in, std::string& out) {
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string op, a, b;
    w >> op;
    ZSmartPtr<ZSystemDirectories> folders;
    ZSystemDirectories::create(folders);
    ZSmartPtr<ZString> path;
    if (!folders) return kZResultFail;
    if (op == "home") folders->homeFolder(path);
    if (op == "realhome") folders->realHomeFolder(path);
    if (op == "desktop") folders->desktopFolder(path);
    if (op == "downloads") folders->downloadsFolder(path);
    if (op == "documents") folders->documentsFolder(path);
    if (op == "documentsslash") folders->documentsFolderWithSlash(path);
    if (op == "logs") folders->logsFolder(path);
    if (op == "caches") folders->cachesFolder(path);
    if (op == "temp") folders->temporaryFolder(path);
    if (op == "volumes") folders->volumesFolder(path);
    if (op == "music") folders->musicFolder(path);
    if (op == "pictures") folders->picturesFolder(path);
    if (op == "videos") folders->videosFolder(path);
    // Needs two more operands: the name in hex, or "N" for a null one, and a flag that is true
    // only for "1". If either is missing the call is skipped and the answer is "null".
    if (op == "support" && (w >> a >> b))
      folders->applicationSupportFolder(path, a == "N" ? nullptr : fsString(unhex(a)), b == "1");
    out += (path ? hex(bytesOf(path)) : std::string("null")) + "\n";
  }
  return kZResultOK;
}
