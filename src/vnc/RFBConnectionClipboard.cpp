// RFBConnection: the clipboard in every transport the server speaks, the
// Apple screen lock, and Apple drag and drop with its file requests.
#include <algorithm>
#include <cstring>
#include <string>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"
#include "settings/RFBSettings.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/RFBAppleFileTransferManager.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBConnection.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(MHVAppleRFBFeatures);

namespace {

const char kTag[] = "RFBConn";
const char kGeneralPasteboard[] = "Apple CFPasteboard general";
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
  uint32_t formats = 0;
  if (clipboard->hasText()) formats |= RFBClipboard::kUltraText;
  if (clipboard->hasRTF()) formats |= RFBClipboard::kUltraRTF;
  if (clipboard->hasHTML()) formats |= RFBClipboard::kUltraHTML;
  if (clipboard->hasDIB()) formats |= RFBClipboard::kUltraDIB;
  return formats;
}

}  // namespace

// ---- MHVClipboardOperations ----

void RFBConnection::newClipboard(ZSmartPtr<RFBClipboard>& out) {
  const bool apple = m_rfbSettings && m_rfbSettings->isAppleServer();
  out = new RFBClipboard(apple, m_richClipboardServer);
  if (m_richClipboardData) {
    out->setRichPasteboard(m_richRequestName, {m_richRequestType});
  } else if (m_ultraClipboard) {
    out->setUltraCaps(m_ultraFlags, m_ultraSizes);
  }
}

void RFBConnection::createClipboard(ZSmartPtr<HVClipboard>& out) {
  Guard guard(this);
  out = nullptr;
  if (!(m_options & kHVOptionClipboard)) return;
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  out = clipboard.get();
}

ZResult RFBConnection::queueClipboard(HVClipboard* clipboard, bool promises) {
  if (!clipboard) return kZResultInvalidArguments;
  Guard guard(this);
  if (!(m_options & kHVOptionClipboard) || m_observeOnly) return kZResultFail;
  if (promises && !m_settings->isClipboardAutoSyncEnabled()) return kZResultFail;
  ZSmartPtr<RFBClipboard> pending(zCast<RFBClipboard>(clipboard));
  if (!pending) {
    // A clipboard of the local side: the same types and data, in a
    // clipboard of this session's kind.
    newClipboard(pending);
    ZMutableArray* types = clipboard->types();
    for (uint64_t i = 0; types && i < types->count(); ++i) {
      auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
      if (!type) continue;
      ZSmartPtr<ZData> data;
      clipboard->dataForType(data, type);
      ZSmartPtr<ZMutableDictionary> content;
      pending->setDataForType(content, type, data);
    }
    pending->setFilePaths(clipboard->filePaths());
  }
  m_pendingClipboard = pending;
  return kZResultOK;
}

ZResult RFBConnection::sendPromises(HVClipboard* clipboard) { return queueClipboard(clipboard, true); }

ZResult RFBConnection::sendData(HVClipboard* clipboard) { return queueClipboard(clipboard, false); }

ZResult RFBConnection::requestData(HVClipboard* clipboard) {
  Guard guard(this);
  if (m_reconnecting) return kZResultRFBReconnecting;
  if (isCancelledLocked()) return kZResultCancelled;
  if (!m_dest || m_state == RFBConnectionState::idle) return kZResultNotReady;
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  if (m_rfbSettings->isAppleServer()) {
    const uint32_t id = m_promiseRequestId != 0 ? 0 : kAppleDataRequestId;
    m_promiseRequestId = 0;
    guard.unlock();
    return dest->sendAppleClipboardRequestMessage(false, id);
  }
  if (!m_richClipboardServer) {
    if (!m_ultraClipboard) return kZResultFail;
    const uint32_t formats = clipboard ? ultraFormatsOf(clipboard) : RFBClipboard::kUltraText;
    guard.unlock();
    return dest->sendUltraExtendedClipboardMessage(RFBClipboard::kUltraRequest | formats, nullptr);
  }
  if (m_richClipboardData) {
    ZMutableArray* types = clipboard ? clipboard->types() : nullptr;
    auto* first = types && types->count() > 0 ? zCast<ZString>(types->objectAtIndexUnretained(0))
                                              : nullptr;
    if (!first) return kZResultFail;
    logMessage(kTag, this, 3, "Requesting RichPasteboard with type: [%N].", first);
    ZSmartPtr<ZString> type(first);
    ZSmartPtr<ZString> name = makeString(m_richOfferName);
    guard.unlock();
    return dest->sendRichClipboardRequestMessage(0xFFFFFFFF, name, type);
  }
  guard.unlock();
  return dest->sendRichClipboardRequestMessage(0xFFFFFFFF, nullptr, nullptr);
}

