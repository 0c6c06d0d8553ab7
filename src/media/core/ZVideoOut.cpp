/*
 * Ties the recursive mutex's lifetime to that of the output object.
 */
#include "media/core/ZVideoOut.h"

Z_CLASS_NAME_DEF(MVideoOut);
Z_CLASS_NAME_DEF(ZVideoOut);

ZVideoOut::ZVideoOut() { initRecursiveMutex(&m_mutex); }

ZVideoOut::~ZVideoOut() { pthread_mutex_destroy(&m_mutex); }
