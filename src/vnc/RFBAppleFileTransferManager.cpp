/*
 * Keeps the table of file transfer sessions and turns what happens to them into notifications.
 * Sending or retrieving creates a numbered session per path, posts its started state and then sets
 * it going; messages from the server are passed on by session number. Sessions report back through
 * the session... methods, which look the number up again, post the new state and, on failure or
 * completion, drop the session from the table. A number that is no longer in the table makes such
 * a call do nothing, so late reports and late messages are harmless.
 */
#include "vnc/RFBAppleFileTransferManager.h"

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "vnc/RFBAppleFileTransferSession.h"
#include "vnc/RFBNetworkDest.h"

Z_CLASS_NAME_DEF(RFBAppleFileTransferManager);

namespace {

const char kTag[] = "AFTManager";
const char kStateNotification[] = "HVFTSessionStateNofication";
const char kStopNotification[] = "HVFTSupervisorWantsToStopSession";

// A null value leaves the key out, so callers can pass optional entries such as a reveal path
// without testing them first.
void setValue(ZMutableDictionary* dictionary, const char* key, ZObject* value) {
  if (!value) return;
  ZSmartPtr<ZString> k;
  ZString::stringWithLiteral(k, key);
  dictionary->setObjectForKey(value, k);
}

void setNumber(ZMutableDictionary* dictionary, const char* key, uint64_t value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithUnsignedLongLong(number, value);
  setValue(dictionary, key, number);
}

void setBool(ZMutableDictionary* dictionary, const char* key, bool value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, value);
  setValue(dictionary, key, number);
}

// Returns false, with *out untouched, when info is not a dictionary or holds no number under the
// key.
bool numberFor(ZObject* info, const char* key, uint64_t* out) {
  ZDictionary* dictionary = zCast<ZDictionary>(info);
  if (!dictionary) return false;
  ZSmartPtr<ZString> k;
  ZString::stringWithLiteral(k, key);
  ZSmartPtr<ZNumber> number;
  if (!dictionary->objectForKeyAs(number, k) || !number) return false;
  *out = number->unsignedLongLongValue();
  return true;
}

}  // namespace

RFBAppleFileTransferManager::RFBAppleFileTransferManager(RFBNetworkDest* writer,
                                                         ZString* serverName)
    : m_writer(writer), m_serverName(serverName) {
  initRecursiveMutex(&m_mutex);
}

void RFBAppleFileTransferManager::create(ZSmartPtr<RFBAppleFileTransferManager>& out,
                                         RFBNetworkDest* writer, ZString* serverName) {
  out = new RFBAppleFileTransferManager(writer, serverName);
  zLog(kTag, nullptr, 3, "manager created {%p}.", static_cast<void*>(out.get()));
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  ZSmartPtr<ZString> name;
  ZString::stringWithLiteral(name, kStopNotification);
  // Registered here and not in the constructor, so that out already holds the manager when the
  // selector is made. The name is the filter; the null sender accepts the request from whoever
  // posts it.
  center->addObserver(
      newSelector(out.get(), &RFBAppleFileTransferManager::supervisorWantsToStopSession), name,
      nullptr);
}

RFBAppleFileTransferManager::~RFBAppleFileTransferManager() {
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  // Unsubscribing comes first, so that no new stop request is directed at a manager that is being
  // torn down. cancelAll() still locks the mutex, which is why that is destroyed last.
  center->removeObserver(this, nullptr, nullptr);
  cancelAll();
  zLog(kTag, nullptr, 3, "manager destroyed {%p}.", static_cast<void*>(this));
  pthread_mutex_destroy(&m_mutex);
}

size_t RFBAppleFileTransferManager::sessionCount() {
  ZLockGuard guard(&m_mutex);
  return m_sessions.size();
}

void RFBAppleFileTransferManager::createSession(ZSmartPtr<RFBAppleFileTransferSession>& out) {
  // The number is taken and the session stored under one lock, so two threads cannot get the same
  // number. Numbers start at 0, and the table stays in creation order, which allowSending() relies
  // on.
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "creating session with ID %u.", m_nextSessionId);
  out = new RFBAppleFileTransferSession(m_nextSessionId, this, m_writer);
  ++m_nextSessionId;
  m_sessions.push_back(out);
}

// Leaves out null when the number is unknown. Otherwise out holds a reference, so the session
// outlives a removal by another thread while the caller works with it without the lock.
void RFBAppleFileTransferManager::findSession(ZSmartPtr<RFBAppleFileTransferSession>& out,
                                              uint32_t sessionId) {
  ZLockGuard guard(&m_mutex);
  out = nullptr;
  for (const auto& session : m_sessions) {
    if (session->sessionId() == sessionId) {
      out = session;
      return;
    }
  }
  zLog(kTag, this, 3, "session with ID %u not found!", sessionId);
}

