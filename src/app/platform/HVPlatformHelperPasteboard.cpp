// The desktop helper's clipboard operations: the clipboard model's type
// identifiers become the desktop's MIME types on the general pasteboard and
// back; file lists travel as "text/uri-list".
#include <glib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "app/platform/HVPlatformHelperMacOSX.h"
#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "platform/appkit/pasteboard/ZPasteboard.h"

namespace {

const char kTag[] = "PHelperMac";
const char kURIList[] = "text/uri-list";
const char kUTF8Text[] = "text/plain;charset=utf-8";

// The types both sides know, in the order they are offered.
struct TypePair {
  const char* identifier;
  const char* mime;
};
// Both lookups below scan this table from the top and return the first match. No MIME type appears
// twice, so a type read from the desktop maps to one identifier. A new format needs just a row
// here, unless, like text and file lists, it needs its own conversion in the read and write
// methods.
constexpr TypePair kTypes[] = {
    {HVClipboard::kUTF8Text, kUTF8Text},  {HVClipboard::kHTML, "text/html"},
    {HVClipboard::kRTF, "text/rtf"},      {HVClipboard::kPNG, "image/png"},
    {HVClipboard::kJPEG, "image/jpeg"},   {HVClipboard::kTIFF, "image/tiff"},
    {HVClipboard::kGIF, "image/gif"},     {HVClipboard::kBMP, "image/bmp"},
    {HVClipboard::kFileURL, kURIList},
};

// Null for an identifier outside the table; the writer then skips the type and the read by type
// fails. The returned pointer refers to a constant string and is never freed.
const char* mimeFor(const std::string& identifier) {
  for (const TypePair& t : kTypes)
    if (identifier == t.identifier) return t.mime;
  return nullptr;
}

// The comparison is exact, parameters included: "text/plain;charset=utf-8" is found, while plain
// "text/plain" gives null and is left to the string() fallback of the reading methods.
const char* identifierFor(const std::string& mime) {
  for (const TypePair& t : kTypes)
    if (mime == t.mime) return t.identifier;
  return nullptr;
}

// Null becomes the empty string, so callers can pass the result of a cast directly; uriList, for
// one, drops an empty path.
std::string text(const ZString* s) { return s ? std::string(s->UTF8String()) : std::string(); }

ZSmartPtr<ZString> string(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// The local paths of the file URIs of a "text/uri-list" (comments and other
// schemes are left out).
ZSmartPtr<ZMutableArray> filePaths(const ZData* list) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  if (!list) return out;
  // The copy adds the terminating zero that GLib's parser needs, since the data carries just a
  // length.
  const std::string body(reinterpret_cast<const char*>(list->bytes()), list->length());
  char** uris = g_uri_list_extract_uris(body.c_str());
  for (char** uri = uris; uri && *uri; ++uri) {
    char* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) out->addObject(string(path));
    g_free(path);
  }
  // Frees the strings together with the array that holds them.
  g_strfreev(uris);
  return out;
}

// A "text/uri-list" of the paths.
ZSmartPtr<ZData> uriList(const ZArray* paths) {
  std::string body;
  // The null test sits in the loop condition, so a missing array takes the same way out as an
  // empty one: no body, null result.
  for (uint64_t i = 0; paths && i < paths->count(); ++i) {
    const std::string path = text(zCast<ZString>(paths->objectAtIndexUnretained(i)));
    // g_filename_to_uri accepts absolute paths only, so relative ones are dropped here along with
    // empty ones.
    if (path.empty() || path[0] != '/') continue;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) continue;
    body += uri;
    // The list format ends its lines with CR LF, the last one included.
    body += "\r\n";
    g_free(uri);
  }
  // Null instead of empty data lets writeClipboardToPasteboard leave the file type out of its
  // offer altogether.
  if (body.empty()) return nullptr;
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, body.data(), body.size());
  return out;
}

// Builds the nested form that setFromDictionary receives: identifier to a dictionary with the
// bytes under "data". With null data the inner dictionary stays empty, which names the type
// without its content; readPasteboardFilesIntoClipboard relies on that for its promises.
void addContent(ZMutableDictionary* types, const char* identifier, ZData* data) {
  ZSmartPtr<ZMutableDictionary> content;
  ZMutableDictionary::dictionary(content);
  if (data) content->setObjectForKey(data, string("data"));
  types->setObjectForKey(content, string(identifier));
}

// The returned pointer is borrowed from the holder, so the holder must stay in scope as long as
// the pointer is used. Null when there is no general pasteboard.
ZPasteboard* general(ZSmartPtr<ZPasteboard>& holder) {
  ZPasteboard::general(holder);
  return holder.get();
}

}  // namespace

void HVPlatformHelperMacOSX::startPasteboardMonitoring() {
  ZPasteboard::general(m_monitoredPasteboard);
  if (!m_monitoredPasteboard) {
    logMessage(kTag, this, 2, "no pasteboard to monitor.");
    return;
  }
  m_monitoredPasteboard->changedList().add(
      newSelector(this, &HVPlatformHelperMacOSX::pasteboardChanged));
}

