/*
 * Moves clipboard contents and the screen lock state between the local side and the server of one
 * session. Outgoing clipboards are queued, then sent in the first form that fits the server: Apple
 * scrap, rich pasteboard, Ultra payload or plain cut text. Incoming messages arrive through the
 * rfbClient methods and go on to the connection's listeners as events. For a server that is not an
 * Apple one, its own messages set the flags that choose the form, and resetClipboardState clears
 * them for the next connection. The session guard is released around network reads and writes, so
 * shared state may change across them.
 */
#include "vnc/RFBClipboardSync.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"
#include "settings/RFBSettings.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/RFBAppleDragTransfer.h"
#include "vnc/RFBAppleFileTransferManager.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBConnection.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

namespace {

const char kTag[] = "RFBConn";
// The pasteboard name that goes out with the rich clipboard offers made by sendRichAvailable.
const char kGeneralPasteboard[] = "Apple CFPasteboard general";
// The index of a format here is also its index in m_ultraSizes, and ultraCaps reads the sizes off
// the wire in this order. Reordering the entries would assign sizes to the wrong formats.
constexpr uint32_t kUltraFormats[4] = {RFBClipboard::kUltraText, RFBClipboard::kUltraRTF,
                                       RFBClipboard::kUltraHTML, RFBClipboard::kUltraDIB};
// The request id that asks an Apple server for data rather than promises.
constexpr uint32_t kAppleDataRequestId = 0x12345678;

ZSmartPtr<ZString> makeString(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// The ISO 8859-1 bytes of the text, when every character has one.
bool latin1Bytes(const ZString* text, std::string& out) {
  // On false, out still holds the characters before the one that did not fit, so a caller must
  // replace it and not send it. An empty text gives true and no bytes.
  out.clear();
  for (uint64_t i = 0; i < text->length(); ++i) {
    const uint32_t c = text->characterAtIndex(i);
    if (c > 0xFF) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

// The Ultra format bits of what the clipboard holds or promises.
uint32_t ultraFormatsOf(const HVClipboard* clipboard) {
  // A promised format counts like one with data, which lets requestData turn a clipboard of
  // promises into the bits to ask for. Text and HTML together give 0x1 | 0x4 = 0x5.
  uint32_t formats = 0;
  if (clipboard->hasText()) formats |= RFBClipboard::kUltraText;
  if (clipboard->hasRTF()) formats |= RFBClipboard::kUltraRTF;
  if (clipboard->hasHTML()) formats |= RFBClipboard::kUltraHTML;
  if (clipboard->hasDIB()) formats |= RFBClipboard::kUltraDIB;
  return formats;
}

// Reads and drops what is left of a message's payload.
ZResult drainPayload(RFBNetworkSource* source, uint64_t& left) {
  // The fixed buffer keeps memory use the same whatever length the server claims. With left at
  // 10000 the reads are 4096, 4096 and 1808 bytes.
  uint8_t scrap[4096];
  while (left > 0) {
    const uint64_t n = std::min<uint64_t>(left, sizeof scrap);
    if (ZResult r = source->readExactly(scrap, n); r.failed()) return r;
    // Counted down only after a full read, so after a failure left still includes the block that
    // did not arrive.
    left -= n;
  }
  return kZResultOK;
}

}  // namespace

// Keeps references into the host, not copies, so the host and its shared state, events and
// connection must outlive this object.
RFBClipboardSync::RFBClipboardSync(RFBSessionHost& host)
    : m_host(host),
      m_shared(host.shared()),
      m_events(host.events()),
      m_connection(host.connection()) {}

RFBClipboardSync::~RFBClipboardSync() = default;

// Hands the clipboard stored by queueClipboard over to the caller, who then owns that reference.
void RFBClipboardSync::takePendingClipboard(ZSmartPtr<RFBClipboard>& out) {
  out = std::move(m_pendingClipboard);
}

// Builds an empty clipboard of the kind the current server needs. It reads the settings and the
// rich and Ultra state, so callers run it while they hold the guard, before any unlock.
void RFBClipboardSync::newClipboard(ZSmartPtr<RFBClipboard>& out) {
  // Without settings the server counts as not an Apple one.
  const bool apple = m_shared.rfbSettings && m_shared.rfbSettings->isAppleServer();
  out = new RFBClipboard(apple, m_richClipboardServer);
  // Rich data takes precedence: the Ultra caps are copied in only when no rich offer has been
  // accepted in this session.
  if (m_richClipboardData) {
    out->setRichPasteboard(m_richRequestName, {m_richRequestType});
  } else if (m_ultraClipboard) {
    out->setUltraCaps(m_ultraFlags, m_ultraSizes);
  }
}

void RFBClipboardSync::createClipboard(ZSmartPtr<HVClipboard>& out) {
  HVSessionGuard guard(m_events);
  // Cleared first, so the caller gets null and not an old clipboard when the clipboard option is
  // off.
  out = nullptr;
  if (!(m_host.optionsLocked() & kHVOptionClipboard)) return;
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  out = clipboard.get();
}

// Checks and stores a clipboard for sending; nothing goes to the network here. Success means only
// that it is queued, and the outcome of sending data comes later through the data-sent event of
// sendClipboard.
ZResult RFBClipboardSync::queueClipboard(HVClipboard* clipboard, bool promises) {
  if (!clipboard) return kZResultInvalidArguments;
  HVSessionGuard guard(m_events);
  if (!(m_host.optionsLocked() & kHVOptionClipboard) || m_shared.observeOnly) return kZResultFail;
  // Promises are refused while auto-sync is off, but data is still accepted, which is what a send
  // started by the user relies on.
  if (promises && !m_host.recordLocked()->isClipboardAutoSyncEnabled()) return kZResultFail;
  // A clipboard that is already an RFBClipboard is queued itself and not copied, so the caller
  // should not change it after handing it over.
  ZSmartPtr<RFBClipboard> pending(zCast<RFBClipboard>(clipboard));
  if (!pending) {
    // A clipboard of the local side: the same types and data, in a
    // clipboard of this session's kind.
    newClipboard(pending);
    ZMutableArray* types = clipboard->types();
    for (uint64_t i = 0; types && i < types->count(); ++i) {
      auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
      // Entries that are not strings are skipped, and the remaining types are still copied.
      if (!type) continue;
      ZSmartPtr<ZData> data;
      clipboard->dataForType(data, type);
      ZSmartPtr<ZMutableDictionary> content;
      pending->setDataForType(content, type, data);
    }
    pending->setFilePaths(clipboard->filePaths());
  }
  // There is one slot: a newer clipboard replaces one still waiting, so only the latest is sent.
  // It is stored before wakeLoop so that the woken loop finds it.
  m_pendingClipboard = pending;
  m_host.wakeLoop();
  return kZResultOK;
}

ZResult RFBClipboardSync::sendPromises(HVClipboard* clipboard) {
  return queueClipboard(clipboard, true);
}

ZResult RFBClipboardSync::sendData(HVClipboard* clipboard) {
  return queueClipboard(clipboard, false);
}

// Asks the server for clipboard data in the form it understands. The result only tells whether the
// request went out; the data comes later through one of the receive methods. A server with plain
// cut text has no such request, so the call fails there.
ZResult RFBClipboardSync::requestData(HVClipboard* clipboard) {
  HVSessionGuard guard(m_events);
  if (m_shared.reconnecting) return kZResultRFBReconnecting;
  if (m_shared.isCancelled()) return kZResultCancelled;
  if (!m_shared.dest || m_shared.state == RFBConnectionState::idle) return kZResultNotReady;
  // This local reference keeps the destination alive while the guard is released, even if the
  // shared one is replaced meanwhile.
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  if (m_shared.rfbSettings->isAppleServer()) {
    // With promises outstanding the request goes under id 0, and otherwise under the fixed data
    // id. Clearing m_promiseRequestId makes rfbClientDidReceiveClipboard treat the answer as data,
    // and a second request in a row uses the fixed id.
    const uint32_t id = m_promiseRequestId != 0 ? 0 : kAppleDataRequestId;
    m_promiseRequestId = 0;
    guard.unlock();
    return dest->sendAppleClipboardRequestMessage(false, id);
  }
  if (!m_richClipboardServer) {
    if (!m_ultraClipboard) return kZResultFail;
    // Without a clipboard only text is asked for. One that promises text and HTML gives 0x5, and
    // the message then carries 0x2000000 | 0x5 = 0x2000005.
    const uint32_t formats = clipboard ? ultraFormatsOf(clipboard) : RFBClipboard::kUltraText;
    guard.unlock();
    return dest->sendUltraExtendedClipboardMessage(RFBClipboard::kUltraRequest | formats, nullptr);
  }
  if (m_richClipboardData) {
    ZMutableArray* types = clipboard ? clipboard->types() : nullptr;
    // A rich request names a single type, so only the first listed one is fetched, under the
    // pasteboard name of the last accepted offer. A clipboard with no types fails before anything
    // is sent.
    auto* first =
        types && types->count() > 0 ? zCast<ZString>(types->objectAtIndexUnretained(0)) : nullptr;
    if (!first) return kZResultFail;
    logMessage(kTag, &m_connection, 3, "Requesting RichPasteboard with type: [%N].", first);
    ZSmartPtr<ZString> type(first);
    ZSmartPtr<ZString> name = makeString(m_richOfferName);
    guard.unlock();
    return dest->sendRichClipboardRequestMessage(0xFFFFFFFF, name, type);
  }
  guard.unlock();
  return dest->sendRichClipboardRequestMessage(0xFFFFFFFF, nullptr, nullptr);
}

// Sends one clipboard in the form the server takes. The helpers are entered with the guard held,
// release it for the network call and take it again before returning, so the bookkeeping after
// them is protected.
ZResult RFBClipboardSync::sendClipboard(RFBClipboard* clipboard) {
  HVSessionGuard guard(m_events);
  if (!clipboard || !m_shared.dest) return kZResultFail;
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  // Decides the whole path: a clipboard of promises only announces types, while one with data
  // delivers contents, is remembered and is reported to the data-sent listeners.
  const bool carriesData = !clipboard->isPromise();
  ZResult result = kZResultFail;
  // An empty clipboard fails here without a data-sent event, since nothing was tried.
  if (clipboard->isEmpty()) {
    zLog(kTag, &m_connection, 1, "empty clipboard in sendClipboard.");
    return kZResultFail;
  }
  if (m_shared.rfbSettings->isAppleServer()) {
    result = sendAppleScrap(guard, dest, clipboard, carriesData);
  } else if (m_richClipboardServer) {
    result = carriesData ? sendRichData(guard, dest, clipboard)
                         : sendRichAvailable(guard, dest, clipboard);
  } else if (m_ultraClipboard) {
    result = sendUltraProvide(guard, dest, clipboard);
  } else {
    result = sendCutText(guard, dest, clipboard);
  }
  // Kept for ultraRequest, which answers a later request of the server from it. A failed send
  // leaves the previous one in place.
  if (carriesData && result.succeeded()) m_lastSentClipboard = clipboard;
  // Listeners hear about failures as well as successes, with the result as the event's value.
  // Promises and cancelled sessions post nothing.
  if (carriesData && m_connection.dataSentList().count() > 0 && !m_shared.isCancelled())
    m_events.post(m_connection.dataSentList(), &m_connection, static_cast<int32_t>(result));
  return result;
}

ZResult RFBClipboardSync::sendAppleScrap(HVSessionGuard& guard, RFBNetworkDest* dest,
                                         RFBClipboard* clipboard, bool carriesData) {
  ZSmartPtr<ZMutableData> scrap;
  clipboard->appleScrapData(scrap);
  if (!scrap) return kZResultFail;
  guard.unlock();
  // The last argument marks the scrap as promises, so it is the opposite of carriesData.
  const ZResult result = dest->sendAppleClipboardSendMessage(scrap, !carriesData);
  guard.lock();
  return result;
}

// Rich data is only ever an answer: without a pending request of the server nothing is sent and
// the call fails. Name and type are those the server asked for, copied to locals before the guard
// is released.
ZResult RFBClipboardSync::sendRichData(HVSessionGuard& guard, RFBNetworkDest* dest,
                                       RFBClipboard* clipboard) {
  ZResult result = kZResultFail;
  ZSmartPtr<ZData> data;
  if (m_richRequestPending) clipboard->dataForType(data, m_richRequestType.c_str());
  if (data) {
    ZSmartPtr<ZString> name = makeString(m_richRequestName);
    ZSmartPtr<ZString> type = makeString(m_richRequestType);
    // The answer carries the number of the latest offer and does not raise it; only
    // sendRichAvailable counts up.
    const uint32_t sequence = m_richSequenceCount;
    guard.unlock();
    result = dest->sendRichClipboardDataMessage(sequence, name, type, data);
    guard.lock();
  }
  // Cleared on success and on failure alike, so one request gets at most one answer.
  m_richRequestPending = false;
  return result;
}

ZResult RFBClipboardSync::sendRichAvailable(HVSessionGuard& guard, RFBNetworkDest* dest,
                                            RFBClipboard* clipboard) {
  // Raised before use, so the first offer after a reset has number 1. In the server's own messages
  // 0 is not an offer but the sign of a rich clipboard server, as
  // rfbClientDidReceiveRichClipboardAvailable shows.
  const uint32_t sequence = ++m_richSequenceCount;
  ZSmartPtr<ZString> name = makeString(kGeneralPasteboard);
  ZSmartPtr<ZArray> types(static_cast<ZArray*>(clipboard->types()));
  guard.unlock();
  const ZResult result = dest->sendRichClipboardAvailableMessage(sequence, name, types);
  guard.lock();
  return result;
}

ZResult RFBClipboardSync::sendUltraProvide(HVSessionGuard& guard, RFBNetworkDest* dest,
                                           RFBClipboard* clipboard) {
  // The server's latest caps are set just before building, since the clipboard may have been
  // created before they arrived or changed.
  clipboard->setUltraCaps(m_ultraFlags, m_ultraSizes);
  uint32_t flags = 0;
  ZSmartPtr<ZMutableData> payload;
  ZResult result = clipboard->writeUltraProvide(flags, payload);
  if (result.failed()) return result;
  // Announced first: a server keeps only data it was told of (TigerVNC
  // drops a provide that no notify preceded).
  const uint32_t formats = flags & ~RFBClipboard::kUltraProvide;
  // With text alone, flags is 0x10000001 and formats is 0x1: the notify carries 0x8000001 and the
  // provide 0x10000001. When no format is left, the notify still goes out with no format bits and
  // no provide follows.
  guard.unlock();
  result = dest->sendUltraExtendedClipboardMessage(RFBClipboard::kUltraNotify | formats, nullptr);
  if (result.succeeded() && formats != 0)
    result = dest->sendUltraExtendedClipboardMessage(flags, payload);
  guard.lock();
  return result;
}

ZResult RFBClipboardSync::sendCutText(HVSessionGuard& guard, RFBNetworkDest* dest,
                                      RFBClipboard* clipboard) {
  zLog(kTag, &m_connection, 3, "sending ClientCutText.");
  ZSmartPtr<ZString> text;
  // For the character U+00E9 the byte is E9. U+20AC is above 0xFF, so the whole text goes as
  // UTF-8, where that character becomes E2 82 AC.
  clipboard->text(text);
  std::string bytes;
  // Cut text is ISO 8859-1 on the wire; text beyond it goes as UTF-8,
  // which servers that know better take. Whole: a zero character does
  // not end it.
  if (text && !latin1Bytes(text, bytes)) {
    ZSmartPtr<ZData> utf8;
    text->dataUsingEncoding(utf8, kZStringEncodingUTF8);
    bytes = utf8 ? std::string(reinterpret_cast<const char*>(utf8->bytes()), utf8->length())
                 : std::string();
  }
  // Covers a clipboard without text, an empty text and a failed conversion: no empty cut text is
  // sent.
  if (bytes.empty()) return kZResultFail;
  guard.unlock();
  const ZResult result = dest->sendClientCutTextMessage(bytes.data(), bytes.size());
  guard.lock();
  return result;
}

// Sets the starting values for a new connection: manual sending only, plus auto-sync unless the
// options forbid it. A server with plain cut text keeps these, while applyClipboardMode overrides
// them for the other kinds.
ZResult RFBClipboardSync::clipboardSetup() {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return kZResultCancelled;
  if (m_host.optionsLocked() & kHVOptionClipboard) {
    if (!(m_host.optionsLocked() & kHVOptionNoClipboardAutoSync))
      m_host.recordLocked()->setClipboardAutoSyncAvailable(true);
    m_host.recordLocked()->setClipboardCanSendPromises(false);
    m_host.recordLocked()->setClipboardCanUserRequest(false);
    m_host.recordLocked()->setClipboardCanUserSend(true);
    ZResult result = applyClipboardMode(guard, false);
    if (result.failed()) return result;
  }
  // Drag transfer is set up even when the clipboard option is off, but not when applying the mode
  // failed.
  m_host.dragTransfer().setUp();
  return kZResultOK;
}

// Derives from the server kind, the options and the auto-sync setting what the user may do, and
// tells the server where its protocol has a message for it. Called with the guard held and returns
// with it held; notify adds a settings-changed event on success.
ZResult RFBClipboardSync::applyClipboardMode(HVSessionGuard& guard, bool notify) {
  // Before a connection exists there is nobody to tell, and that is not an error.
  if (!m_shared.client || !m_shared.dest) return kZResultOK;
  const bool allowed = !(m_host.optionsLocked() & kHVOptionNoClipboardAutoSync);
  const bool enabled = m_host.recordLocked()->isClipboardAutoSyncEnabled();
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  // The arguments are auto-sync, promises, manual request and manual send. For a rich server with
  // auto-sync allowed and on they are true, true, false, false; when it is not allowed they become
  // false, false, true, true.
  auto set = [&](bool available, bool promises, bool request, bool send) {
    m_host.recordLocked()->setClipboardAutoSyncAvailable(available);
    m_host.recordLocked()->setClipboardCanSendPromises(promises);
    m_host.recordLocked()->setClipboardCanUserRequest(request);
    m_host.recordLocked()->setClipboardCanUserSend(send);
  };
  ZResult result = kZResultOK;
  if (m_shared.rfbSettings->isAppleServer()) {
    const bool keyboardMode = m_shared.rfbSettings->appleKeyboardModeSendClipboard();
    if (m_shared.client->serverSupportsCommand(21) && allowed) {
      // Command 2 also stands for keyboard mode, where neither auto-sync nor the manual actions
      // are offered.
      uint16_t command = 2;
      if (keyboardMode) {
        m_host.recordLocked()->setClipboardAutoSyncAvailable(false);
        m_host.recordLocked()->setClipboardCanUserRequest(false);
        m_host.recordLocked()->setClipboardCanUserSend(false);
      } else {
        set(true, true, !enabled, !enabled);
        // Auto-sync on sends 1 and removes the manual actions; auto-sync off sends 2 and offers
        // them.
        command = enabled ? 1 : 2;
      }
      guard.unlock();
      result = dest->sendAppleAutoPasteboardMessage(command);
      guard.lock();
      if (result.failed())
        zLog(kTag, &m_connection, 3, "exception in sendAppleAutoPasteboardMessage()");
    } else {
      set(false, false, !keyboardMode, !keyboardMode);
    }
  } else if (m_richClipboardServer) {
    set(allowed, allowed, !allowed || !enabled, !allowed || !enabled);
  } else if (m_ultraClipboard) {
    m_host.recordLocked()->setClipboardAutoSyncAvailable(allowed);
    m_host.recordLocked()->setClipboardCanSendPromises(false);
    m_host.recordLocked()->setClipboardCanUserRequest(!allowed || !enabled);
    m_host.recordLocked()->setClipboardCanUserSend(!allowed || !enabled);
    // A throwaway clipboard, used only to build the caps payload. The server's own caps in
    // m_ultraFlags and m_ultraSizes are not involved.
    ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, false);
    ZSmartPtr<ZMutableData> payload;
    const uint32_t flags = clipboard->ultraCapsPayload(enabled, payload);
    guard.unlock();
    result = dest->sendUltraExtendedClipboardMessage(flags, payload);
    guard.lock();
    if (result.failed())
      zLog(kTag, &m_connection, 3, "exception in sendUltraExtendedClipboardMessage()");
  }
  // The guard may have been released for a send, so the session can have been cancelled since the
  // caller checked.
  if (m_shared.isCancelled()) return kZResultCancelled;
  if (result.succeeded() && notify)
    m_events.post(m_connection.settingsChangedList(), &m_connection);
  return result;
}

ZResult RFBClipboardSync::applyClipboardSettings(RFBSettings* next) {
  HVSessionGuard guard(m_events);
  if (!next || !(m_host.optionsLocked() & kHVOptionClipboard)) return kZResultOK;
  const bool autoSync = next->isClipboardAutoSyncEnabled();
  const bool keyboardMode = next->appleKeyboardModeSendClipboard();
  // Unchanged settings end here, so the server is not sent the same mode again.
  if (autoSync == m_host.recordLocked()->isClipboardAutoSyncEnabled() &&
      keyboardMode == m_shared.rfbSettings->appleKeyboardModeSendClipboard())
    return kZResultOK;
  // Both settings are stored before applyClipboardMode runs, because it reads them back to choose
  // the command.
  m_host.recordLocked()->setClipboardAutoSyncEnabled(autoSync);
  m_shared.rfbSettings->setAppleKeyboardModeSendClipboard(keyboardMode);
  ZResult result = applyClipboardMode(guard, false);
  if (result.failed()) return result;
  // Runs whenever auto-sync is off after a change, also when only the keyboard mode changed. It
  // does nothing for servers other than Apple ones.
  if (!autoSync) result = sendApplePromises(guard);
  if (m_shared.isCancelled()) return kZResultCancelled;
  return result;
}

ZResult RFBClipboardSync::sendApplePromises(HVSessionGuard& guard) {
  // The empty clipboard is createClipboard's, which has none to give when
  // the clipboard is not allowed.
  if (!(m_host.optionsLocked() & kHVOptionClipboard) || !m_shared.rfbSettings->isAppleServer() ||
      !m_shared.client || !m_shared.dest || !m_shared.client->serverSupportsCommand(21))
    return kZResultOK;
  // A fresh clipboard with nothing in it, sent as promises: the server is offered no types.
  ZSmartPtr<RFBClipboard> empty;
  newClipboard(empty);
  ZSmartPtr<ZMutableData> scrap;
  empty->appleScrapData(scrap);
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  guard.unlock();
  ZResult result = dest->sendAppleClipboardSendMessage(scrap, true);
  guard.lock();
  return result;
}

void RFBClipboardSync::fireDataReceived(RFBClipboard* clipboard) {
  // A server may push its clipboard unasked: without the user's leave it
  // never reaches the local clipboard.
  if (!(m_host.optionsLocked() & kHVOptionClipboard)) {
    zLog(kTag, &m_connection, 2,
         "clipboard data from the server dropped: the clipboard is not allowed.");
    return;
  }
  if (m_connection.dataReceivedList().count() > 0)
    m_events.post(m_connection.dataReceivedList(), &m_connection, clipboard, 0);
}

// Tells listeners that expected data that none will come: a null clipboard with a failing result,
// where fireDataReceived passes the clipboard and 0.
void RFBClipboardSync::fireDataRefused() {
  if (!(m_host.optionsLocked() & kHVOptionClipboard)) return;
  if (m_connection.dataReceivedList().count() > 0)
    m_events.post(m_connection.dataReceivedList(), &m_connection, nullptr,
                  static_cast<int32_t>(kZResultFail));
}

// Forgets what belonged to the broken connection, so that the next server is judged by its own
// messages. m_locked is kept on purpose for keepLockForReconnect to read.
void RFBClipboardSync::resetClipboardState() {
  // The pending clipboard stays: the user's copy waits for the session
  // that comes back instead of being lost with the broken one.
  m_lastSentClipboard = nullptr;
  m_richClipboardServer = false;
  m_richClipboardData = false;
  m_richOfferName.clear();
  m_richOfferTypes.clear();
  m_richOfferSequence = 0;
  m_richRequestPending = false;
  m_richRequestName.clear();
  m_richRequestType.clear();
  m_richSequenceCount = 0;
  // With this false, the next caps message counts as the first one and makes ultraCaps apply the
  // clipboard mode again.
  m_ultraClipboard = false;
  m_ultraFlags = 0;
  std::fill(std::begin(m_ultraSizes), std::end(m_ultraSizes), 0);
  m_promiseRequestId = 0;
  // This also drops a lock wish, so keepLockForReconnect has to be called after this method to
  // have an effect.
  m_lockPending = false;
  m_lockKnown = false;
  // A reconnect ends any drag in progress.
  m_host.dragTransfer().resetDrag();
}

void RFBClipboardSync::rfbClientWillReceiveClipboard(RFBClient*) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  if (m_connection.dataReceivingList().count() > 0)
    m_events.post(m_connection.dataReceivingList(), &m_connection);
}

void RFBClipboardSync::rfbClientDidReceiveClipboard(RFBClient*, uint32_t requestId,
                                                    const ZData* data) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  // Promise ids are never 0; 0 is also the id a data request goes under
  // while promises are outstanding, and its answer is data.
  const bool onlyPromises = m_promiseRequestId != 0 && requestId == m_promiseRequestId;
  if (!data) {
    // Promises came unasked; data was asked for and is waited for.
    if (!onlyPromises) fireDataRefused();
    return;
  }
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  if (clipboard->setFromAppleScrapData(data).failed())
    zLog(kTag, &m_connection, 2, "malformed clipboard scrap; keeping what it held.");
  logMessage(kTag, &m_connection, 3, "got CB, isOnlyPromises: %d, %N", onlyPromises ? 1 : 0,
             clipboard.get());
  if (onlyPromises) {
    if (m_connection.promisesReceivedList().count() > 0)
      m_events.post(m_connection.promisesReceivedList(), &m_connection, clipboard);
  } else {
    fireDataReceived(clipboard);
  }
}

