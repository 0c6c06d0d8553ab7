// The protocol half of a VNC session: reads every server message through
// an RFBNetworkSource and writes the replies that carry secrets or computed
// values through an RFBNetworkDest. The connection calls ProtocolVersion,
// the security types, one authentication, SecurityResult, ClientInit and
// ServerInit in turn, then processServerMessage() once per server message:
// FramebufferUpdate rectangles go through one decoder per encoding into
// the frame-buffer layer's framebuffer, everything else is reported to the
// MRFBClientDelegate.
//
// Peer input is checked before use: sizes are capped (server name and
// reasons 64 KiB, cut text RFBClipboard::kMaxItemSize, Apple clipboard
// and drag data likewise), Diffie-Hellman values are range-checked,
// rectangles must lie inside the framebuffer, and anything out of bounds
// fails (kZResultRFBInvalidData, kZResultFBInvalidMessageFormat) with a
// log line.
//
// Threading: handshake operations and processServerMessage run on the
// connection thread, one at a time; state is guarded by the client's
// recursive mutex. Lock order: the owner's lock, then the client's mutex,
// then the layer's lock (taken inside the client's mutex where both are
// needed, never the other way round). The delegate is called on the
// connection thread without the client's mutex. cancel() may come from any thread: it takes only the small mutex
// that guards the streams, never the client's, which a handshake holds
// across its reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "vnc/RFBNetworkDest.h"

class HVPLayer;
class MHVPRenderer;
class MRFBClientDelegate;
class MRFBClientSettings;
class RFBDecoder;
class RFBDecoderAppleCursor;
class RFBDecoderCursor;
class RFBFramebuffer;
class ZLockGuard;
class ZInputStream;
class ZOutputStream;
class ZString;
class ZWakeEvent;
class RFBNetworkSource;

// SecurityResult words as result codes; an unknown word is logged under the
// tag "RFBAuthResult" and taken as a failed authentication.
class RFBAuthResult {
 public:
  static ZResult codeFromVNCCode(uint32_t word);
};

class RFBClient : public ZObject {
  Z_DECLARE_CLASS(RFBClient, ZObject)

 public:
  static constexpr size_t kMaxNameLength = 64 * 1024;
  static constexpr size_t kMaxReasonLength = 64 * 1024;
  static constexpr size_t kMaxDHKeyLength = 128;

  // settings may be null.
  explicit RFBClient(MRFBClientSettings* settings);
  // A client that draws into the frame-buffer layer (an HVPLayer answering
  // MHVPFrameBufferLayer); format16 and format32 are the framebuffer's
  // internal formats for 16-bit and for other pixel formats. renderer and
  // settings may be null.
  RFBClient(int32_t format16, int32_t format32, ZObject* layer, MHVPRenderer* renderer,
            MRFBClientSettings* settings);
  ~RFBClient() override;

  // Borrowed: the connection owns the client and outlives its reports.
  void setDelegate(MRFBClientDelegate* delegate);
  // The lock under which the owner's other threads read the settings: the
  // handshake writes what it learns into them under it (and never under
  // the client's own lock, which the owner takes inside its lock).
  // Borrowed; null: no lock.
  void setSettingsMutex(pthread_mutex_t* mutex);

  // Reads and handles one server message. isFramebufferUpdate becomes true
  // for a FramebufferUpdate, displayInfoReceived when it carried Apple
  // DisplayInfo. Negative for a failed read, a refused message or encoding
  // (kZResultFail), a failed rectangle (its decoder's code),
  // kZResultRFBClosedByRemoteUser after MiscStatus 1.
  ZResult processServerMessage(bool& isFramebufferUpdate, bool& displayInfoReceived);
  // Width and height 0 ask for the whole screen.
  ZResult sendFramebufferUpdateRequest(bool incremental, int64_t x, int64_t y, int64_t width,
                                       int64_t height);
  // Sends the list with the Apple (when appleExtras) and DesktopSize
  // pseudo-encodings added where missing, and -23 last.
  ZResult sendSetEncodingsMessage(const std::vector<int32_t>& encodings, bool appleExtras);
  // Sends the client's pixel format for 8, 16 or 32 bits; kZResultFail for
  // another depth.
  ZResult sendPixelFormatForBpp(int32_t depth);
  // The framebuffer's internal format for the depth (format16 for 16).
  void setFramebufferBpp(int32_t depth);
  void setFramebufferComplete(bool complete);
  bool isFramebufferComplete();
  // Waits without the client's mutex until the server sent something
  // (kZResultOK), the seconds passed or the wake was woken (both
  // kZResultSocketEmpty), or the stream failed.
  ZResult waitForServerData(double seconds, const ZWakeEvent& wake);
  // Unblocks a read or write in progress on another thread.
  ZResult cancel();
  int32_t clientFormatId();

  // Wraps the streams in a new source and writer; again after TLS starts.
  void attachStreams(ZInputStream* input, ZOutputStream* output);
  RFBNetworkSource* source() const { return m_source.get(); }
  RFBNetworkDest* dest() const { return m_dest.get(); }

  // The server's 12 version bytes: kZResultRFBVersionStringInvalid when they
  // do not parse, kZResultRFBVersionUnsupported below 3.3.
  ZResult protocolVersionMessage(std::string& versionText);
  bool isOldServerVersion();
  int32_t versionMajor();
  int32_t versionMinor();

