// The control-channel dialogue of an HVP session: version hello,
// authentication, the switch to encryption, client and server
// information, session selection, the switch to transport frames and,
// while the session runs, channel-open confirmations, keep-alives,
// round-trip reports and the agent's errors. It does not read by itself:
// the transport source hands it every control message (handleMessage),
// and it answers through the transport output side.
//
// HVPClientAsync is the abstract client the session creates through the
// class registry (name "HVPClientAsync"); HVPClientAsyncImpl implements it.
// The dialogue goes on only on the agent's success codes: a refused
// encryption, a failed session selection, a challenge the login refuses
// or a login that left no key ends it with a failure code. Nothing more
// is sent after a refused login. Logs under the tag "HVPClient"; secrets
// never reach the log.
//
// Threading: handleMessage() runs on the session's reading thread; the
// other operations come from the session's and the main thread. One
// mutex guards the state; observers are called after it is released, on
// the thread that caused the event, and never after close() or cancel().
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/ZSelector.h"
#include "hvp/core/HVPControlFraming.h"

class HVPClientAuthDH2;
class HVPTransportDest;
class HVPTransportSrc;
class ZArray;
class ZData;
class ZInputStream;
class ZOutputStream;
class ZString;

// What a login presents: the authentication type the session chose among
// those offered, and a user and password, or a session token (type 9).
class HVPClientAuthCredentials : public ZObject {
  Z_DECLARE_CLASS(HVPClientAuthCredentials, ZObject)

 public:
  static constexpr uint8_t kTokenLogin = 9;
  HVPClientAuthCredentials(uint8_t type, const ZString* user, const ZString* password,
                           const ZData* token);
  uint8_t type() const { return m_type; }
  const ZString* user() const { return m_user.get(); }
  const ZString* password() const { return m_password.get(); }
  const ZData* token() const { return m_token.get(); }

 private:
  uint8_t m_type;
  ZSmartPtr<ZString> m_user;
  ZSmartPtr<ZString> m_password;
  ZSmartPtr<ZData> m_token;
};

class HVPClientBase : public ZObject {
  Z_DECLARE_CLASS(HVPClientBase, ZObject)
};

class HVPClientAsync : public HVPClientBase {
  Z_DECLARE_CLASS(HVPClientAsync, HVPClientBase)

 public:
  enum State : int32_t {
    kNew = 0,
    kHelloSent = 1,
    kAuthTypesRequested = 2,
    kAuthRequested = 3,
    kEncryptionRequested = 4,
    kClientInfoSent = 5,
    kSessionListRequested = 6,
    kSessionSelected = 7,
    kRunning = 8,
    kFailed = 9,
  };

  using TypesObserver = ZSelectorBase<ZArray*>;
  using AuthFailedObserver = ZSelectorBase<int32_t, ZString*, ZArray*>;
  using SessionsObserver = ZSelectorBase<ZArray*>;
  using RunningObserver = ZSelectorBase<>;
  using ErrorObserver = ZSelectorBase<int32_t, ZString*>;

  // The connection's streams; a pre-shared key (the cloud set-up's session
  // key) is used for the stream encryption in place of the login's.
  virtual void setStreams(ZInputStream* input, ZOutputStream* output, ZObject* hyperConnection,
                          const ZData* preSharedKey) = 0;
  virtual ZResult cancel() = 0;
  virtual void hyperConnection(ZSmartPtr<ZObject>& out) = 0;
  virtual bool isCancelled() = 0;
  virtual void transportSource(ZSmartPtr<HVPTransportSrc>& out) = 0;
  virtual void transportDest(ZSmartPtr<HVPTransportDest>& out) = 0;
  virtual HVPVersion serverVersion() = 0;
  virtual void setCapabilities(const std::vector<int64_t>& capabilities) = 0;
  // Starts the dialogue: the streams go to the transport sides, the client
  // observes the source's control messages and says hello.
  virtual ZResult sendClientHello(uint8_t role, const ZString* configuration,
                                  HVPTransportSrc* source, HVPTransportDest* dest) = 0;
  // Asks the agent to end the session (reason 0 or a forced reconnect's
  // code); the client stays alive 5 s longer for the message to leave.
  virtual ZResult close(int32_t reason) = 0;
  virtual void sessionToken(ZSmartPtr<ZData>& out) = 0;
  virtual void inputStream(ZSmartPtr<ZInputStream>& out) = 0;
  virtual void outputStream(ZSmartPtr<ZOutputStream>& out) = 0;
  virtual void serverSystemName(ZSmartPtr<ZString>& out) = 0;
  virtual void serverText(ZSmartPtr<ZString>& out) = 0;
  virtual std::vector<int64_t> serverCapabilities() = 0;
  virtual std::vector<int64_t> serverAcceptedTypes() = 0;
  virtual int64_t roundTripTime() = 0;
  // Answers the offered types with a login of the credentials' type.
  virtual ZResult setCredentials(HVPClientAuthCredentials* credentials) = 0;
  // The session chosen from the list (none: start without choosing).
  virtual ZResult selectSession(const ZString* sessionId) = 0;
  virtual ZResult setRecording(bool recording) = 0;
  virtual ZResult setObserve(bool observe) = 0;
  // The agent's or the client's last error text; "N/A" when none.
  virtual void lastErrorText(ZSmartPtr<ZString>& out) = 0;
  virtual void handleMessage(uint32_t type, const uint8_t* body, uint64_t length) = 0;
  virtual State state() = 0;