// Cut text comes without being asked for, so it is taken only while auto-sync is on.
void RFBClipboardSync::rfbClientDidReceiveCutText(RFBClient*, const ZString* text) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  zLog(kTag, &m_connection, 3, "rfbClientDidReceiveCutText");
  if (!(m_host.optionsLocked() & kHVOptionClipboard) ||
      !m_host.recordLocked()->isClipboardAutoSyncEnabled())
    return;
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  clipboard->setText(text);
  fireDataReceived(clipboard);
}

void RFBClipboardSync::rfbClientDidReceiveUltraClipboard(RFBClient*, uint32_t flags,
                                                         RFBNetworkSource* source,
                                                         uint32_t remainingLength) {
  // The payload leaves the stream in every case, or the next message is
  // lost; only a provide's payload is taken in, and that bounded. It is
  // read without the connection's mutex: a server that stalls in it must
  // not hold cancel() and the input for the read's time-out.
  uint64_t left = remainingLength;
  if (!source) return;
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) {
    guard.unlock();
    ignoreResult(drainPayload(source, left), "a broken connection shows on the next read");
    return;
  }
  // Caps are tested first because a caps message may also carry the bits of the actions a server
  // supports; tested later, it would be taken for a request or a notify.
  if (flags & RFBClipboard::kUltraCaps) return ultraCaps(guard, flags, source, left);
  if (flags & RFBClipboard::kUltraRequest) return ultraRequest(guard, source, left);
  if (flags & RFBClipboard::kUltraNotify) return ultraNotify(guard, flags, source, left);
  if (flags & RFBClipboard::kUltraProvide) return ultraProvide(guard, flags, source, left);
  guard.unlock();
  ignoreResult(drainPayload(source, left), "a broken connection shows on the next read");
}

