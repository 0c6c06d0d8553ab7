#include "foundation/ZInputStreamAsyncReader.h"

#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZRunLoop.h"

Z_CLASS_NAME_DEF(ZInputStreamAsyncReader);

class ZInputStreamAsyncReader::FullReadStep : public ZSelectorBase<int32_t> {
 public:
  FullReadStep(ZInputStreamAsyncReader* reader, uint64_t generation)
      : m_reader(reader), m_generation(generation) {}
  bool isTarget(const ZObject* object) const override { return object == m_reader; }
  ZObject* retainTarget() override {
    m_reader->retain();
    return m_reader;
  }
  bool tryRetainTarget() override { return m_reader->tryRetain(); }
  void releaseTarget() override { m_reader->release(); }
  void invoke(int32_t result) override { m_reader->fullReadStepCompleted(result, m_generation); }
  void bind(ZSmartPtr<ZSelector>& out, int32_t result) override {
    bindSelector(out, m_reader, &ZInputStreamAsyncReader::fullReadStepCompleted, result,
                 m_generation);
  }

 private:
  ZInputStreamAsyncReader* m_reader;
  uint64_t m_generation;
};

void ZInputStreamAsyncReader::newFullReadStep(ZSmartPtr<Completion>& out, uint64_t generation) {
  out = new FullReadStep(this, generation);
}

ZInputStreamAsyncReader::ZInputStreamAsyncReader() { initRecursiveMutex(&m_mutex); }