ZResult RFBConnection::sendClipboard(RFBClipboard* clipboard) {
  Guard guard(this);
  if (!clipboard || !m_dest) return kZResultFail;
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  const bool carriesData = !clipboard->isPromise();
  ZResult result = kZResultFail;
  if (clipboard->isEmpty()) {
    zLog(kTag, this, 1, "empty clipboard in sendClipboard.");
    return kZResultFail;
  }
  if (m_rfbSettings->isAppleServer()) {
    ZSmartPtr<ZMutableData> scrap;
    clipboard->appleScrapData(scrap);
    if (scrap) {
      guard.unlock();
      result = dest->sendAppleClipboardSendMessage(scrap, !carriesData);
      guard.lock();
    }
  } else if (m_richClipboardServer) {
    if (carriesData) {
      ZSmartPtr<ZData> data;
      if (m_richRequestPending) clipboard->dataForType(data, m_richRequestType.c_str());
      if (data) {
        ZSmartPtr<ZString> name = makeString(m_richRequestName);
        ZSmartPtr<ZString> type = makeString(m_richRequestType);
        const uint32_t sequence = m_richSequenceCount;
        guard.unlock();
        result = dest->sendRichClipboardDataMessage(sequence, name, type, data);
        guard.lock();
      }
      m_richRequestPending = false;
    } else {
      const uint32_t sequence = ++m_richSequenceCount;
      ZSmartPtr<ZString> name = makeString(kGeneralPasteboard);
      ZSmartPtr<ZArray> types(static_cast<ZArray*>(clipboard->types()));
      guard.unlock();
      result = dest->sendRichClipboardAvailableMessage(sequence, name, types);
      guard.lock();
    }
  } else if (m_ultraClipboard) {
    clipboard->setUltraCaps(m_ultraFlags, m_ultraSizes);
    uint32_t flags = 0;
    ZSmartPtr<ZMutableData> payload;
    result = clipboard->writeUltraProvide(flags, payload);
    if (result.succeeded()) {
      // Announced first: a server keeps only data it was told of (TigerVNC
      // drops a provide that no notify preceded).
      const uint32_t formats = flags & ~RFBClipboard::kUltraProvide;
      guard.unlock();
      result = dest->sendUltraExtendedClipboardMessage(RFBClipboard::kUltraNotify | formats, nullptr);
      if (result.succeeded() && formats != 0)
        result = dest->sendUltraExtendedClipboardMessage(flags, payload);
      guard.lock();
    }
  } else {
    zLog(kTag, this, 3, "sending ClientCutText.");
    ZSmartPtr<ZString> text;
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
    if (!bytes.empty()) {
      guard.unlock();
      result = dest->sendClientCutTextMessage(bytes.data(), bytes.size());
      guard.lock();
    }
  }
  if (carriesData && result.succeeded()) m_lastSentClipboard = clipboard;
  if (carriesData && m_dataSentList.count() > 0 && !isCancelledLocked())
    postEvent(m_dataSentList, this, static_cast<int32_t>(result));
  return result;
}

ZResult RFBConnection::clipboardSetup() {
  Guard guard(this);
  if (isCancelledLocked()) return kZResultCancelled;
  if (m_options & kHVOptionClipboard) {
    if (!(m_options & kHVOptionNoClipboardAutoSync)) m_settings->setClipboardAutoSyncAvailable(true);
    m_settings->setClipboardCanSendPromises(false);
    m_settings->setClipboardCanUserRequest(false);
    m_settings->setClipboardCanUserSend(true);
    ZResult result = applyClipboardMode(guard, false);
    if (result.failed()) return result;
  }
  const bool fileTransfer = (m_options & kHVOptionFileTransfer) && m_rfbSettings->isAppleServer() &&
                            m_client && m_client->serverSupportsCommand(34);
  if (fileTransfer) {
    ZSmartPtr<ZString> name;
    m_settings->name(name);
    RFBAppleFileTransferManager::create(m_fileTransfer, m_dest, name);
  }
  m_rfbSettings->setFileTransferAvailable(fileTransfer && m_fileTransfer);
  return kZResultOK;
}