void RFBClipboardSync::ultraCaps(HVSessionGuard& guard, uint32_t flags, RFBNetworkSource* source,
                                 uint64_t& left) {
  guard.unlock();
  uint32_t sizes[4] = {};
  for (int i = 0; i < 4; ++i) {
    // Sizes are sent only for the formats named, without gaps. With text and HTML flagged and 8
    // bytes left, the first 4 go to index 0 and the next 4 to index 2; the others stay 0.
    if (!(flags & kUltraFormats[i]) || left < 4) continue;
    uint8_t b[4];
    // A failed read returns before anything is stored, so half-read caps never replace the earlier
    // ones.
    if (source->readExactly(b, 4).failed()) return;
    left -= 4;
    sizes[i] = rfbGet32(b);
  }
  ignoreResult(drainPayload(source, left), "a broken connection shows on the next read");
  guard.lock();
  // Later caps only update the flags and sizes. Answering each with applyClipboardMode would send
  // the client's caps out every time.
  const bool first = !m_ultraClipboard;
  m_ultraFlags = flags;
  for (int i = 0; i < 4; ++i) m_ultraSizes[i] = sizes[i];
  if (first) {
    m_ultraClipboard = true;
    ignoreResult(applyClipboardMode(guard, true),
                 "a mode that cannot be sent is sent again on the next change");
  }
}

