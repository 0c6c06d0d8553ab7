/*
 * Passes stream calls on to a file handle. Each operation first takes its own reference to the
 * current handle under the stream mutex and then calls the handle with the mutex released, so
 * cancel() can get at the handle while another thread waits in it. Both ways of opening a path go
 * through open(), which ends in setFileHandle().
 */
#include "foundation/ZFileInputStream.h"

#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileInputStream);

void ZFileInputStream::streamWithFileHandle(ZSmartPtr<ZFileInputStream>& out,
                                            ZFileHandle* handle) {
  if (!handle) {
    out = nullptr;
    return;
  }
  out = new ZFileInputStream;
  ignoreResult(out->setFileHandle(handle),
               "the caller sees a failure as the stream left without a handle");
}

void ZFileInputStream::streamWithPath(ZSmartPtr<ZFileInputStream>& out, const ZString* path) {
  ZSmartPtr<ZFileInputStream> stream(new ZFileInputStream);
  out = stream->open(path).succeeded() ? stream : nullptr;
}

ZResult ZFileInputStream::openFile(const ZString* path, ZSmartPtr<ZFileInputStream>& out) {
  ZSmartPtr<ZFileInputStream> stream(new ZFileInputStream);
  ZResult result = stream->open(path);
  // On failure the out value stays as it was, whereas streamWithPath() sets it to null.
  if (result.succeeded()) out = stream;
  return result;
}

// The reference handed out keeps the handle alive after the unlock, even if setFileHandle()
// replaces it during the call.
void ZFileInputStream::handle(ZSmartPtr<ZFileHandle>& out) {
  pthread_mutex_lock(&m_streamMutex);
  out = m_handle;
  pthread_mutex_unlock(&m_streamMutex);
}

ZResult ZFileInputStream::setFileHandle(ZFileHandle* handle) {
  pthread_mutex_lock(&m_streamMutex);
  // Null is stored as well, so a failed open() also takes away a handle the stream had before.
  m_handle = handle;
  pthread_mutex_unlock(&m_streamMutex);
  return handle ? ZResult(kZResultOK) : ZResult(kZResultFail);
}

ZResult ZFileInputStream::open(const ZString* path) {
  // Stays null when the open fails, which setFileHandle() turns into kZResultFail; the more exact
  // code, such as kZResultFileNotFound, does not get through.
  ZSmartPtr<ZFileHandle> opened;
  ignoreResult(ZFileHandlePosix::openForReading(path, opened),
               "the caller sees a failure as the empty handle");
  return setFileHandle(opened);
}

ZResult ZFileInputStream::waitForDataWithTimeout(double seconds) {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->waitForData(seconds) : ZResult(kZResultNotReady);
}

ZResult ZFileInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  if (!h) return kZResultFail;
  // The handle answers a read of no bytes as the end of the file.
  if (length == 0) {
    if (bytesRead) *bytesRead = 0;
    return kZResultOK;
  }
  // A regular file is always ready; a pipe or a terminal may not be, and a
  // read there would block past every time-out.
  if (h->waitForData(0) == kZResultSocketEmpty) return kZResultSocketEmpty;
  // Starts at 0 because a handle without a descriptor fails without storing a count.
  int64_t count = 0;
  ZResult result = h->read(buffer, length, &count);
  // A failed system call gives -1, which would turn into a huge unsigned count, so the caller's
  // value is left alone.
  if (bytesRead && count >= 0) *bytesRead = static_cast<uint64_t>(count);
  return result;
}

ZResult ZFileInputStream::cancel() {
  // Set before the close, so a thread that the close wakes already finds the stream cancelled.
  setCancelled();
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->close() : ZResult(kZResultFail);
}

void ZFileInputStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  out = zCast<MRunLoopSource>(h.get());
}

ZResult ZFileInputStream::seek(int64_t offset) {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->seek(offset) : ZResult(kZResultFail);
}

int64_t ZFileInputStream::position() {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->position() : -1;
}

int64_t ZFileInputStream::seekToEnd() {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->seekToEnd() : -1;
}
