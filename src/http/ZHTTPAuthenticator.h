// What both HTTP engines do with a server's 401: answer its Digest or Basic
// challenge with a credential from the credential storage, or hand the
// challenge to the engine's listener, and answer with the credential the
// listener gives (kept in the storage). One per connection; it owns the
// protection space and the credential of the last answer.
//
// A stored credential is removed only when a 401 answers it: not once it
// was accepted, nor for one stale nonce in a row (answered again with the
// new nonce). A Basic answer over plain HTTP needs the listener to allow
// clear text on the challenge (ZHTTPBasicAuthChallenge). The Digest answer
// names the target as the request line carries it.
//
// Log lines use the tag the engine gives, level 3; no secret is logged.
//
// Threading: the engine's thread (the main thread); no lock. answer() calls
// the connection's listeners.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZHTTPAuthChallenge;
class ZHTTPConnection;
class ZHTTPCredential;
class ZHTTPCredentialStorage;
class ZHTTPProtectionSpace;
class ZHTTPRequest;
class ZHTTPResponse;
class ZMutableDictionary;
class ZString;

class ZHTTPAuthenticator {
 public:
  explicit ZHTTPAuthenticator(const char* logTag);
  ~ZHTTPAuthenticator();
  ZHTTPAuthenticator(const ZHTTPAuthenticator&) = delete;
  ZHTTPAuthenticator& operator=(const ZHTTPAuthenticator&) = delete;

  void setCredentialStorage(ZHTTPCredentialStorage* storage);

  // Whether the response is a 401 whose challenge is Digest or Basic.
  static bool isChallenge(const ZHTTPResponse* response);
  // The parameters of a challenge value after its scheme word, up to the
  // next challenge's scheme word, if any.
  static void challengeParameters(ZSmartPtr<ZMutableDictionary>& out, const ZString* header);

  // Each final response head: any but a 401 accepted the credential sent,
  // so a later 401 (another hop, another area) is no reason to drop it.
  void noteResponse(const ZHTTPResponse* response);

  enum class Answer {
    kSendAgain,  // a stored credential answered: the request is replaced
    kAsked,      // the connection's listeners have the challenge
    kFailed,     // a challenge that cannot be answered (logged)
  };
  // Answers the 401 (isChallenge) to the request, or hands the challenge to
  // the connection's onAuthenticationChallenge listeners. The caller holds
  // the connection: a listener may release it.
  Answer answer(const ZHTTPResponse* response, ZSmartPtr<ZHTTPRequest>& request,
                ZHTTPConnection* connection);
  // Replaces the request by one answered with the listener's credential,
  // which is stored for the space; false, after a log line, when the
  // credential cannot answer the challenge.
  bool answerWith(ZSmartPtr<ZHTTPRequest>& request, ZHTTPCredential* credential,
                  ZHTTPAuthChallenge* challenge);

 private:
  // The first credential stored for the protection space, or null.
  void storedCredential(ZSmartPtr<ZHTTPCredential>& out);

  const char* m_logTag;
  ZSmartPtr<ZHTTPCredentialStorage> m_storage;
  ZSmartPtr<ZHTTPProtectionSpace> m_space;
  // The credential the last answer sent, until a response accepts it.
  ZSmartPtr<ZHTTPCredential> m_credential;
  bool m_answeredStale = false;  // the last 401 was a stale nonce, kept
};