void RFBClipboardSync::ultraRequest(HVSessionGuard& guard, RFBNetworkSource* source,
                                    uint64_t& left) {
  zLog(kTag, &m_connection, 3, "Ultra: cliprequest");
  guard.unlock();
  ignoreResult(drainPayload(source, left), "a broken connection shows on the next read");
  guard.lock();
  // The server fetches what was announced: the last clipboard sent.
  ZSmartPtr<RFBClipboard> last = m_lastSentClipboard;
  if (!last) return;
  last->setUltraCaps(m_ultraFlags, m_ultraSizes);
  uint32_t provideFlags = 0;
  ZSmartPtr<ZMutableData> payload;
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  if (dest && last->writeUltraProvide(provideFlags, payload).succeeded()) {
    guard.unlock();
    ignoreResult(dest->sendUltraExtendedClipboardMessage(provideFlags, payload),
                 "a send that fails closes the session, reported on the read side");
  }
}

void RFBClipboardSync::ultraNotify(HVSessionGuard& guard, uint32_t flags, RFBNetworkSource* source,
                                   uint64_t& left) {
  zLog(kTag, &m_connection, 3, "Ultra: clipnotify");
  guard.unlock();
  ignoreResult(drainPayload(source, left), "a broken connection shows on the next read");
  guard.lock();
  if (!(m_host.optionsLocked() & kHVOptionClipboard) ||
      !m_host.recordLocked()->isClipboardAutoSyncEnabled())
    return;
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  // The formats are set without contents and go out as promises. A listener that wants them passes
  // the clipboard to requestData, which turns the formats back into request bits.
  if (flags & RFBClipboard::kUltraText) clipboard->setText(nullptr);
  if (flags & RFBClipboard::kUltraRTF) clipboard->setRTF(nullptr);
  if (flags & RFBClipboard::kUltraHTML) clipboard->setHTML(nullptr);
  if (flags & RFBClipboard::kUltraDIB) clipboard->setDIB(nullptr);
  if (m_connection.promisesReceivedList().count() > 0)
    m_events.post(m_connection.promisesReceivedList(), &m_connection, clipboard);
}