// An unknown number is no error: the session may have been dropped already by its own failure or
// completion report.
void RFBAppleFileTransferManager::removeSession(uint32_t sessionId) {
  ZSmartPtr<RFBAppleFileTransferSession> removed;  // released after the lock
  ZLockGuard guard(&m_mutex);
  for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
    if ((*it)->sessionId() != sessionId) continue;
    zLog(kTag, this, 3, "destroying session with ID %u.", sessionId);
    removed = *it;
    m_sessions.erase(it);
    break;
  }
  guard.unlock();
}

// Adds the session number and state to the caller's own dictionary; a null info gets a fresh one,
// so the notification then carries just those two keys.
void RFBAppleFileTransferManager::postState(uint32_t sessionId, int32_t state,
                                            ZMutableDictionary* info) {
  ZSmartPtr<ZMutableDictionary> userInfo(info);
  if (!userInfo) ZMutableDictionary::dictionary(userInfo);
  setNumber(userInfo, "sessionID", sessionId);
  ZSmartPtr<ZNumber> stateNumber;
  ZNumber::numberWithInt(stateNumber, state);
  setValue(userInfo, "state", stateNumber);
  ZSmartPtr<ZNumber> sender;
  // The sender is the manager's address as a number, not the manager itself, so an observer can
  // tell managers apart without being handed the object.
  ZNumber::numberWithUnsignedLongLong(sender, managerId());
  ZSmartPtr<ZString> name;
  ZString::stringWithLiteral(name, kStateNotification);
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  center->postNotificationNameOnMainThread(name, sender, userInfo);
}

void RFBAppleFileTransferManager::sendFiles(const ZArray* localPaths,
                                            const ZString* serverFolder) {
  zLog(kTag, this, 3, "sending files to server.");
  if (!localPaths) return;
  for (uint64_t i = 0; i < localPaths->count(); ++i) {
    ZString* path = zCast<ZString>(localPaths->objectAtIndexUnretained(i));
    if (!path || path->length() == 0) continue;
    ZSmartPtr<RFBAppleFileTransferSession> session;
    createSession(session);
    ZSmartPtr<ZMutableDictionary> info;
    ZMutableDictionary::dictionary(info);
    setValue(info, "revealPath", path);
    ZSmartPtr<ZString> name;
    path->lastPathComponent(name);
    setValue(info, "name", name);
    setValue(info, "serverName", m_serverName);
    setBool(info, "isTransmitter", true);
    // Posted before the start, because the session's thread reports the preparing state by itself
    // and could otherwise get ahead of the started state.
    postState(session->sessionId(), kRFBAFTStateStarted, info);
    session->startTransmitter(path, serverFolder);
  }
}

void RFBAppleFileTransferManager::retrieveFiles(const ZArray* serverPaths,
                                                const ZString* localFolder) {
  zLog(kTag, this, 3, "retrieving files from server.");
  if (!serverPaths) return;
  for (uint64_t i = 0; i < serverPaths->count(); ++i) {
    ZString* serverPath = zCast<ZString>(serverPaths->objectAtIndexUnretained(i));
    if (!serverPath) continue;
    ZSmartPtr<ZString> component, destination;
    serverPath->lastPathComponent(component);
    // For the folder "/home/u/in" and the server path "/Users/a/b.txt" the destination is
    // "/home/u/in/b.txt". Without a local folder it stays null and the reveal path is left out
    // below.
    if (localFolder && component)
      localFolder->stringByAppendingPathComponent(destination, component);
    ZSmartPtr<RFBAppleFileTransferSession> session;
    createSession(session);
    ZSmartPtr<ZMutableDictionary> info;
    ZMutableDictionary::dictionary(info);
    setValue(info, "revealPath", destination);
    setValue(info, "name", component);
    setValue(info, "serverName", m_serverName);
    setBool(info, "isTransmitter", false);
    postState(session->sessionId(), kRFBAFTStateStarted, info);
    session->startReceiver(localFolder, serverPath);
  }
}

ZResult RFBAppleFileTransferManager::handleMessage(uint32_t sessionId, uint16_t command,
                                                   const uint8_t* payload, size_t length) {
  ZSmartPtr<RFBAppleFileTransferSession> session;
  findSession(session, sessionId);
  // A message can arrive after its session was dropped; answering OK keeps that from counting as a
  // protocol failure.
  if (!session) return kZResultOK;
  return session->handleCommand(command, payload, length);
}