ZInputStreamAsyncReader::~ZInputStreamAsyncReader() {
  // A source still registered would call back into a dead reader.
  if (m_registeredSource && m_runLoop)
    ignoreResult(m_runLoop->removeSource(m_registeredSource, kZRunLoopEventReadable),
                 "a source already gone needs no removing");
  m_fullReadCompletion = nullptr;
  m_runLoop = nullptr;
  m_registeredSource = nullptr;
  m_completion = nullptr;
  m_stream = nullptr;
  m_fullReadStream = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZInputStreamAsyncReader::readAsync(ZInputStream* stream, ZRunLoop* runLoop, void* buffer,
                                        uint64_t length, uint64_t* bytesRead,
                                        Completion* completion) {
  startRead(stream, runLoop, buffer, length, bytesRead, completion, nullptr);
}

void ZInputStreamAsyncReader::startRead(ZInputStream* stream, ZRunLoop* runLoop, void* buffer,
                                        uint64_t length, uint64_t* bytesRead,
                                        Completion* completion, const uint64_t* generation) {
  ZSmartPtr<Completion> heldCompletion(completion);
  if (!stream || !runLoop) {
    if (completion) completion->invoke(kZResultInvalidArguments);
    return;
  }
  lock();
  // The next step of a full read that a stop() overtook does not start.
  if (generation && *generation != m_generation) return unlock();
  m_stream = stream;
  m_completion = completion;
  m_runLoop = runLoop;
  m_buffer = static_cast<uint8_t*>(buffer);
  m_length = length;
  m_bytesRead = bytesRead;
  unlock();

  // A stream with nothing yet is watched; otherwise the read (or the end,
  // or the failure) is handed to the loop so that the completion never
  // runs inside this call. A read of no bytes has nothing to wait for.
  if (length > 0 && stream->waitForDataWithTimeout(0) == kZResultSocketEmpty &&
      registerSource())
    return;
  ZSmartPtr<ZSelector> step;
  bindSelector(step, this, &ZInputStreamAsyncReader::readStep);
  runLoop->performSelector(step, false);
}

void ZInputStreamAsyncReader::readFullyAsync(ZInputStream* stream, ZRunLoop* runLoop,
                                             void* buffer, uint64_t length,
                                             Completion* completion) {
  ZSmartPtr<Completion> heldCompletion(completion);
  lock();
  m_fullReadCompletion = completion;
  m_fullReadStream = stream;
  m_remaining = length;
  m_runLoop = runLoop;
  ZSmartPtr<Completion> step;
  newFullReadStep(step, m_generation);
  readAsync(stream, runLoop, buffer, length, &m_lastRead, step);
  unlock();
}

void ZInputStreamAsyncReader::stop() {
  // All at once: a step on the loop's thread then finds either a pending
  // read with its registration, or nothing at all.
  lock();
  ++m_generation;
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
  ZSmartPtr<MRunLoopSource> source = std::move(m_registeredSource);
  ZSmartPtr<Completion> completion = std::move(m_completion);
  ZSmartPtr<Completion> fullReadCompletion = std::move(m_fullReadCompletion);
  ZSmartPtr<ZInputStream> stream = std::move(m_stream);
  ZSmartPtr<ZInputStream> fullReadStream = std::move(m_fullReadStream);
  unlock();
  if (!runLoop) return;
  if (source)
    ignoreResult(runLoop->removeSource(source, kZRunLoopEventReadable),
                 "a source already gone needs no removing");
  runLoop->cancelSelectors(this);
}

bool ZInputStreamAsyncReader::registerSource() {
  // Held across the registration, so that a stop() comes wholly before it
  // (and the read is gone) or wholly after (and removes it). The loop
  // calls no handler with its own lock held, so this cannot deadlock.
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZInputStream> stream = m_stream;
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
  if (!stream || !runLoop || !m_completion) return false;

  ZSmartPtr<MRunLoopSource> source;
  stream->runLoopSource(source);
  if (!source) return false;
  m_registeredSource = source;
  ZSmartPtr<ZRunLoopSourceHandler> handler(
      newSelector(this, &ZInputStreamAsyncReader::sourceEvent));
  if (runLoop->addSource(source, kZRunLoopEventReadable, handler, stream->className())
          .failed()) {
    m_registeredSource = nullptr;
    return false;
  }
  return true;
}

void ZInputStreamAsyncReader::unregister(uint64_t generation) {
  lock();
  if (generation != m_generation) return unlock();
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
  ZSmartPtr<MRunLoopSource> source = std::move(m_registeredSource);
  unlock();
  // Queued steps are left alone: a stop() and a new read may come right
  // after the unlock, and a step that finds nothing pending does nothing.
  if (runLoop && source)
    ignoreResult(runLoop->removeSource(source, kZRunLoopEventReadable),
                 "a source already gone needs no removing");
}

void ZInputStreamAsyncReader::complete(int32_t result, uint64_t generation) {
  lock();
  if (generation != m_generation) return unlock();
  ZSmartPtr<Completion> completion = std::move(m_completion);
  ZSmartPtr<ZInputStream> stream = std::move(m_stream);
  // Held for the call: a stop() from another thread may cross it, and its
  // owner may let go right after. One already being destroyed gets none.
  const bool held = completion && completion->tryRetainTarget();
  unlock();
  if (!held) return;
  completion->invoke(result);
  completion->releaseTarget();
}

void ZInputStreamAsyncReader::sourceEvent(MRunLoopSource* source, ZRunLoopEvent events) {
  lock();
  // An event of a registration that a stop() has removed meanwhile. The
  // loop may hand another interface of the source, so objects are compared.
  const bool current =
      source && m_registeredSource && m_registeredSource->object() == source->object();
  const uint64_t generation = m_generation;
  unlock();
  if (!current) return;
  if (events & kZRunLoopEventError) {
    unregister(generation);
    complete(kZResultFail, generation);
  } else if (events & kZRunLoopEventEnd) {
    // The stream's read answers: a TLS stream tells its close notification
    // from a connection cut short, which the loop sees alike.
    readOnce(true);
  } else {
    readStep();
  }
}

void ZInputStreamAsyncReader::readOnce(bool ended) {
  lock();
  if (!m_completion || !m_stream) {
    unlock();
    return;
  }
  ZSmartPtr<ZInputStream> stream = m_stream;
  // The read this step serves; once the lock is dropped a stop() may end
  // it and another read begin.
  const uint64_t generation = m_generation;
  uint64_t count = 0;
  // No bytes asked: nothing is read, as a blocking full read of none.
  ZResult result = m_length == 0 ? ZResult(kZResultOK) : stream->read(m_buffer, m_length, &count);
  if (m_bytesRead) *m_bytesRead = count;
  bool registered = static_cast<bool>(m_registeredSource);
  unlock();

  if (result == kZResultSocketEmpty && ended) result = kZResultEOF;
  if (result == kZResultSocketEmpty) {
    if (registered || registerSource()) return;
    // Nothing would ever tell us that data came.
    result = kZResultFail;
  }
  unregister(generation);
  complete(result, generation);
}

void ZInputStreamAsyncReader::fullReadStepCompleted(int32_t result, uint64_t generation) {
  lock();
  if (!m_fullReadCompletion || generation != m_generation) {
    unlock();
    return;
  }
  if (result >= 0) {
    uint64_t step = m_lastRead < m_remaining ? m_lastRead : m_remaining;
    m_buffer += step;
    m_remaining -= step;
    if (m_remaining > 0) {
      ZSmartPtr<ZInputStream> stream = m_fullReadStream;
      ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
      uint8_t* buffer = m_buffer;
      uint64_t remaining = m_remaining;
      ZSmartPtr<Completion> step;
      newFullReadStep(step, generation);
      unlock();
      startRead(stream, runLoop, buffer, remaining, &m_lastRead, step, &generation);
      return;
    }
    result = kZResultOK;
  }
  ZSmartPtr<Completion> completion = std::move(m_fullReadCompletion);
  ZSmartPtr<ZInputStream> stream = std::move(m_fullReadStream);
  // Held for the call as in complete(): a stop() from another thread may
  // cross it, and an owner already being destroyed gets none.
  const bool held = completion->tryRetainTarget();
  unlock();
  if (!held) return;
  completion->invoke(result);
  completion->releaseTarget();
}