void RFBClipboardSync::ultraProvide(HVSessionGuard& guard, uint32_t flags, RFBNetworkSource* source,
                                    uint64_t& left) {
  zLog(kTag, &m_connection, 3, "Ultra: clipProvide");
  // Posted before the payload is read, so listeners learn of a long transfer early; a received or
  // refused event follows unless the clipboard is not allowed.
  if (m_connection.dataReceivingList().count() > 0)
    m_events.post(m_connection.dataReceivingList(), &m_connection);
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  guard.unlock();
  // The limit is 4 * 1048576 + 64 = 4194368 bytes: a payload of exactly that length is read, and
  // one byte more is dropped.
  if (left > RFBClipboard::kMaxProvideLength) {
    // Too large to take in: it goes, and the session with it stays.
    zLog(kTag, &m_connection, 1, "Ultra clipboard payload of %u bytes dropped.",
         static_cast<uint32_t>(left));
    ignoreResult(drainPayload(source, left), "a broken connection shows on the next read");
    guard.lock();
    fireDataRefused();
    return;
  }
  const ZResult result =
      clipboard->readUltraProvide(flags, source, static_cast<uint32_t>(left));
  left = 0;
  // The guard is taken again before firing, since both calls below use the options and listener
  // lists.
  guard.lock();
  if (result.succeeded())
    fireDataReceived(clipboard);
  else
    fireDataRefused();
}