// The selector list is reached through the member, so the member is cleared last. Does nothing
// when monitoring never started or was already stopped.
void HVPlatformHelperMacOSX::stopPasteboardMonitoring() {
  if (m_monitoredPasteboard) m_monitoredPasteboard->changedList().removeFromSelectorList(this);
  m_monitoredPasteboard = nullptr;
}

// The notification carries no content and does not say who made the change; the program's own
// writes pass through here too. Observers have to read the pasteboard themselves.
void HVPlatformHelperMacOSX::pasteboardChanged(ZPasteboard*) {
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->postNotificationName(string("HVLocalPasteboardModified"), this, nullptr);
}

ZResult HVPlatformHelperMacOSX::writeClipboardToPasteboard(HVClipboard* clipboard) {
  ZAssertMainThread();
  ZSmartPtr<ZPasteboard> holder;
  ZPasteboard* pasteboard = general(holder);
  if (!pasteboard || !clipboard) return kZResultFail;
  // Every type in one write: the desktop sees one change, the one the
  // controller expects to skip.
  ZSmartPtr<ZMutableArray> mimeTypes, items;
  ZMutableArray::create(mimeTypes);
  ZMutableArray::create(items);
  // The two arrays are matched by index, so a type and its data are always appended together.
  auto add = [&](const char* mime, ZData* data) {
    mimeTypes->addObject(string(mime));
    items->addObject(data);
  };
  ZSmartPtr<ZString> plain;
  clipboard->text(plain);
  if (plain) {
    // The model keeps the byte-order mark of UTF-16 text; on the desktop
    // it would be a character of the text.
    const char* utf8 = plain->UTF8String();
    // The mark is three bytes in UTF-8, hence the step of 3. strncmp stops at the terminating
    // zero, so texts shorter than that are compared without reading past their end.
    if (std::strncmp(utf8, "\xEF\xBB\xBF", 3) == 0) utf8 += 3;
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, utf8, std::strlen(utf8));
    add(kUTF8Text, data);
  }
  ZArray* types = clipboard->types();
  for (uint64_t i = 0; types && i < types->count(); ++i) {
    const std::string identifier = text(zCast<ZString>(types->objectAtIndexUnretained(i)));
    const char* mime = mimeFor(identifier);
    // Text went above, in whatever encoding the model held it; files below.
    if (!mime || identifier == HVClipboard::kUTF8Text || identifier == HVClipboard::kFileURL)
      continue;
    ZSmartPtr<ZData> data;
    // A type the model lists but has no bytes for is not offered.
    clipboard->dataForType(data, identifier.c_str());
    if (data) add(mime, data);
  }
  if (ZSmartPtr<ZData> files = uriList(clipboard->filePaths())) add(kURIList, files);
  const ZResult result = pasteboard->setItems(mimeTypes, items);
  if (result != kZResultOK) logMessage(kTag, this, 1, "can't put the clipboard on the pasteboard.");
  return result;
}

ZResult HVPlatformHelperMacOSX::readPasteboardIntoClipboard(HVClipboard* clipboard) {
  ZAssertMainThread();
  ZSmartPtr<ZPasteboard> holder;
  ZPasteboard* pasteboard = general(holder);
  if (!pasteboard || !clipboard) return kZResultFail;
  ZSmartPtr<ZMutableDictionary> items;
  ZMutableDictionary::dictionary(items);
  ZSmartPtr<ZData> files;
  ZSmartPtr<ZArray> offered;
  // The file list is kept apart from the other types because the model takes it as decoded paths,
  // not as bytes under an identifier.
  pasteboard->types(offered);
  for (uint64_t i = 0; offered && i < offered->count(); ++i) {
    const std::string mime = text(zCast<ZString>(offered->objectAtIndexUnretained(i)));
    const char* identifier = identifierFor(mime);
    if (!identifier) continue;
    ZSmartPtr<ZData> data;
    // One unreadable type is left out without failing the whole read.
    if (pasteboard->dataForType(data, mime.c_str()) != kZResultOK) continue;
    if (mime == kURIList)
      files = data;
    else
      addContent(items, identifier, data);
  }
  // Text offered only in another form (STRING, text/plain) still counts.
  ZSmartPtr<ZObject> present;
  // Looks at what was collected, not at what was offered, so UTF-8 text that was offered but could
  // not be read gets a second chance through string().
  items->objectForKey(present, string(HVClipboard::kUTF8Text));
  ZSmartPtr<ZString> plain;
  if (!present && pasteboard->string(plain) == kZResultOK) {
    ZSmartPtr<ZData> data;
    plain->dataUsingEncoding(data, kZStringEncodingUTF8);
    addContent(items, HVClipboard::kUTF8Text, data);
  }
  clipboard->setFromDictionary(items, true);
  if (files) clipboard->setFilePaths(filePaths(files));
  // Success even when nothing usable was found; callers have to look at the model to tell.
  return kZResultOK;
}

