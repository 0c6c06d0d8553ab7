/*
 * Downloads queued items one at a time with HTTP GET, into memory or into a file in a fresh
 * private folder. The item at index 0 is the one in progress while m_busy is set; startNext opens
 * its connection, whose callbacks hand it the response and data. An end or failure goes through
 * endFirst, which removes the item and cancels the connection before the delegate hears and
 * startNext moves on. Handlers ignore calls from a connection other than m_connection. Delegates
 * may call back into the queue or release it, so methods that can reach one first hold a reference
 * to the queue. The queue runs on the main thread.
 */
#include "http/ZDownloadQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPConnection.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(MDownloadQueueDelegate);
Z_CLASS_NAME_DEF(ZDownloadQueueItem);
Z_CLASS_NAME_DEF(ZDownloadQueue);

namespace {

const char kTag[] = "DownloadQueueItem";
const char kFallbackFileName[] = "download";

// The single file name a destination path stands for in the private
// folder: its last component, unless that could leave the folder or cannot
// be a name.
std::string fileNameFor(const ZString* destinationPath) {
  const char* bytes = destinationPath ? destinationPath->fileSystemRepresentation() : nullptr;
  if (!bytes) return kFallbackFileName;
  std::string name(bytes);
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // "/a/b/app.tar" gives "app.tar", while "/a/b/" leaves an empty name and "/a/.." leaves "..",
  // which both become the fallback.
  if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX)
    return kFallbackFileName;
  return name;
}

std::string privateTemporaryFolder() {
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> folder;
  if (directories) directories->temporaryFolder(folder);
  std::string out = folder ? zhttp::utf8(folder) : std::string();
  return out.empty() ? std::string("/tmp") : out;
}

ZSmartPtr<ZString> pathString(const std::string& path) {
  ZSmartPtr<ZString> out;
  ZString::stringWithFileSystemRepresentation(out, path.data(), path.size());
  return out;
}

}  // namespace

// The destination only lends its last component as a file name. The file itself is made by
// openFile in a private folder, at the first data or at a successful end without any.
ZDownloadQueueItem::ZDownloadQueueItem(const ZString* urlText, const ZString* destinationPath,
                                       ZObject* context)
    : m_urlText(const_cast<ZString*>(urlText)),
      m_context(context),
      m_destinationPath(const_cast<ZString*>(destinationPath)),
      m_isFileItem(true) {}

ZDownloadQueueItem::ZDownloadQueueItem(const ZString* urlText, ZObject* context)
    : m_urlText(const_cast<ZString*>(urlText)),
      m_context(context),
      m_maxLength(kDefaultMaxMemoryLength) {
  ZMutableData::data(m_data);
}

// Dropping the last reference deletes the downloaded file with its folder. Whoever wants to keep
// the file has to move it away, or hold the item, before then.
ZDownloadQueueItem::~ZDownloadQueueItem() { discard(); }

void ZDownloadQueueItem::setResponse(ZHTTPResponse* response) { m_response = response; }

// Answers -1 when the length is unknown: no response yet, no such header, or a value that does not
// parse.
int32_t ZDownloadQueueItem::expectedLength() const {
  if (!m_response || !m_response->headers()) return -1;
  ZSmartPtr<ZString> value;
  m_response->headers()->field(value, zhttp::string("content-length"));
  if (!value) return -1;
  int32_t length = 0;
  return zhttp::parseDecimal(zhttp::utf8(value), &length) ? length : -1;
}