ZResult RFBConnection::applyClipboardMode(Guard& guard, bool notify) {
  if (!m_client || !m_dest) return kZResultOK;
  const bool allowed = !(m_options & kHVOptionNoClipboardAutoSync);
  const bool enabled = m_settings->isClipboardAutoSyncEnabled();
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  auto set = [&](bool available, bool promises, bool request, bool send) {
    m_settings->setClipboardAutoSyncAvailable(available);
    m_settings->setClipboardCanSendPromises(promises);
    m_settings->setClipboardCanUserRequest(request);
    m_settings->setClipboardCanUserSend(send);
  };
  ZResult result = kZResultOK;
  if (m_rfbSettings->isAppleServer()) {
    const bool keyboardMode = m_rfbSettings->appleKeyboardModeSendClipboard();
    if (m_client->serverSupportsCommand(21) && allowed) {
      uint16_t command = 2;
      if (keyboardMode) {
        m_settings->setClipboardAutoSyncAvailable(false);
        m_settings->setClipboardCanUserRequest(false);
        m_settings->setClipboardCanUserSend(false);
      } else {
        set(true, true, !enabled, !enabled);
        command = enabled ? 1 : 2;
      }
      guard.unlock();
      result = dest->sendAppleAutoPasteboardMessage(command);
      guard.lock();
      if (result.failed()) zLog(kTag, this, 3, "exception in sendAppleAutoPasteboardMessage()");
    } else {
      set(false, false, !keyboardMode, !keyboardMode);
    }
  } else if (m_richClipboardServer) {
    set(allowed, allowed, !allowed || !enabled, !allowed || !enabled);
  } else if (m_ultraClipboard) {
    m_settings->setClipboardAutoSyncAvailable(allowed);
    m_settings->setClipboardCanSendPromises(false);
    m_settings->setClipboardCanUserRequest(!allowed || !enabled);
    m_settings->setClipboardCanUserSend(!allowed || !enabled);
    ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, false);
    ZSmartPtr<ZMutableData> payload;
    const uint32_t flags = clipboard->ultraCapsPayload(enabled, payload);
    guard.unlock();
    result = dest->sendUltraExtendedClipboardMessage(flags, payload);
    guard.lock();
    if (result.failed()) zLog(kTag, this, 3, "exception in sendUltraExtendedClipboardMessage()");
  }
  if (isCancelledLocked()) return kZResultCancelled;
  if (result.succeeded() && notify) postEvent(settingsChangedList(), this);
  return result;
}

ZResult RFBConnection::applyClipboardSettings(RFBSettings* next) {
  Guard guard(this);
  if (!next || !(m_options & kHVOptionClipboard)) return kZResultOK;
  const bool autoSync = next->isClipboardAutoSyncEnabled();
  const bool keyboardMode = next->appleKeyboardModeSendClipboard();
  if (autoSync == m_settings->isClipboardAutoSyncEnabled() &&
      keyboardMode == m_rfbSettings->appleKeyboardModeSendClipboard())
    return kZResultOK;
  m_settings->setClipboardAutoSyncEnabled(autoSync);
  m_rfbSettings->setAppleKeyboardModeSendClipboard(keyboardMode);
  ZResult result = applyClipboardMode(guard, false);
  if (result.failed()) return result;
  if (!autoSync) result = sendApplePromises(guard);
  if (isCancelledLocked()) return kZResultCancelled;
  return result;
}

ZResult RFBConnection::sendApplePromises(Guard& guard) {
  // The empty clipboard is createClipboard's, which has none to give when
  // the clipboard is not allowed.
  if (!(m_options & kHVOptionClipboard) || !m_rfbSettings->isAppleServer() || !m_client ||
      !m_dest || !m_client->serverSupportsCommand(21))
    return kZResultOK;
  ZSmartPtr<RFBClipboard> empty;
  newClipboard(empty);
  ZSmartPtr<ZMutableData> scrap;
  empty->appleScrapData(scrap);
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  guard.unlock();
  ZResult result = dest->sendAppleClipboardSendMessage(scrap, true);
  guard.lock();
  return result;
}

