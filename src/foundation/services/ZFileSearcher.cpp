/*
 * Walks directories on a separate thread and hands matching paths to callbacks in batches.
 * search() takes its settings under the mutex and walks with those, so a setter called meanwhile
 * counts for the next search. Matches gather in m_pending, which deliver() empties when a batch is
 * full, when the interval has passed and at the end. start(), stop() and the destructor all go
 * through disposeOfThread(), which lets go of the mutex while it joins.
 */
#include "foundation/services/ZFileSearcher.h"

#include "foundation/ZArray.h"
#include "foundation/ZError.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLogger.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(ZFileSearcher);

namespace {

const char kTag[] = "FileSearcher";

// Monotonic seconds, so setting the system time does not disturb the delivery interval.
double now() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

// Takes what follows the last dot of the last component, so a dot in a parent directory does not
// count: "a.tar.gz" gives "gz", ".png" gives "png", and "png" gives an empty string.
void extensionOf(ZSmartPtr<ZString>& out, const ZString* path) {
  ZSmartPtr<ZString> name;
  path->lastPathComponent(name);
  ZSmartPtr<ZString> dot;
  ZString::stringWithLiteral(dot, ".");
  const ZRange found = name->rangeOfString(dot, kZStringCompareBackwards);
  if (found.location == ZNotFound)
    ZString::stringWithLiteral(out, "");
  else
    name->substringFromIndex(out, found.location + 1);
}

}  // namespace

void ZFileSearcher::create(ZSmartPtr<ZFileSearcher>& out) { out = new ZFileSearcher; }

ZFileSearcher::ZFileSearcher() {
  // Recursive, because filesFound callbacks run with it held and may call the getters and setters.
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_filters);
  ZMutableArray::create(m_pending);
  logMessage(kTag, nullptr, 3, "ctor.");
}

ZFileSearcher::~ZFileSearcher() {
  {
    ZLockGuard lock(&m_mutex);
    logMessage(kTag, nullptr, 3, "dtor.");
    m_searchStarted.removeAll();
    m_searchFinished.removeAll();
    m_filesFound.removeAll();
    disposeOfThread();
  }
  pthread_mutex_destroy(&m_mutex);
}

void ZFileSearcher::setPaths(const ZArray* paths) {
  ZLockGuard lock(&m_mutex);
  // Keeps the given array itself, where setFilters() copies. search() reads it without the mutex,
  // so it must not change during a search.
  m_paths = const_cast<ZArray*>(paths);
}

void ZFileSearcher::paths(ZSmartPtr<ZArray>& out) {
  ZLockGuard lock(&m_mutex);
  out = m_paths;
}

void ZFileSearcher::setFilters(const ZArray* extensions) {
  ZLockGuard lock(&m_mutex);
  // Null leaves an empty list, which matches nothing; search() copies m_filters without a null
  // check.
  if (extensions)
    ZMutableArray::arrayWithArray(m_filters, extensions);
  else
    ZMutableArray::create(m_filters);
}

void ZFileSearcher::addFilter(const ZString* extension) {
  ZLockGuard lock(&m_mutex);
  if (!m_filters) ZMutableArray::create(m_filters);
  if (extension) m_filters->addObject(const_cast<ZString*>(extension));
}

void ZFileSearcher::filters(ZSmartPtr<ZArray>& out) {
  ZLockGuard lock(&m_mutex);
  out = m_filters.get();
}

void ZFileSearcher::setRecursive(bool recursive) {
  ZLockGuard lock(&m_mutex);
  m_recursive = recursive;
}

bool ZFileSearcher::isRecursive() {
  ZLockGuard lock(&m_mutex);
  return m_recursive;
}

void ZFileSearcher::setBatchSize(uint64_t count) {
  ZLockGuard lock(&m_mutex);
  m_batchSize = count;
}

uint64_t ZFileSearcher::batchSize() {
  ZLockGuard lock(&m_mutex);
  return m_batchSize;
}

void ZFileSearcher::setNotifyInterval(double seconds) {
  ZLockGuard lock(&m_mutex);
  m_notifyInterval = seconds < 0.5 ? 0.5 : seconds;
}

double ZFileSearcher::notifyInterval() {
  ZLockGuard lock(&m_mutex);
  return m_notifyInterval;
}

void ZFileSearcher::start() {
  ZLockGuard lock(&m_mutex);
  if (m_running) return;
  logMessage(kTag, nullptr, 3, "start.");
  // m_running drops before the searchFinished callbacks run, so an earlier thread may still be
  // finishing; it is joined before m_thread is replaced.
  disposeOfThread();
  m_running = true;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZFileSearcher::search);
  ZThread::threadWithSelector(m_thread, body, "ZFileSearcherThread", false);
  // The search holds the searcher until its end: a callback's hold on its
  // searcher argument must never meet a searcher being destroyed.
  retain();
  m_thread->start();
}

void ZFileSearcher::stop() {
  ZLockGuard lock(&m_mutex);
  logMessage(kTag, nullptr, 3, "stop.");
  disposeOfThread();
  m_running = false;
}

bool ZFileSearcher::isSearching() {
  ZLockGuard lock(&m_mutex);
  return m_thread && !m_thread->isCancelled() && !m_thread->isFinished();
}

