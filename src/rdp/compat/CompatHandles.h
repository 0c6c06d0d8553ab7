// Handle-based synchronisation objects of the RDP engine's compatibility
// layer: events (eventfd descriptors, so that a connection loop can put an
// event into its own poll set), mutexes and threads, and the waits on them.
// Every operation looks its handle up in the process-wide handle table first
// and fails on a handle that is not there; such a handle is never
// dereferenced.
//
// Events are manual-reset: signalled from SetEvent until ResetEvent. Mutexes
// are owned by the thread that locked them and may be locked again by it.
// Finite timeouts are honoured on every kind of handle.
//
// Threading: any thread. The handle table's lock is held only while the
// table is searched or changed; no call waits under it. Diagnostics go to
// the logger under the tag "sync".
#pragma once

#include <cstddef>
#include <cstdint>

#include "rdp/compat/CompatTypes.h"

// A new non-signalled event, or null. Auto-reset is not offered: such an
// event is logged and made manual-reset. The initial state is not taken
// either: every event starts non-signalled.
HANDLE CreateEvent(void* attributes, bool manualReset, bool initialState, const char* name);
// The descriptor that is readable exactly while the event is signalled; -1
// for a handle that is not an event.
int GetEventFileDescriptor(HANDLE event);
bool SetEvent(HANDLE event);
// True when a signal was drained.
bool ResetEvent(HANDLE event);

// A new mutex, or null; the initial-owner argument is not taken.
HANDLE CreateMutex(void* attributes, bool initialOwner, const char* name);
// False when the handle is no mutex or the caller does not own it.
bool ReleaseMutex(HANDLE mutex);

using LPTHREAD_START_ROUTINE = uint32_t (*)(void* argument);
// Starts routine(argument) on a new thread (stack size applied when not 0);
// null when it could not start. The flags and the id out-parameter are not
// taken (id receives 0 when given).
HANDLE CreateThread(void* attributes, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    void* argument, uint32_t flags, uint32_t* id);

// Closes any of the handles above: false for a handle that is not
// registered. A thread's handle may be closed while the thread still runs;
// the thread then ends on its own.
bool CloseHandle(HANDLE handle);

// WAIT_OBJECT_0 when the handle is signalled (an event signalled, a thread
// ended, a mutex now owned by the caller), WAIT_TIMEOUT when the timeout in
// milliseconds passed first (INFINITE: none; 0: a look), WAIT_FAILED for a
// handle that is not registered or a failed wait. Nothing is consumed from
// an event.
uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds);
// Waits until any of count events is signalled: WAIT_OBJECT_0 + the lowest
// index that is, WAIT_TIMEOUT, or WAIT_FAILED (count 0 or above
// MAXIMUM_WAIT_OBJECTS, a handle that is not an event, a failed wait).
// Waiting for all of them is refused (WAIT_FAILED).
uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* handles, bool waitAll,
                                uint32_t milliseconds);

// Sleeps for at least the microseconds.
void USleep(uint64_t microseconds);
