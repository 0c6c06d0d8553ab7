#include "foundation/ZMutex.h"

#include "foundation/ZLockGuard.h"

Z_CLASS_NAME_DEF(ZMutex);

ZLockGuard::ZLockGuard(ZMutex* mutex) : m_mutex(mutex->mutex()) { lock(); }