void RFBAppleFileTransferManager::allowSending() {
  ZSmartPtr<RFBAppleFileTransferSession> first;
  {
    // The oldest session is picked under the lock but called after it, since a session's lock must
    // not be waited for while this one is held. Later transmitters wait in sendFileData() until
    // they reach the front.
    ZLockGuard guard(&m_mutex);
    if (m_sessions.empty()) return;
    first = m_sessions.front();
  }
  first->allowSending();
}

void RFBAppleFileTransferManager::cancelAll() {
  zLog(kTag, this, 3, "cancelling all operations.");
  // The front is read afresh on each pass, because sessions may also remove themselves between two
  // passes.
  for (;;) {
    ZSmartPtr<RFBAppleFileTransferSession> session;
    {
      ZLockGuard guard(&m_mutex);
      if (m_sessions.empty()) break;
      session = m_sessions.front();
    }
    ZSmartPtr<ZMutableDictionary> info;
    ZMutableDictionary::dictionary(info);
    setNumber(info, "errorCode", 0);
    postState(session->sessionId(), kRFBAFTStateFailed, info);
    // Detached before the abort: otherwise abort() would report the failure through
    // sessionFailed() and a second failed state would be posted for the same session.
    session->detach();
    session->abort();
    removeSession(session->sessionId());
  }
}

void RFBAppleFileTransferManager::sessionPreparing(uint32_t sessionId) {
  ZSmartPtr<RFBAppleFileTransferSession> session;
  findSession(session, sessionId);
  if (session) postState(sessionId, kRFBAFTStatePreparing, nullptr);
}

void RFBAppleFileTransferManager::sessionTransferStarted(uint32_t sessionId) {
  ZSmartPtr<RFBAppleFileTransferSession> session;
  findSession(session, sessionId);
  if (!session) return;
  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  // The session makes this report with its own mutex held; totalSize() can lock it again because
  // that mutex is recursive.
  setNumber(info, "transmissionSize", session->totalSize());
  setNumber(info, "bytesSent", 0);
  postState(sessionId, kRFBAFTStateTransferring, info);
}

void RFBAppleFileTransferManager::sessionProgress(uint32_t sessionId) {
  ZSmartPtr<RFBAppleFileTransferSession> session;
  findSession(session, sessionId);
  if (!session) return;
  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  setNumber(info, "bytesSent", session->bytesDone());
  postState(sessionId, kRFBAFTStateTransferring, info);
}

void RFBAppleFileTransferManager::sessionFailed(uint32_t sessionId) {
  ZSmartPtr<RFBAppleFileTransferSession> session;
  findSession(session, sessionId);
  if (!session) return;
  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  setNumber(info, "errorCode", session->errorCode());
  postState(sessionId, kRFBAFTStateFailed, info);
  // The local reference keeps the session in existence past this line, while its own method, which
  // made the report, is still running.
  removeSession(sessionId);
}

void RFBAppleFileTransferManager::sessionFinished(uint32_t sessionId) {
  ZSmartPtr<RFBAppleFileTransferSession> session;
  findSession(session, sessionId);
  if (!session) return;
  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  setNumber(info, "errorCode", session->errorCode());
  ZSmartPtr<ZString> name, reveal;
  session->resultName(name);
  session->revealPath(reveal);
  // Both may be null and are then left out: a receiver sets a name just when the item had to be
  // renamed, and a transmitter has no local path to reveal.
  setValue(info, "name", name);
  setValue(info, "revealPath", reveal);
  postState(sessionId, kRFBAFTStateFinished, info);
  removeSession(sessionId);
}

void RFBAppleFileTransferManager::supervisorWantsToStopSession(ZNotification* notification) {
  uint64_t manager = 0, sessionId = 0;
  ZObject* info = notification ? notification->userInfo() : nullptr;
  if (!numberFor(info, "managerID", &manager) || !numberFor(info, "sessionID", &sessionId))
    return;
  zLog(kTag, this, 3,
       "supervisorWantsToStopSession: managerID %llu ( out are %llu ), sessionID %llu.",
       static_cast<unsigned long long>(manager), static_cast<unsigned long long>(managerId()),
       static_cast<unsigned long long>(sessionId));
  // The request reaches every manager in the process, so another manager's is dropped here. The
  // range test precedes the narrowing cast, which would turn 4294967296 into 0 and stop the wrong
  // session.
  if (manager != managerId() || sessionId > UINT32_MAX) return;
  ZSmartPtr<RFBAppleFileTransferSession> session;
  findSession(session, static_cast<uint32_t>(sessionId));
  if (!session) return;
  zLog(kTag, this, 3, "stopping session with ID %llu.", static_cast<unsigned long long>(sessionId));
  // The session is not removed here: abort() reports the failure, and sessionFailed() posts it and
  // removes the session.
  session->abort();
}
