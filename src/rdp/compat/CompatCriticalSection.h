// Critical sections of the RDP engine's compatibility layer: a recursive
// lock that spins a while before it sleeps on a semaphore. The collections
// of the layer lock with it.
//
// Threading: a section is entered and left by the same thread; any number
// of threads may contend for it. Initialise and delete it while no thread
// uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

struct CRITICAL_SECTION {
  // -1 while free; otherwise the number of entries plus waiters, less one.
  std::atomic<int32_t> lockCount{-1};
  int32_t recursionCount = 0;
  // The owner's whole thread id; 0 while free.
  std::atomic<pthread_t> owningThread{0};
  uint32_t spinCount = 0;
  sem_t semaphore;
  bool hasSemaphore = false;
};

// The spin count is kept only on a machine with two or more processors.
// Flags other than 0 are logged and otherwise not taken. False when the
// semaphore could not be made.
bool InitializeCriticalSectionEx(CRITICAL_SECTION* section, uint32_t spinCount, uint32_t flags);
bool InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, uint32_t spinCount);
void EnterCriticalSection(CRITICAL_SECTION* section);
// True when the caller now holds the section (also when it already did).
bool TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