ZResult ZDownloadQueueItem::openFile() {
  // A file that was made and closed is never reopened: O_EXCL would refuse
  // it, and starting over would lose what it holds.
  if (m_folderPath) return kZResultFail;
  std::string folder = privateTemporaryFolder() + "/download-XXXXXX";
  // mkdtemp replaces the X's inside the string itself, so from here on folder holds the real path.
  if (!mkdtemp(folder.data())) {
    const ZResult result = resultFromLastErrno();
    zLog(kTag, this, 1, "cannot make a private folder: %s.", resultCodeText(result));
    return result;
  }
  // Set before the file is opened, so that discard() can remove the folder if opening fails. It
  // also marks the item as having had its file made.
  m_folderPath = pathString(folder);
  const std::string name = fileNameFor(m_destinationPath);
  int descriptor = -1;
  const int parent = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent >= 0) {
    // Opening relative to the folder's descriptor ties the new file to the folder just made, even
    // if its path should come to mean something else.
    descriptor = openat(parent, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // close() may change errno, which resultFromLastErrno() still has to read below.
    const int saved = errno;
    close(parent);
    errno = saved;
  }
  if (descriptor < 0) {
    // Read before discard(), whose own system calls could replace errno.
    const ZResult result = resultFromLastErrno();
    discard();
    return result < 0 ? result : ZResult(kZResultFail);
  }
  ignoreResult(ZFileHandlePosix::handleWithDescriptor(descriptor, true, m_file),
               "the caller sees a failure as the empty handle");
  m_filePath = pathString(folder + "/" + name);
  return kZResultOK;
}

ZResult ZDownloadQueueItem::createFileIfNeeded() {
  // A body without data never reaches appendData, so a finished file item would have no file. This
  // makes an empty one; memory items and items that already had a file need nothing.
  if (!m_isFileItem || m_file || m_folderPath) return kZResultOK;
  return openFile();
}

ZResult ZDownloadQueueItem::appendData(const ZData* data) {
  const uint64_t length = data ? data->length() : 0;
  // A limit of 0 means none. The check subtracts because a sum could wrap around: with a limit of
  // 100 and 90 received, 11 more bytes exceed the 10 left and are refused before any is stored.
  // Testing m_received first keeps the subtraction from going below zero.
  if (m_maxLength > 0 && (m_received > m_maxLength || length > m_maxLength - m_received))
    return kZResultOverflow;
  if (m_isFileItem) {
    if (!m_file) {
      const ZResult opened = openFile();
      if (opened != kZResultOK) return opened;
    }
    const uint8_t* bytes = length ? data->bytes() : nullptr;
    uint64_t written = 0;
    // A write may take only part: if 4 of 10 bytes go out, the next round starts at byte 4 with 6
    // left. A count of zero or less is a failure, as the loop would otherwise never end.
    while (written < length) {
      int64_t count = 0;
      const ZResult result = m_file->write(bytes + written, length - written, &count);
      if (result != kZResultOK) return result;
      if (count <= 0) return kZResultFail;
      written += static_cast<uint64_t>(count);
    }
  } else if (length > 0) {
    m_data->appendData(data);
  }
  m_received += length;
  return kZResultOK;
}

// Keeps both paths, so the finished file can still be found and openFile refuses to start it
// again.
void ZDownloadQueueItem::closeFile() {
  if (!m_file) return;
  ignoreResult(m_file->close(), "closing on teardown has no one left to tell");
  m_file = nullptr;
}

// Closes the file before removing its folder, and does nothing more when there is no folder. Data
// held in memory stays.
void ZDownloadQueueItem::discard() {
  closeFile();
  if (!m_folderPath) return;
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (files)
    ignoreResult(files->removeItemAtPath(m_folderPath),
                 "the new file replaced it; a leftover old one is harmless");
  m_folderPath = nullptr;
  m_filePath = nullptr;
}

ZDownloadQueue::ZDownloadQueue() {
  ZAssertMainThread();
  ZMutableArray::create(m_items);
}

ZDownloadQueue::~ZDownloadQueue() {
  ZAssertMainThread();
  cancelAll();
}

void ZDownloadQueue::setCookieManager(ZHTTPCookieManager* manager) {
  ZAssertMainThread();
  // Handed to a connection when it is started, so a change takes effect from the next item and not
  // on the one in progress.
  m_cookieManager = manager;
}

uint64_t ZDownloadQueue::count() const {
  ZAssertMainThread();
  return m_items->count();
}

void ZDownloadQueue::addItem(ZDownloadQueueItem* item, MDownloadQueueDelegate* delegate) {
  ZAssertMainThread();
  // An item already queued is left alone, its old delegate included.
  if (!item || m_items->containsObject(item)) return;
  ZSmartPtr<ZDownloadQueue> self(this);
  item->setDelegate(delegate);
  m_items->addObject(item);
  // May start the item or fail it at once, so the delegate can hear didFail before addItem
  // returns.
  startNext();
}