// The mutex must be held exactly once here: it is recursive, so a single unlock frees it only at
// depth one, and a search waiting for it could not end. The local pointer keeps the thread object
// alive while the mutex is free.
void ZFileSearcher::disposeOfThread() {
  if (!m_thread) return;
  logMessage(kTag, nullptr, 3, "stopping search thread.");
  ZSmartPtr<ZThread> thread = m_thread;
  ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
  // The search takes the mutex for its last delivery.
  pthread_mutex_unlock(&m_mutex);
  thread->join();
  pthread_mutex_lock(&m_mutex);
  // Another call may have changed m_thread during the join; a newer thread must not be dropped.
  if (m_thread == thread) m_thread = nullptr;
  logMessage(kTag, nullptr, 3, "search thread stopped.");
}

void ZFileSearcher::deliver() {
  if (m_pending->count() == 0) return;
  ZSmartPtr<ZObject> copy;
  // Receivers get a copy, because m_pending is emptied and filled again.
  m_pending->copy(copy);
  m_pending->removeAllObjects();
  m_filesFound.invoke(this, zCast<ZArray>(copy.get()));
}

void ZFileSearcher::search() {
  double lastDelivery = now();
  ZSmartPtr<ZArray> paths;
  ZSmartPtr<ZArray> filters;
  bool recursive;
  double interval;
  uint64_t batch;
  {
    ZLockGuard lock(&m_mutex);
    paths = m_paths;
    ZSmartPtr<ZObject> copy;
    m_filters->copy(copy);
    filters = zCast<ZArray>(copy.get());
    recursive = m_recursive;
    interval = m_notifyInterval;
    batch = m_batchSize;
  }
  logMessage(kTag, nullptr, 3, "paths [%N].", paths.get());
  logMessage(kTag, nullptr, 3, "filters [%N].", filters.get());
  // Called without the mutex, so a callback that blocks does not hold up start() or the getters.
  m_searchStarted.invoke(this);

  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!paths || paths->count() == 0 || !files) {
    logMessage(kTag, nullptr, 3, "no paths to search.");
    // Skips the loop but not the end: m_running is still cleared and searchFinished still called.
    paths = nullptr;
  }
  ZSmartPtr<ZString> app;
  ZString::stringWithLiteral(app, "app");
  for (uint64_t p = 0; paths && p < paths->count(); ++p) {
    auto* path = zCast<ZString>(paths->objectAtIndexUnretained(p));
    if (!path) continue;
    logMessage(kTag, nullptr, 3, "processing path [%N].", path);
    bool isDirectory = false;
    if (!files->fileExistsAtPath(path, &isDirectory)) {
      logMessage(kTag, nullptr, 3, "path does not exists.");
      continue;
    }
    ZSmartPtr<ZString> extension;
    if (!isDirectory) {
      logMessage(kTag, nullptr, 3, "search path is not a dir.");
      extensionOf(extension, path);
      ZLockGuard lock(&m_mutex);
      if (filters->containsObject(extension)) m_pending->addObject(path);
      continue;
    }
    // Depth first: the directory found last is read next.
    ZSmartPtr<ZMutableArray> stack;
    ZMutableArray::arrayWithObject(stack, path);
    while (stack->count() > 0) {
      // Looked at once per directory, so a listing under way is finished first. What was found by
      // then still goes out at the end.
      if (ZThread::currentThreadIsCancelled()) break;
      ZSmartPtr<ZObject> last;
      stack->lastObject(last);
      ZSmartPtr<ZString> directory = zCast<ZString>(last.get());
      stack->removeLastObject();
      ZSmartPtr<ZMutableArray> names;
      ZSmartPtr<ZError> error;
      files->contentsOfDirectoryAtPath(names, directory, &error);
      if (!names) {
        logMessage(kTag, nullptr, 3, "error [%d], skipping dir [%N].", error ? error->code() : -1,
                   directory.get());
        continue;
      }
      for (uint64_t i = 0; i < names->count(); ++i) {
        auto* name = zCast<ZString>(names->objectAtIndexUnretained(i));
        if (!name) continue;
        ZSmartPtr<ZString> child;
        directory->stringByAppendingPathComponent(child, name);
        bool childIsDirectory = false;
        files->fileExistsAtPath(child, &childIsDirectory);
        extensionOf(extension, child);
        if (recursive && childIsDirectory) {
          ZSmartPtr<ZString> lower;
          extension->lowercaseString(lower);
          if (!lower->isEqual(app)) stack->addObject(child);
        }
        // Directories are matched like files, whether or not they were put on the stack.
        if (filters->containsObject(extension)) {
          ZLockGuard lock(&m_mutex);
          m_pending->addObject(child);
          // With a batch of 2 and five matches, this sends after the second and the fourth; the
          // fifth waits for the interval or the end.
          if (batch != 0 && m_pending->count() == batch) {
            deliver();
            lastDelivery = now();
          }
        }
      }
      if (now() > lastDelivery + interval) {
        lastDelivery = now();
        ZLockGuard lock(&m_mutex);
        deliver();
      }
    }
  }
  {
    ZLockGuard lock(&m_mutex);
    deliver();
    m_running = false;
  }
  m_searchFinished.invoke(this);
  // Balances the retain() in start(). This may be the last hold, so no member may be touched
  // afterwards.
  release();
}
