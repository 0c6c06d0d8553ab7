// ZDownloadQueue downloads a list of URLs one after another, each over a
// connection from the ZHTTPConnection factory (flags 0, redirects always
// followed, no cookies unless a cookie manager is set), and reports each
// item's progress, success or failure to the item's delegate. An item
// (ZDownloadQueueItem) gathers its body in memory or in a file.
//
// Every item ends with exactly one didFinish or didFail, or silently when
// cancelled. Failures: kZResultDownloadRefused when the URL text is no URL
// or the final status is outside 200 to 206 (reported before any body byte
// is stored); kZResultFileIOError when a body piece could not be stored;
// otherwise the connection's code. The queue never retries.
//
// File items never write where a URL or a caller names: the body goes to a
// new file (O_CREAT | O_EXCL | O_NOFOLLOW) in a fresh private folder made
// by mkdtemp inside the process's private temporary folder. Only the last
// component of the destination path names that file, and a name that is
// empty, "." or "..", holds a NUL or is longer than a file name may be is
// replaced by "download". A file item that fails or is cancelled loses its
// file and folder before anyone is told; a finished one keeps them until
// discard() or until the item goes, so take the file away (move it) first.
//
// A memory item gathers at most kDefaultMaxMemoryLength bytes unless told
// otherwise (setMaxLength); a longer body fails the item as a storage
// failure.
//
// Threading: everything runs on the main thread: callers create, add,
// cancel and release items and queues there, and the connections deliver
// their events there. The queue takes no lock; the delegate is called with
// no lock held and may add or cancel items from within its calls. The
// delegate is not retained: whoever queues an item keeps its delegate alive
// until the item has been reported or cancelled.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZError;
class ZFileHandle;
class ZHTTPConnection;
class ZHTTPCookieManager;
class ZHTTPRequest;
class ZHTTPResponse;
class ZMutableArray;
class ZMutableData;
class ZString;
class ZDownloadQueue;
class ZDownloadQueueItem;

// What a queue reports about an item; every call runs on the main thread.
class MDownloadQueueDelegate : public MObject {
  Z_DECLARE_INTERFACE(MDownloadQueueDelegate)

 public:
  // A body piece was stored: the item's received count and data are up to
  // date.
  virtual void didReceiveData(ZDownloadQueue* queue, ZDownloadQueueItem* item) = 0;
  // The item is complete; a file item's file is closed.
  virtual void didFinish(ZDownloadQueue* queue, ZDownloadQueueItem* item) = 0;
  // The item failed with the negative code; a file item's file is gone.
  virtual void didFail(ZDownloadQueue* queue, ZDownloadQueueItem* item, ZResult code) = 0;
};

class ZDownloadQueueItem : public ZObject {
  Z_DECLARE_CLASS(ZDownloadQueueItem, ZObject)

 public:
  static constexpr uint64_t kDefaultMaxMemoryLength = uint64_t{64} << 20;

  // A file item: the body goes to a private file named after the last
  // component of destinationPath (see above). The context is kept for the
  // creator; the queue never looks at it.
  ZDownloadQueueItem(const ZString* urlText, const ZString* destinationPath, ZObject* context);
  // A memory item: the body is gathered in data(), created empty.
  ZDownloadQueueItem(const ZString* urlText, ZObject* context);
  // Removes the private folder, with the file in it, when the item made one.
  ~ZDownloadQueueItem() override;

  ZString* urlText() const { return m_urlText.get(); }
  ZObject* context() const { return m_context.get(); }
  // Null until the response head arrives.
  ZHTTPResponse* response() const { return m_response.get(); }
  void setResponse(ZHTTPResponse* response);
  // Not retained; set by the queue when the item is added.
  MDownloadQueueDelegate* delegate() const { return m_delegate; }
  void setDelegate(MDownloadQueueDelegate* delegate) { m_delegate = delegate; }
  // Body bytes stored so far.
  uint64_t received() const { return m_received; }
  // The gathered body of a memory item; null for a file item.
  ZMutableData* data() const { return m_data.get(); }
  bool isFileItem() const { return m_isFileItem; }
  // The full path of the file written so far, inside the item's private
  // folder; null for a memory item, before the first body piece and after
  // discard().
  ZString* destinationPath() const { return m_filePath.get(); }
  // The most body bytes stored; 0 for no limit. Memory items start at
  // kDefaultMaxMemoryLength, file items without a limit.
  void setMaxLength(uint64_t bytes) { m_maxLength = bytes; }
  uint64_t maxLength() const { return m_maxLength; }