  // The offered types the client implements, in the server's order.
  // kZResultRFBManagementAppOpen or kZResultRFBExtendedSecurityError when
  // the server refuses (the reason is kept), kZResultFail for an unknown
  // 3.3 security word.
  ZResult securityMessage(std::vector<int32_t>& types, bool& ultra, bool& tls, bool& vencrypt);

  ZResult performVncAuthentication(const ZString* password);
  ZResult performAppleDHAuthentication(const ZString* user, const ZString* password);
  ZResult performAppleAskAuthentication();
  ZResult performMSLogonIIAuthentication(const ZString* user, const ZString* password);
  ZResult sendPlainCredentials(const ZString* user, const ZString* password);

  // Succeeds when the word was read; code is the word's result code.
  ZResult securityResultMessage(ZResult& code);
  // The reason of the last refusal, or empty.
  std::string reason();

  ZResult serverInitMessage(bool& sessionSelectNeeded, std::string& consoleUser,
                            bool& consoleOnlyByRequest);
  ZResult processSessionSelectAckMessage(uint8_t& status);

  uint64_t width();
  uint64_t height();
  RFBPixelFormat pixelFormat();
  bool mayControl();
  bool isObserveOnly();
  bool serverSupportsCommand(uint32_t type);
  // Counted, under the client's lock: the reading thread replaces them when
  // an Apple server hands over new keys while input threads encrypt.
  ZSmartPtr<ZAESCryptorECB> ecbCryptor();
  ZSmartPtr<ZAESCryptorCBC> cbcCryptor();

 private:
  ZResult readExactly(void* buffer, size_t length);
  // serverInitMessage()'s steps, client mutex held: the size, pixel format
  // and name length; the Apple block before the name (flags, commands,
  // whether a session is to be selected).
  ZResult readServerInitHead(uint32_t& nameLength);
  ZResult takeAppleInitBlock(ZLockGuard& guard, const uint8_t* name, uint32_t nameLength,
                             bool& select);
  // Calls write with the settings (when there are any) under the settings
  // mutex; the guard's client mutex is released meanwhile.
  void writeSettings(ZLockGuard& guard, const std::function<void(MRFBClientSettings*)>& write);

  // Server messages (RFBClientReader.cpp); the handlers of the Apple, rich
  // clipboard and status messages carry the messages' own names.
  ZResult fbUpdate(bool& displayInfoReceived);
  ZResult decodeRectangle(int32_t encoding, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                          bool& drew, bool& displayInfo, bool& lastRect);
  ZResult copyRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  RFBDecoder* decoderFor(int32_t encoding);
  ZResult desktopResize(int64_t width, int64_t height);
  void rendererSize(int64_t& width, int64_t& height);
  void reportLockBit(uint32_t flags);
  ZResult appleDisplayInfo(uint16_t w, uint16_t h);
  ZResult appleDisplayInfo2(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  ZResult appleUserInfo(uint16_t w, uint16_t h);
  ZResult appleEncryptionInfo();
  ZResult serverCutText();
  ZResult MiscStatus();
  ZResult ServerFileRequest();
  ZResult ServerClipboardResponse();
  ZResult ServerDragEvent();
  ZResult appleFileCopy();
  ZResult RichClipboardAvailable();
  ZResult RichClipboardRequest();
  ZResult RichClipboardData();
  ZResult readString(ZSmartPtr<ZString>& out);
  ZResult skip(uint64_t length);
  MRFBClientDelegate* delegate();
  ZResult readReason(const char* what);
  ZResult readSessionInfo(const uint8_t* info, const char* prefix, uint32_t& allowedCommands,
                          std::string& user);

  pthread_mutex_t m_mutex;
  // Guards m_source and m_dest for cancel(); they change under both.
  pthread_mutex_t m_streamsMutex;
  ZSmartPtr<MRFBClientSettings> m_settings;
  pthread_mutex_t* m_settingsMutex = nullptr;
  ZSmartPtr<RFBNetworkSource> m_source;
  ZSmartPtr<RFBNetworkDest> m_dest;
  RFBPixelFormat m_pixelFormat;
  int32_t m_versionMajor = 0;
  int32_t m_versionMinor = 0;
  uint64_t m_width = 0;
  uint64_t m_height = 0;
  ZSmartPtr<ZAESCryptorECB> m_ecbCryptor;
  ZSmartPtr<ZAESCryptorCBC> m_cbcCryptor;
  std::string m_reason;
  bool m_reasonInResult = false;
  bool m_observeOnly = false;
  bool m_mayControl = true;
  uint8_t m_commands[16] = {};

  int32_t m_format16 = 3;
  int32_t m_format32 = 0;
  ZSmartPtr<HVPLayer> m_layer;
  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<ZObject> m_rendererObject;
  MHVPRenderer* m_renderer = nullptr;
  MRFBClientDelegate* m_delegate = nullptr;
  bool m_complete = false;
  std::map<int32_t, ZSmartPtr<RFBDecoder>> m_decoders;
  ZSmartPtr<RFBDecoderCursor> m_cursorDecoder;
  ZSmartPtr<RFBDecoderAppleCursor> m_appleCursorDecoder;
  int32_t m_clientFormatId = 5;
  bool m_displayFlagKnown = false;
  bool m_lockBit = false;
  bool m_closedByRemoteUser = false;
};