// Handles two messages in one: number 0 declares the server a rich clipboard server and applies
// the mode, while any other number is an offer of types, passed on as promises.
void RFBClipboardSync::rfbClientDidReceiveRichClipboardAvailable(
    RFBClient*, uint32_t sequence, const ZString* pasteboardName,
    const std::vector<std::string>& types) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  logMessage(kTag, &m_connection, 3, "receiving RichClipboardAvailable message %d pb [%N]",
             static_cast<int>(sequence), pasteboardName);
  // Set before the clipboard option is checked, so the server is recognised even when its
  // clipboard is not used.
  m_shared.rfbSettings->setServerType("serverType.vine");
  m_shared.rfbSettings->setHostOS("macosx");
  if (!(m_host.optionsLocked() & kHVOptionClipboard)) return;
  if (sequence != 0) {
    if (!pasteboardName || types.empty()) return;
    ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, true);
    if (clipboard->addRichPromises(types).succeeded()) {
      // The offer is recorded only when at least one type was accepted. requestData later uses
      // this flag and the stored name to ask for the data.
      m_richClipboardData = true;
      m_richOfferName = pasteboardName->stdString();
      m_richOfferTypes = types;
      m_richOfferSequence = sequence;
      clipboard->setRichPasteboard(m_richOfferName, types);
    }
    if (m_connection.promisesReceivedList().count() > 0)
      m_events.post(m_connection.promisesReceivedList(), &m_connection, clipboard);
    return;
  }
  m_richClipboardServer = true;
  ignoreResult(applyClipboardMode(guard, true),
               "a mode that cannot be sent is sent again on the next change");
}