void RFBConnection::fireDataReceived(RFBClipboard* clipboard) {
  // A server may push its clipboard unasked: without the user's leave it
  // never reaches the local clipboard.
  if (!(m_options & kHVOptionClipboard)) {
    zLog(kTag, this, 2, "clipboard data from the server dropped: the clipboard is not allowed.");
    return;
  }
  if (m_dataReceivedList.count() > 0) postEvent(m_dataReceivedList, this, clipboard, 0);
}

void RFBConnection::fireDataRefused() {
  if (!(m_options & kHVOptionClipboard)) return;
  if (m_dataReceivedList.count() > 0)
    postEvent(m_dataReceivedList, this, nullptr, static_cast<int32_t>(kZResultFail));
}

void RFBConnection::resetClipboardState() {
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
  m_ultraClipboard = false;
  m_ultraFlags = 0;
  std::fill(std::begin(m_ultraSizes), std::end(m_ultraSizes), 0);
  m_promiseRequestId = 0;
  m_lockPending = false;
  m_lockKnown = false;
  // A reconnect ends any drag in progress.
  m_appleDrag = new HVAppleDrag;
}

// ---- Server clipboard events ----

void RFBConnection::rfbClientWillReceiveClipboard(RFBClient*) {
  Guard guard(this);
  if (isCancelledLocked()) return;
  if (m_dataReceivingList.count() > 0) postEvent(m_dataReceivingList, this);
}

void RFBConnection::rfbClientDidReceiveClipboard(RFBClient*, uint32_t requestId,
                                                 const ZData* data) {
  Guard guard(this);
  if (isCancelledLocked()) return;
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
    zLog(kTag, this, 2, "malformed clipboard scrap; keeping what it held.");
  logMessage(kTag, this, 3, "got CB, isOnlyPromises: %d, %N", onlyPromises ? 1 : 0,
             clipboard.get());
  if (onlyPromises) {
    if (m_promisesReceivedList.count() > 0) postEvent(m_promisesReceivedList, this, clipboard);
  } else {
    fireDataReceived(clipboard);
  }
}

void RFBConnection::rfbClientDidReceiveCutText(RFBClient*, const ZString* text) {
  Guard guard(this);
  if (isCancelledLocked()) return;
  zLog(kTag, this, 3, "rfbClientDidReceiveCutText");
  if (!(m_options & kHVOptionClipboard) || !m_settings->isClipboardAutoSyncEnabled()) return;
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  clipboard->setText(text);
  fireDataReceived(clipboard);
}