void ZDownloadQueue::cancelItem(ZDownloadQueueItem* item) {
  ZAssertMainThread();
  // An index at or beyond the count means that the item is not in the queue.
  const uint64_t index = item ? m_items->indexOfObject(item) : 0;
  if (!item || index >= m_items->count()) return;
  ZSmartPtr<ZDownloadQueue> self(this);
  ZSmartPtr<ZDownloadQueueItem> held(item);
  // Only a first item in progress has a connection to stop. Cancelling tells no delegate in either
  // case.
  if (index == 0 && m_busy) {
    endFirst();
    item->discard();
    startNext();
    return;
  }
  m_items->removeObjectAtIndex(index);
}

void ZDownloadQueue::cancelAll() {
  ZAssertMainThread();
  if (m_connection) m_connection->cancel();
  m_connection = nullptr;
  m_busy = false;
  ZSmartPtr<ZMutableArray> items;
  // The copy keeps the items alive and lets the queue be empty before they are discarded. No
  // delegate is told.
  ZMutableArray::arrayWithArray(items, m_items);
  m_items->removeAllObjects();
  for (uint64_t i = 0; i < items->count(); ++i)
    static_cast<ZDownloadQueueItem*>(items->objectAtIndexUnretained(i))->discard();
}

void ZDownloadQueue::startNext() {
  ZSmartPtr<ZDownloadQueue> self(this);
  // Loops past items that cannot be started. A delegate told of such a failure may add an item,
  // which starts it from a nested call; m_busy is then set and this loop ends.
  while (!m_busy && m_items->count() > 0) {
    ZSmartPtr<ZDownloadQueueItem> item(
        static_cast<ZDownloadQueueItem*>(m_items->objectAtIndexUnretained(0)));
    zLog(kTag, this, 3, "starting [%s].", zhttp::loggableURL(item->urlText()).c_str());
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, item->urlText());
    ZSmartPtr<ZHTTPConnection> connection;
    if (url) {
      ZSmartPtr<ZHTTPRequest> request;
      ZHTTPRequest::create(request, url, zhttp::string("GET"));
      ZHTTPConnection::create(connection, request, 0);
    }
    if (!connection) {
      // Taken out before the delegate is told, so the delegate may add the same item again.
      m_items->removeObjectAtIndex(0);
      if (MDownloadQueueDelegate* delegate = item->delegate())
        delegate->didFail(this, item, url ? ZResult(kZResultFail) : ZResult(kZResultDownloadRefused));
      continue;
    }
    connection->onResponse.add(newSelector(this, &ZDownloadQueue::handleResponse));
    connection->onData.add(newSelector(this, &ZDownloadQueue::handleData));
    connection->onFinished.add(newSelector(this, &ZDownloadQueue::handleFinished));
    connection->onFailed.add(newSelector(this, &ZDownloadQueue::handleFailed));
    connection->redirectHandler =
        new ZSelectorReturningDirect<ZDownloadQueue, ZSmartPtr<ZHTTPRequest>, ZHTTPConnection*,
                                     ZHTTPRequest*, ZHTTPResponse*>(
            this, &ZDownloadQueue::handleRedirect);
    connection->setCookieManager(m_cookieManager);
    // Replacing the connection releases (and so cancels) the one before.
    m_connection = connection;
    // Set together with m_connection before start(), so that a callback made from within start()
    // finds its connection to be the current one.
    m_busy = true;
    connection->start();
    return;
  }
}

// Hands the item to the caller with a reference, since the array's own is gone. The queue is idle
// afterwards, and the caller has to call startNext to go on.
ZSmartPtr<ZDownloadQueueItem> ZDownloadQueue::endFirst() {
  if (m_items->count() == 0) return nullptr;
  ZSmartPtr<ZDownloadQueueItem> item(
      static_cast<ZDownloadQueueItem*>(m_items->objectAtIndexUnretained(0)));
  m_items->removeObjectAtIndex(0);
  // Nothing more of this exchange may reach the next item.
  if (m_connection) m_connection->cancel();
  m_connection = nullptr;
  m_busy = false;
  return item;
}

