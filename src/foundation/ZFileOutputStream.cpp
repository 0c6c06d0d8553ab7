/*
 * Puts an output-stream interface over one shared, replaceable file handle. Whether the handle
 * comes from a path, a caller or standard output, it reaches the stream through setFileHandle().
 * Operations then take their own reference to it under m_streamMutex and call it after unlocking,
 * so replacing the handle does not wait for a slow disk call, and a call in progress keeps the
 * handle it began with.
 */
#include "foundation/ZFileOutputStream.h"

#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileOutputStream);

void ZFileOutputStream::streamWithFileHandle(ZSmartPtr<ZFileOutputStream>& out,
                                             ZFileHandle* handle) {
  if (!handle) {
    out = nullptr;
    return;
  }
  out = new ZFileOutputStream;
  ignoreResult(out->setFileHandle(handle),
               "the caller sees a failure as the stream left without a handle");
}

void ZFileOutputStream::standardOutput(ZSmartPtr<ZFileOutputStream>& out) {
  ZSmartPtr<ZFileHandlePosix> handle;
  ZFileHandlePosix::standardOutput(handle);
  streamWithFileHandle(out, handle);
}

void ZFileOutputStream::streamWithPath(ZSmartPtr<ZFileOutputStream>& out, const ZString* path) {
  ZSmartPtr<ZFileOutputStream> stream(new ZFileOutputStream);
  // A failure overwrites out with null here, whereas openFile() leaves out as it was.
  out = stream->open(path).succeeded() ? stream : nullptr;
}

ZResult ZFileOutputStream::openFile(const ZString* path, ZSmartPtr<ZFileOutputStream>& out) {
  ZSmartPtr<ZFileOutputStream> stream(new ZFileOutputStream);
  ZResult result = stream->open(path);
  if (result.succeeded()) out = stream;
  return result;
}

void ZFileOutputStream::handle(ZSmartPtr<ZFileHandle>& out) {
  pthread_mutex_lock(&m_streamMutex);
  out = m_handle;
  pthread_mutex_unlock(&m_streamMutex);
}

ZResult ZFileOutputStream::setFileHandle(ZFileHandle* handle) {
  pthread_mutex_lock(&m_streamMutex);
  // Null is stored as well, so a failed open() also drops the handle that was there before.
  m_handle = handle;
  pthread_mutex_unlock(&m_streamMutex);
  return handle ? ZResult(kZResultOK) : ZResult(kZResultFail);
}

ZResult ZFileOutputStream::open(const ZString* path) {
  ZSmartPtr<ZFileHandle> opened;
  // The specific error is discarded: open() answers kZResultFail whatever the cause.
  ignoreResult(ZFileHandlePosix::openForWriting(path, opened),
               "the caller sees a failure as the empty handle");
  return setFileHandle(opened);
}

ZResult ZFileOutputStream::flush() {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->synchronize() : ZResult(kZResultFail);
}

ZResult ZFileOutputStream::seek(int64_t offset) {
  if (offset < 0) return kZResultFail;
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->seek(offset) : ZResult(kZResultFail);
}

int64_t ZFileOutputStream::position() {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->position() : -1;
}

int64_t ZFileOutputStream::seekToEnd() {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  return h ? h->seekToEnd() : -1;
}

ZResult ZFileOutputStream::write(const void* bytes, uint64_t length) {
  ZSmartPtr<ZFileHandle> h;
  handle(h);
  if (!h) return kZResultFail;
  int64_t written = 0;
  ZResult result = h->write(bytes, length, &written);
  if (result.failed()) return result;
  // The sign is tested first because a negative count cast to unsigned would look like a huge,
  // complete write. With length 10, a count of 4 gives kZResultEOF; length 0 with count 0 is a
  // success.
  return written < 0 || static_cast<uint64_t>(written) < length ? ZResult(kZResultEOF)
                                                                  : ZResult(kZResultOK);
}