  // The response's "content-length" as a base-10 number; -1 without a
  // response or the field, or when the value is no number that fits.
  int32_t expectedLength() const;
  // Stores a body piece: 0, or the failure (the file's creation or write
  // failure, -1 for a short write, kZResultOverflow beyond the limit). A
  // file item makes its private folder and file on the first piece.
  ZResult appendData(const ZData* data);
  // Makes the (empty) file of a file item that has none yet: a finished
  // download with an empty body still has its file. 0 or the failure.
  ZResult createFileIfNeeded();
  // Closes and drops the file handle, if any; the file stays.
  void closeFile();
  // Closes the file and removes it with its private folder, if made.
  void discard();

 private:
  ZResult openFile();

  ZSmartPtr<ZString> m_urlText;
  ZSmartPtr<ZObject> m_context;
  ZSmartPtr<ZHTTPResponse> m_response;
  MDownloadQueueDelegate* m_delegate = nullptr;
  uint64_t m_received = 0;
  ZSmartPtr<ZString> m_destinationPath;
  ZSmartPtr<ZFileHandle> m_file;
  ZSmartPtr<ZMutableData> m_data;
  bool m_isFileItem = false;
  uint64_t m_maxLength = 0;
  ZSmartPtr<ZString> m_folderPath;
  ZSmartPtr<ZString> m_filePath;
};

class ZDownloadQueue : public ZObject {
  Z_DECLARE_CLASS(ZDownloadQueue, ZObject)

 public:
  // An empty, idle queue without a cookie manager.
  ZDownloadQueue();
  // Cancels the running connection and discards every queued item, without
  // telling any delegate.
  ~ZDownloadQueue() override;

  // Handed to every connection started afterwards; null: no cookies.
  void setCookieManager(ZHTTPCookieManager* manager);
  // Sets the item's delegate, appends the item and starts it when nothing
  // runs. An item whose URL text is no URL fails within this call.
  void addItem(ZDownloadQueueItem* item, MDownloadQueueDelegate* delegate);
  // The running item: its connection is cancelled, the item discarded and
  // the next one started. A waiting item is only removed. No delegate call.
  void cancelItem(ZDownloadQueueItem* item);
  // Cancels the running connection, discards every item and empties the
  // queue. No delegate call.
  void cancelAll();
  // Queued items, the running one included.
  uint64_t count() const;

  // The running connection's events; events of any other connection are
  // ignored.
  virtual void handleResponse(ZHTTPConnection* connection, ZHTTPResponse* response);
  virtual void handleData(ZHTTPConnection* connection, ZData* data);
  virtual void handleFinished(ZHTTPConnection* connection);
  virtual void handleFailed(ZHTTPConnection* connection, ZError* error);
  // The proposed request, unchanged: redirects are always followed (within
  // the engine's own limits).
  virtual ZSmartPtr<ZHTTPRequest> handleRedirect(ZHTTPConnection* connection,
                                                 ZHTTPRequest* proposed,
                                                 ZHTTPResponse* response);

 private:
  // Starts the first item unless one runs; items that cannot start fail and
  // the next one is tried.
  void startNext();
  // Ends the running item: it leaves the list, its connection is cancelled
  // and dropped, the queue is idle again. The item, or null when the list
  // is empty.
  ZSmartPtr<ZDownloadQueueItem> endFirst();
  // Ends the running item with the code and starts the next.
  void failFirst(ZResult code);

  ZSmartPtr<ZMutableArray> m_items;
  ZSmartPtr<ZHTTPCookieManager> m_cookieManager;
  ZSmartPtr<ZHTTPConnection> m_connection;
  bool m_busy = false;
};