void RFBConnection::rfbClientDidReceiveUltraClipboard(RFBClient*, uint32_t flags,
                                                      RFBNetworkSource* source,
                                                      uint32_t remainingLength) {
  // The payload leaves the stream in every case, or the next message is
  // lost; only a provide's payload is taken in, and that bounded. It is
  // read without the connection's mutex: a server that stalls in it must
  // not hold cancel() and the input for the read's time-out.
  uint64_t left = remainingLength;
  auto drain = [&]() -> ZResult {
    uint8_t scrap[4096];
    while (left > 0) {
      const uint64_t n = std::min<uint64_t>(left, sizeof scrap);
      if (ZResult r = source->readExactly(scrap, n); r.failed()) return r;
      left -= n;
    }
    return kZResultOK;
  };
  if (!source) return;
  Guard guard(this);
  if (isCancelledLocked()) {
    guard.unlock();
    drain();
    return;
  }
  if (flags & RFBClipboard::kUltraCaps) {
    guard.unlock();
    uint32_t sizes[4] = {};
    for (int i = 0; i < 4; ++i) {
      if (!(flags & kUltraFormats[i]) || left < 4) continue;
      uint8_t b[4];
      if (source->readExactly(b, 4).failed()) return;
      left -= 4;
      sizes[i] = rfbGet32(b);
    }
    drain();
    guard.lock();
    const bool first = !m_ultraClipboard;
    m_ultraFlags = flags;
    for (int i = 0; i < 4; ++i) m_ultraSizes[i] = sizes[i];
    if (first) {
      m_ultraClipboard = true;
      applyClipboardMode(guard, true);
    }
    return;
  }
  if (flags & RFBClipboard::kUltraRequest) {
    zLog(kTag, this, 3, "Ultra: cliprequest");
    guard.unlock();
    drain();
    guard.lock();
    // The server fetches what was announced: the last clipboard sent.
    if (ZSmartPtr<RFBClipboard> last = m_lastSentClipboard) {
      last->setUltraCaps(m_ultraFlags, m_ultraSizes);
      uint32_t provideFlags = 0;
      ZSmartPtr<ZMutableData> payload;
      ZSmartPtr<RFBNetworkDest> dest = m_dest;
      if (dest && last->writeUltraProvide(provideFlags, payload).succeeded()) {
        guard.unlock();
        dest->sendUltraExtendedClipboardMessage(provideFlags, payload);
      }
    }
    return;
  }
  if (flags & RFBClipboard::kUltraNotify) {
    zLog(kTag, this, 3, "Ultra: clipnotify");
    guard.unlock();
    drain();
    guard.lock();
    if (!(m_options & kHVOptionClipboard) || !m_settings->isClipboardAutoSyncEnabled()) return;
    ZSmartPtr<RFBClipboard> clipboard;
    newClipboard(clipboard);
    if (flags & RFBClipboard::kUltraText) clipboard->setText(nullptr);
    if (flags & RFBClipboard::kUltraRTF) clipboard->setRTF(nullptr);
    if (flags & RFBClipboard::kUltraHTML) clipboard->setHTML(nullptr);
    if (flags & RFBClipboard::kUltraDIB) clipboard->setDIB(nullptr);
    if (m_promisesReceivedList.count() > 0) postEvent(m_promisesReceivedList, this, clipboard);
    return;
  }
  if (flags & RFBClipboard::kUltraProvide) {
    zLog(kTag, this, 3, "Ultra: clipProvide");
    if (m_dataReceivingList.count() > 0) postEvent(m_dataReceivingList, this);
    ZSmartPtr<RFBClipboard> clipboard;
    newClipboard(clipboard);
    guard.unlock();
    if (left > RFBClipboard::kMaxProvideLength) {
      // Too large to take in: it goes, and the session with it stays.
      zLog(kTag, this, 1, "Ultra clipboard payload of %u bytes dropped.", remainingLength);
      drain();
      guard.lock();
      fireDataRefused();
      return;
    }
    const ZResult result = clipboard->readUltraProvide(flags, source, remainingLength);
    left = 0;
    guard.lock();
    if (result.succeeded())
      fireDataReceived(clipboard);
    else
      fireDataRefused();
    return;
  }
  guard.unlock();
  drain();
}

void RFBConnection::rfbClientDidReceiveRichClipboardAvailable(
    RFBClient*, uint32_t sequence, const ZString* pasteboardName,
    const std::vector<std::string>& types) {
  Guard guard(this);
  if (isCancelledLocked()) return;
  logMessage(kTag, this, 3, "receiving RichClipboardAvailable message %d pb [%N]",
             static_cast<int>(sequence), pasteboardName);
  m_rfbSettings->setServerType("serverType.vine");
  m_rfbSettings->setHostOS("macosx");
  if (!(m_options & kHVOptionClipboard)) return;
  if (sequence != 0) {
    if (!pasteboardName || types.empty()) return;
    ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, true);
    if (clipboard->addRichPromises(types).succeeded()) {
      m_richClipboardData = true;
      m_richOfferName = pasteboardName->stdString();
      m_richOfferTypes = types;
      m_richOfferSequence = sequence;
      clipboard->setRichPasteboard(m_richOfferName, types);
    }
    if (m_promisesReceivedList.count() > 0) postEvent(m_promisesReceivedList, this, clipboard);
    return;
  }
  m_richClipboardServer = true;
  applyClipboardMode(guard, true);
}

void RFBConnection::rfbClientDidReceiveRichClipboardRequest(RFBClient*, uint32_t,
                                                            const ZString* pasteboard,
                                                            const ZString* type) {
  Guard guard(this);
  if (isCancelledLocked() || m_dataRequestedList.count() == 0 || !type) return;
  m_richRequestPending = true;
  m_richRequestName = pasteboard ? pasteboard->stdString() : std::string();
  m_richRequestType = type->stdString();
  ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, true);
  if (clipboard->addRichPromises({m_richRequestType}).succeeded())
    postEvent(m_dataRequestedList, this, clipboard);
}