void RFBClipboardSync::rfbClientDidReceiveRichClipboardRequest(RFBClient*, uint32_t,
                                                               const ZString* pasteboard,
                                                               const ZString* type) {
  HVSessionGuard guard(m_events);
  // With no listener to supply data the request is ignored and not marked pending, so a later send
  // is not mistaken for its answer.
  if (m_shared.isCancelled() || m_connection.dataRequestedList().count() == 0 || !type) return;
  // Lets sendRichData answer once a clipboard with data is sent; the name and type are kept
  // because the answer must repeat them.
  m_richRequestPending = true;
  m_richRequestName = pasteboard ? pasteboard->stdString() : std::string();
  m_richRequestType = type->stdString();
  ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, true);
  if (clipboard->addRichPromises({m_richRequestType}).succeeded())
    m_events.post(m_connection.dataRequestedList(), &m_connection, clipboard);
}

void RFBClipboardSync::rfbClientWillReceiveRichClipboardData(RFBClient*) {
  HVSessionGuard guard(m_events);
  if (!m_shared.isCancelled() && m_connection.dataReceivingList().count() > 0)
    m_events.post(m_connection.dataReceivingList(), &m_connection);
}

void RFBClipboardSync::rfbClientDidReceiveRichClipboardData(RFBClient*, const ZString*,
                                                            const ZString* type,
                                                            const ZData* data) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  // Data above what the reader takes, or under no type to keep it by.
  if (!data || !type) return fireDataRefused();
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  clipboard->setDataForSingleType(type->UTF8String(), data);
  fireDataReceived(clipboard);
}