  void addTypesObserver(TypesObserver* observer);
  void addAuthFailedObserver(AuthFailedObserver* observer);
  void addSessionsObserver(SessionsObserver* observer);
  void addRunningObserver(RunningObserver* observer);
  void addErrorObserver(ErrorObserver* observer);
  void removeObservers(const ZObject* target);

  static void create(ZSmartPtr<HVPClientAsync>& out);

 protected:
  HVPClientAsync();
  ~HVPClientAsync() override;

  // Calls a list's observers without the lock, unless the client was
  // closed or cancelled meanwhile.
  template <class... Args>
  void deliver(ZSelectorList<Args...>& list, Args... args);
  virtual bool isSilenced() = 0;

  pthread_mutex_t m_mutex;
  ZSelectorList<ZArray*> m_typesObservers;
  ZSelectorList<int32_t, ZString*, ZArray*> m_authFailedObservers;
  ZSelectorList<ZArray*> m_sessionsObservers;
  ZSelectorList<> m_runningObservers;
  ZSelectorList<int32_t, ZString*> m_errorObservers;
};

class HVPClientAsyncImpl : public HVPClientAsync, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVPClientAsyncImpl, HVPClientAsync, MCancellable)

 public:
  static constexpr double kCloseDelay = 5.0;
  HVPClientAsyncImpl();
  ~HVPClientAsyncImpl() override;

  void setStreams(ZInputStream* input, ZOutputStream* output, ZObject* hyperConnection,
                  const ZData* preSharedKey) override;
  ZResult cancel() override;
  void hyperConnection(ZSmartPtr<ZObject>& out) override;
  bool isCancelled() override;
  void transportSource(ZSmartPtr<HVPTransportSrc>& out) override;
  void transportDest(ZSmartPtr<HVPTransportDest>& out) override;
  HVPVersion serverVersion() override;
  void setCapabilities(const std::vector<int64_t>& capabilities) override;
  ZResult sendClientHello(uint8_t role, const ZString* configuration, HVPTransportSrc* source,
                          HVPTransportDest* dest) override;
  ZResult close(int32_t reason) override;
  void sessionToken(ZSmartPtr<ZData>& out) override;
  void inputStream(ZSmartPtr<ZInputStream>& out) override;
  void outputStream(ZSmartPtr<ZOutputStream>& out) override;
  void serverSystemName(ZSmartPtr<ZString>& out) override;
  void serverText(ZSmartPtr<ZString>& out) override;
  std::vector<int64_t> serverCapabilities() override;
  std::vector<int64_t> serverAcceptedTypes() override;
  int64_t roundTripTime() override;
  ZResult setCredentials(HVPClientAuthCredentials* credentials) override;
  ZResult selectSession(const ZString* sessionId) override;
  ZResult setRecording(bool recording) override;
  ZResult setObserve(bool observe) override;
  void lastErrorText(ZSmartPtr<ZString>& out) override;
  void handleMessage(uint32_t type, const uint8_t* body, uint64_t length) override;
  State state() override;

 protected:
  bool isSilenced() override;

 private:
  // Each answers with the event to report once the lock is released.
  struct Outcome;
  void handleLocked(uint32_t type, const uint8_t* body, uint64_t length, Outcome& outcome);
  void handleAuthResult(const uint8_t* body, uint64_t length, Outcome& outcome);
  void handleChallenge(const uint8_t* body, uint64_t length, Outcome& outcome);
  void handleEncryptionReply(const uint8_t* body, uint64_t length, Outcome& outcome);
  void handleServerInfo(const uint8_t* body, uint64_t length, Outcome& outcome);
  void handleSessionList(const uint8_t* body, uint64_t length, Outcome& outcome);
  void requestAuth(Outcome& outcome);
  void sendClientInfo(Outcome& outcome);
  void startSession(Outcome& outcome);
  void selectLocked(const ZString* sessionId, Outcome& outcome);
  ZResult switchToEncryption();
  ZResult send(uint32_t type, const void* body, uint64_t length);
  template <class Message>
  ZResult send(uint32_t type, const Message& message);
  // Cancels, keeps the text and reports the code (unless silenced).
  void fail(int32_t code, const char* text, Outcome& outcome);
  void cancelLocked();
  void report(Outcome& outcome);

  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  ZSmartPtr<ZObject> m_hyper;
  ZSmartPtr<HVPTransportSrc> m_source;
  ZSmartPtr<HVPTransportDest> m_dest;
  ZSmartPtr<ZData> m_key;
  bool m_helloSent = false;
  bool m_closing = false;
  bool m_cancelled = false;
  bool m_reportingFailure = false;
  HVPVersion m_version;
  uint8_t m_role = 100;
  ZSmartPtr<ZString> m_configuration;
  std::vector<int64_t> m_capabilities;
  ZSmartPtr<HVPClientAuthCredentials> m_credentials;
  ZSmartPtr<HVPClientAuthDH2> m_login;
  ZSmartPtr<ZArray> m_offered;
  ZSmartPtr<ZData> m_token;
  ZSmartPtr<ZString> m_serverName;
  ZSmartPtr<ZString> m_serverText;
  std::vector<int64_t> m_serverCapabilities;
  std::vector<int64_t> m_serverAccepted;
  ZSmartPtr<ZArray> m_sessions;
  int64_t m_roundTrip = 0;
  ZSmartPtr<ZString> m_errorText;
  State m_state = kNew;
};
