/*
 * Wraps a pthread condition variable. Timed waits turn relative seconds into an absolute monotonic
 * deadline, or hand them to a clock source if one is installed, and wait() maps the error codes to
 * results.
 */
#include "foundation/ZCondition.h"

#include <cerrno>
#include <ctime>

#include "foundation/ZMonotonicClock.h"
#include "foundation/ZMutex.h"

Z_CLASS_NAME_DEF(ZCondition);

ZCondition::ZCondition() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must be the clock that wait() reads for its deadline, or the two times could not be compared.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&m_condition, &attr);
  pthread_condattr_destroy(&attr);
}

ZCondition::~ZCondition() { pthread_cond_destroy(&m_condition); }

ZResult ZCondition::wait(pthread_mutex_t* mutex, double seconds) {
  // A limit past a billion seconds (or NaN) is no limit: the deadline
  // would overflow the clock's seconds.
  if (!(seconds < 1e9)) seconds = -1;
  if (seconds < 0) {
    pthread_cond_wait(&m_condition, mutex);
    return kZResultOK;
  }
  int error = 0;
  if (ZMonotonicClockSource* source = monotonicClockSource()) {
    error = source->timedWait(&m_condition, mutex, seconds);
  } else {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    auto whole = static_cast<time_t>(seconds);
    deadline.tv_sec += whole;
    // For 2.75 seconds this adds 750000000. If tv_nsec was 500000000, the sum is 1250000000, and
    // the carry below leaves 250000000 and one more second.
    deadline.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    error = pthread_cond_timedwait(&m_condition, mutex, &deadline);
  }
  if (error == 0) return kZResultOK;
  return error == ETIMEDOUT ? kZResultTimeout : kZResultFail;
}

ZResult ZCondition::waitWithMutex(ZMutex* mutex, double seconds) {
  return wait(mutex->mutex(), seconds);
}

void ZCondition::broadcast() { pthread_cond_broadcast(&m_condition); }