void RFBClipboardSync::rfbClientPasteboardDidChange(RFBClient*) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled() || !(m_host.optionsLocked() & kHVOptionClipboard) || !m_shared.dest)
    return;
  zLog(kTag, &m_connection, 3, "requesting promises.");
  // Starting at 0 forces at least one draw. A draw of 0xFFFFFFFF wraps to 0 when 1 is added and is
  // drawn again, and the fixed data id is avoided so that a data answer is not taken for promises.
  uint32_t id = 0;
  while (id == 0 || id == kAppleDataRequestId) id = static_cast<uint32_t>(randomNumber()) + 1;
  // Stored before the request goes out, so that even a quick answer is recognised as promises.
  m_promiseRequestId = id;
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  guard.unlock();
  ZResult result = dest->sendAppleClipboardRequestMessage(true, id);
  if (result.failed())
    zLog(kTag, &m_connection, 1, "sendAppleClipboardRequestMessage() failed: %s (%d).",
         resultCodeText(result), static_cast<int>(result));
}

void RFBClipboardSync::rfbClientPasteboardDataNeeded(RFBClient*) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled() || !(m_host.optionsLocked() & kHVOptionClipboard)) return;
  zLog(kTag, &m_connection, 3, "requesting clipboard with data.");
  // The event carries no clipboard: unlike a rich request, this one names no type.
  m_events.post(m_connection.dataRequestedList(), &m_connection, nullptr);
}

// setScreenLocked calls this while holding its own guard, so the session lock has to let the same
// thread in twice.
bool RFBClipboardSync::supportsScreenLock() {
  HVSessionGuard guard(m_events);
  return m_shared.client && m_shared.rfbSettings && m_shared.rfbSettings->isAppleServer() &&
         m_shared.client->serverSupportsCommand(12);
}

bool RFBClipboardSync::isLockStateKnown() {
  HVSessionGuard guard(m_events);
  return m_lockKnown;
}

bool RFBClipboardSync::isScreenLocked() {
  HVSessionGuard guard(m_events);
  return m_locked;
}

// Destination and message are copied to locals first, because both members may change while the
// guard is released.
ZResult RFBClipboardSync::sendLockVisibility(HVSessionGuard& guard, bool locked) {
  ZSmartPtr<RFBNetworkDest> dest = m_shared.dest;
  ZSmartPtr<ZString> message = m_lockMessage;
  if (!dest) return kZResultNotReady;
  guard.unlock();
  // Action 0 hides the server's session (locked), 1 shows it.
  ZResult result = dest->sendAppleChangeSessionVisibilityMessage(locked ? 0 : 1, message);
  guard.lock();
  return result;
}

ZResult RFBClipboardSync::setScreenLocked(bool locked, ZString* message) {
  HVSessionGuard guard(m_events);
  // Before the first session the server's commands are not known yet: the
  // wish waits for the server's first report.
  const bool known = m_shared.client && m_shared.state != RFBConnectionState::idle;
  if (known && !supportsScreenLock()) return kZResultFail;
  // A wish still waiting for the server counts as the state: withdrawing
  // it must not leave it to be applied later.
  const bool wanted = m_lockPending ? m_lockPendingValue : m_locked;
  if (locked == wanted) {
    zLog(kTag, &m_connection, 3, "screen is already locked or unlocked");
    return kZResultOK;
  }
  // Stored only when the state is to change, so a repeated call with another message does not
  // replace the first.
  m_lockMessage = message;
  if (m_shared.state == RFBConnectionState::running) {
    zLog(kTag, &m_connection, 3, "applying locked or unlocked state");
    m_lockPending = false;
    // Set at once so that a repeated call is seen as already done; m_lockKnown stays false until
    // the server reports its state.
    m_locked = locked;
    m_lockKnown = false;
    return sendLockVisibility(guard, locked);
  }
  zLog(kTag, &m_connection, 3, "delaying locked or unlocked state");
  m_lockPending = true;
  m_lockPendingValue = locked;
  return kZResultOK;
}

// Turns the last state into a wish, which rfbClientDidChangeLockState applies if the first report
// after reconnecting differs from it.
void RFBClipboardSync::keepLockForReconnect() {
  m_lockPending = true;
  m_lockPendingValue = m_locked;
}

// The server's report either confirms the state or triggers a waiting wish. With a lock waiting
// and "unlocked" reported, the lock is sent and no event is posted; listeners hear of the next
// report.
void RFBClipboardSync::rfbClientDidChangeLockState(RFBClient*, bool locked) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  if (m_lockPending && locked != m_lockPendingValue) {
    zLog(kTag, &m_connection, 3, "lock state pending, reapplying %d", m_lockPendingValue ? 1 : 0);
    // Cleared before sending, so that the next report is accepted whatever it says and a server
    // that refuses does not cause an endless exchange.
    m_lockPending = false;
    m_lockKnown = false;
    m_locked = m_lockPendingValue;
    ignoreResult(sendLockVisibility(guard, m_locked),
                 "a state that cannot be sent is sent again on the next change");
    return;
  }
  m_lockPending = false;
  m_lockKnown = true;
  m_locked = locked;
  m_events.post(m_connection.lockStateChangedList(), &m_connection, locked);
}