void ZDownloadQueue::failFirst(ZResult code) {
  ZSmartPtr<ZDownloadQueueItem> item = endFirst();
  if (!item) return;
  // By the time the delegate hears of the failure the partial file is gone. If the delegate adds
  // an item, that one starts at once and the startNext below does nothing.
  item->discard();
  if (MDownloadQueueDelegate* delegate = item->delegate()) delegate->didFail(this, item, code);
  startNext();
}

void ZDownloadQueue::handleResponse(ZHTTPConnection* connection, ZHTTPResponse* response) {
  ZAssertMainThread();
  if (connection != m_connection || m_items->count() == 0) return;
  ZSmartPtr<ZDownloadQueue> self(this);
  auto* item = static_cast<ZDownloadQueueItem*>(m_items->objectAtIndexUnretained(0));
  // Stored before the status is judged, so a delegate told of a refusal finds the response on the
  // item.
  item->setResponse(response);
  const int32_t status = response ? response->statusCode() : 0;
  // A null response counts as status 0 and is refused, as are 207 and 304.
  if (status < 200 || status > 206) {
    zLog(kTag, this, 3, "failed to download %s, status %d.",
         zhttp::loggableURL(item->urlText()).c_str(), status);
    failFirst(kZResultDownloadRefused);
  }
}

void ZDownloadQueue::handleData(ZHTTPConnection* connection, ZData* data) {
  ZAssertMainThread();
  if (connection != m_connection || m_items->count() == 0) return;
  ZSmartPtr<ZDownloadQueue> self(this);
  ZSmartPtr<ZDownloadQueueItem> item(
      static_cast<ZDownloadQueueItem*>(m_items->objectAtIndexUnretained(0)));
  const ZResult result = item->appendData(data);
  if (result != kZResultOK) {
    zLog(kTag, this, 3, "failed to write %s, error %s.",
         zhttp::loggableURL(item->urlText()).c_str(), resultCodeText(result));
    // The delegate gets one code for every storing failure, an exceeded length limit included. The
    // exact one is only in the log line above.
    failFirst(kZResultFileIOError);
    return;
  }
  if (MDownloadQueueDelegate* delegate = item->delegate()) delegate->didReceiveData(this, item);
}

void ZDownloadQueue::handleFinished(ZHTTPConnection* connection) {
  ZAssertMainThread();
  if (connection != m_connection || m_items->count() == 0) return;
  ZSmartPtr<ZDownloadQueue> self(this);
  ZSmartPtr<ZDownloadQueueItem> item = endFirst();
  const ZResult result = item->createFileIfNeeded();
  if (result != kZResultOK) {
    zLog(kTag, this, 3, "failed to write %s, error %s.",
         zhttp::loggableURL(item->urlText()).c_str(), resultCodeText(result));
    item->discard();
    if (MDownloadQueueDelegate* delegate = item->delegate())
      delegate->didFail(this, item, kZResultFileIOError);
    startNext();
    return;
  }
  // Closed before didFinish, so the delegate can move or read a complete file. After that call the
  // queue keeps no reference, and the file goes with the item's last one.
  item->closeFile();
  if (MDownloadQueueDelegate* delegate = item->delegate()) delegate->didFinish(this, item);
  startNext();
}

void ZDownloadQueue::handleFailed(ZHTTPConnection* connection, ZError* error) {
  ZAssertMainThread();
  if (connection != m_connection || m_items->count() == 0) return;
  ZSmartPtr<ZDownloadQueue> self(this);
  ZResult code = error ? ZResult(error->code()) : ZResult(kZResultFail);
  // Failures are negative codes. An error carrying zero or a positive code would look like a
  // success, so it becomes the general failure.
  if (code >= 0) code = kZResultFail;
  auto* item = static_cast<ZDownloadQueueItem*>(m_items->objectAtIndexUnretained(0));
  zLog(kTag, this, 3, "failed to download %s, error %s.",
       zhttp::loggableURL(item->urlText()).c_str(), resultCodeText(code));
  failFirst(code);
}

ZSmartPtr<ZHTTPRequest> ZDownloadQueue::handleRedirect(ZHTTPConnection*, ZHTTPRequest* proposed,
                                                       ZHTTPResponse*) {
  ZAssertMainThread();
  // Returning the proposed request unchanged accepts the redirect as it is.
  return proposed;
}