// On each failing path the method returns before touching the model, so what it held stays as it
// was.
ZResult HVPlatformHelperMacOSX::readPasteboardTypeIntoClipboard(const ZString* type,
                                                                HVClipboard* clipboard) {
  ZAssertMainThread();
  ZSmartPtr<ZPasteboard> holder;
  ZPasteboard* pasteboard = general(holder);
  if (!pasteboard || !clipboard || !type) return kZResultFail;
  std::string identifier = text(type);
  // A file list is read from the file URLs.
  if (identifier == HVClipboard::kFiles) identifier = HVClipboard::kFileURL;
  const char* mime = mimeFor(identifier);
  if (!mime) return kZResultFail;
  ZSmartPtr<ZData> data;
  // Text goes through string() instead of its MIME type, so that it is found in other forms as
  // well, as in readPasteboardIntoClipboard.
  if (identifier == HVClipboard::kUTF8Text) {
    ZSmartPtr<ZString> plain;
    if (pasteboard->string(plain) == kZResultOK) plain->dataUsingEncoding(data, kZStringEncodingUTF8);
  } else if (pasteboard->dataForType(data, mime) != kZResultOK) {
    // Drops whatever the failed call may have left, so that the null test below is the single
    // place that decides on failure.
    data = nullptr;
  }
  if (!data) return kZResultFail;
  // Added to what the model holds: a request names its types one by one.
  if (identifier == HVClipboard::kFileURL) {
    ZSmartPtr<ZMutableArray> paths = filePaths(data);
    // A list without a local file, such as one holding just a web address, counts as not
    // available, and the model's earlier paths are kept.
    if (paths->count() == 0) return kZResultFail;
    clipboard->setFilePaths(paths);
  } else {
    ignoreResult(clipboard->setDataForType(identifier.c_str(), data),
                 "the clipboard only refuses a null type");
  }
  return kZResultOK;
}

ZResult HVPlatformHelperMacOSX::readPasteboardFilesIntoClipboard(HVClipboard* clipboard) {
  ZAssertMainThread();
  ZSmartPtr<ZPasteboard> holder;
  ZPasteboard* pasteboard = general(holder);
  if (!pasteboard || !clipboard) return kZResultFail;
  // Every type as a promise; only the file list is read now.
  ZSmartPtr<ZMutableDictionary> items;
  ZMutableDictionary::dictionary(items);
  ZSmartPtr<ZData> files;
  ZSmartPtr<ZArray> offered;
  pasteboard->types(offered);
  for (uint64_t i = 0; offered && i < offered->count(); ++i) {
    const std::string mime = text(zCast<ZString>(offered->objectAtIndexUnretained(i)));
    const char* identifier = identifierFor(mime);
    if (!identifier) continue;
    if (mime == kURIList)
      ignoreResult(pasteboard->dataForType(files, kURIList),
                   "no file list on the clipboard leaves the list empty");
    else
      addContent(items, identifier, nullptr);
  }
  clipboard->setFromDictionary(items, true);
  // Without a file list the read still succeeds: the model then knows the names of the offered
  // types.
  if (!files) return kZResultOK;
  ZSmartPtr<ZMutableArray> proposal;
  ZMutableArray::create(proposal);
  ZSmartPtr<ZMutableArray> paths = filePaths(files);
  for (uint64_t i = 0; i < paths->count(); ++i) {
    auto* path = zCast<ZString>(paths->objectAtIndexUnretained(i));
    struct stat st;
    // Paths that no longer exist are left out of the proposal. stat follows symbolic links, so a
    // link to a folder is proposed as a folder and a dangling link is skipped.
    if (stat(path->UTF8String(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ZSmartPtr<ZNumber> yes;
      ZNumber::numberWithBool(yes, true);
      ZSmartPtr<ZMutableDictionary> folder;
      ZMutableDictionary::dictionary(folder);
      // Entries come in two shapes: a folder is a dictionary with "path" and "is_dir", anything
      // else is the bare path string. Code that walks the proposal must check the type of an
      // entry.
      folder->setObjectForKey(path, string("path"));
      folder->setObjectForKey(yes, string("is_dir"));
      proposal->addObject(folder);
    } else {
      proposal->addObject(path);
    }
    logMessage(kTag, this, 3, "Add file contract file: %N", path);
  }
  if (proposal->count() > 0)
    ignoreResult(clipboard->setFileContractProposal(proposal),
                 "a clipboard the system refuses keeps its old content");
  return kZResultOK;
}

// Null leaves the desktop clipboard alone, while an empty string is still passed on.
void HVPlatformHelperMacOSX::copyTextToPasteboard(const ZString* plain) {
  ZAssertMainThread();
  if (!plain) return;
  ZSmartPtr<ZPasteboard> holder;
  if (ZPasteboard* pasteboard = general(holder))
    ignoreResult(pasteboard->setString(plain),
                 "a clipboard the system refuses keeps its old content");
}