void RFBConnection::rfbClientWillReceiveRichClipboardData(RFBClient*) {
  Guard guard(this);
  if (!isCancelledLocked() && m_dataReceivingList.count() > 0) postEvent(m_dataReceivingList, this);
}

void RFBConnection::rfbClientDidReceiveRichClipboardData(RFBClient*, const ZString*,
                                                         const ZString* type, const ZData* data) {
  Guard guard(this);
  if (isCancelledLocked()) return;
  // Data above what the reader takes, or under no type to keep it by.
  if (!data || !type) return fireDataRefused();
  ZSmartPtr<RFBClipboard> clipboard;
  newClipboard(clipboard);
  clipboard->setDataForSingleType(type->UTF8String(), data);
  fireDataReceived(clipboard);
}

void RFBConnection::rfbClientPasteboardDidChange(RFBClient*) {
  Guard guard(this);
  if (isCancelledLocked() || !(m_options & kHVOptionClipboard) || !m_dest) return;
  zLog(kTag, this, 3, "requesting promises.");
  uint32_t id = 0;
  while (id == 0 || id == kAppleDataRequestId) id = static_cast<uint32_t>(randomNumber()) + 1;
  m_promiseRequestId = id;
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  guard.unlock();
  ZResult result = dest->sendAppleClipboardRequestMessage(true, id);
  if (result.failed())
    zLog(kTag, this, 1, "sendAppleClipboardRequestMessage() failed: %s (%d).",
         resultCodeText(result), static_cast<int>(result));
}

void RFBConnection::rfbClientPasteboardDataNeeded(RFBClient*) {
  Guard guard(this);
  if (isCancelledLocked() || !(m_options & kHVOptionClipboard)) return;
  zLog(kTag, this, 3, "requesting clipboard with data.");
  postEvent(m_dataRequestedList, this, nullptr);
}

// ---- Screen lock ----

bool RFBConnection::supportsScreenLock() {
  Guard guard(this);
  return m_client && m_rfbSettings && m_rfbSettings->isAppleServer() &&
         m_client->serverSupportsCommand(12);
}

bool RFBConnection::isLockStateKnown() {
  Guard guard(this);
  return m_lockKnown;
}

bool RFBConnection::isScreenLocked() {
  Guard guard(this);
  return m_locked;
}

ZResult RFBConnection::sendLockVisibility(Guard& guard, bool locked) {
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  ZSmartPtr<ZString> message = m_lockMessage;
  if (!dest) return kZResultNotReady;
  guard.unlock();
  // Action 0 hides the server's session (locked), 1 shows it.
  ZResult result = dest->sendAppleChangeSessionVisibilityMessage(locked ? 0 : 1, message);
  guard.lock();
  return result;
}

ZResult RFBConnection::setScreenLocked(bool locked, ZString* message) {
  Guard guard(this);
  // Before the first session the server's commands are not known yet: the
  // wish waits for the server's first report.
  const bool known = m_client && m_state != RFBConnectionState::idle;
  if (known && !supportsScreenLock()) return kZResultFail;
  // A wish still waiting for the server counts as the state: withdrawing
  // it must not leave it to be applied later.
  const bool wanted = m_lockPending ? m_lockPendingValue : m_locked;
  if (locked == wanted) {
    zLog(kTag, this, 3, "screen is already locked or unlocked");
    return kZResultOK;
  }
  m_lockMessage = message;
  if (m_state == RFBConnectionState::running) {
    zLog(kTag, this, 3, "applying locked or unlocked state");
    m_lockPending = false;
    m_locked = locked;
    m_lockKnown = false;
    return sendLockVisibility(guard, locked);
  }
  zLog(kTag, this, 3, "delaying locked or unlocked state");
  m_lockPending = true;
  m_lockPendingValue = locked;
  return kZResultOK;
}

void RFBConnection::keepLockForReconnect() {
  m_lockPending = true;
  m_lockPendingValue = m_locked;
}

void RFBConnection::rfbClientDidChangeLockState(RFBClient*, bool locked) {
  Guard guard(this);
  if (isCancelledLocked()) return;
  if (m_lockPending && locked != m_lockPendingValue) {
    zLog(kTag, this, 3, "lock state pending, reapplying %d", m_lockPendingValue ? 1 : 0);
    m_lockPending = false;
    m_lockKnown = false;
    m_locked = m_lockPendingValue;
    sendLockVisibility(guard, m_locked);
    return;
  }
  m_lockPending = false;
  m_lockKnown = true;
  m_locked = locked;
  postEvent(m_lockStateChangedList, this, locked);
}

// ---- Drag and drop ----

void RFBConnection::appleDrag(ZSmartPtr<HVAppleDrag>& out) {
  Guard guard(this);
  out = m_appleDrag;
}

ZResult RFBConnection::startDrag() {
  Guard guard(this);
  if (m_reconnecting) return kZResultRFBReconnecting;
  if (!m_rfbSettings || !m_rfbSettings->isDraggingAvailable() || !m_dest) return kZResultOK;
  const uint32_t id = m_appleDrag->startDragSession();
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  guard.unlock();
  return dest->sendAppleDragEventMessage(id);
}

ZResult RFBConnection::startDrop() {
  Guard guard(this);
  if (m_reconnecting) return kZResultRFBReconnecting;
  if (!m_rfbSettings || !m_rfbSettings->isDraggingAvailable() || !m_dest) return kZResultFail;
  const uint32_t id = m_appleDrag->startDropSession();
  ZSmartPtr<ZMutableData> scrap;
  m_appleDrag->clipboard()->appleScrapData(scrap);
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  guard.unlock();
  return dest->sendAppleDropEventMessage(id, scrap);
}

ZResult RFBConnection::sendDropWithoutData() {
  Guard guard(this);
  if (m_reconnecting) return kZResultRFBReconnecting;
  if (!m_rfbSettings || !m_rfbSettings->isDraggingAvailable() || !m_dest) return kZResultOK;
  const uint32_t id = m_appleDrag->sessionId();
  ZSmartPtr<RFBNetworkDest> dest = m_dest;
  guard.unlock();
  return dest->sendAppleDropEventMessage(id, nullptr);
}

ZResult RFBConnection::retrieveFiles(ZArray* items, ZString* destination) {
  Guard guard(this);
  if (m_reconnecting) return kZResultRFBReconnecting;
  if (!m_rfbSettings || !m_rfbSettings->isDraggingAvailable() || !m_fileTransfer)
    return kZResultOK;
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  guard.unlock();
  transfers->retrieveFiles(items, destination);
  return kZResultOK;
}

void RFBConnection::rfbClientDidReceiveDragData(RFBClient*, uint32_t sessionId,
                                                const ZData* data) {
  Guard guard(this);
  if (isCancelledLocked()) return;
  ZSmartPtr<HVAppleDrag> drag = m_appleDrag;
  if (drag->processServerDragReply(sessionId, data).failed()) return;
  if (m_dragReplyReceivedList.count() > 0) postEvent(m_dragReplyReceivedList, this, drag);
}

void RFBConnection::rfbClientDidReceiveFileRequest(RFBClient*, const ZString* path) {
  Guard guard(this);
  if (isCancelledLocked() || !m_fileTransfer) return;
  // Only the user's drop opens the local files to the server, once.
  if (!m_appleDrag->acceptFileRequest()) return;
  ZSmartPtr<ZArray> files(m_appleDrag->clipboard()->filePaths());
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  guard.unlock();
  transfers->sendFiles(files, path);
}

void RFBConnection::rfbClientDidReceiveFileCopyMessage(RFBClient*, uint32_t sessionId,
                                                       uint16_t command, const ZData* payload) {
  Guard guard(this);
  if (isCancelledLocked() || !m_fileTransfer) return;
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  guard.unlock();
  transfers->handleMessage(sessionId, command, payload ? payload->bytes() : nullptr,
                           payload ? payload->length() : 0);
}

void RFBConnection::fileTransferTurn(Guard& guard) {
  ZSmartPtr<RFBAppleFileTransferManager> transfers = m_fileTransfer;
  if (!transfers) return;
  guard.unlock();
  const bool busy = transfers->sessionCount() > 0;
  guard.lock();
  // Transfers keep the session active.
  if (busy) m_lastActivityTime = static_cast<int64_t>(monotonicMicroseconds());
  if (busy && m_streamingBuffer &&
      m_streamingBuffer->freeBytes() == m_streamingBuffer->capacity()) {
    guard.unlock();
    transfers->allowSending();
    guard.lock();
  }
}
