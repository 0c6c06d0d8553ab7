/*
 * Runs the client side of CredSSP over an open TLS connection: NTLM tokens travel in TSRequest
 * messages, then both sides prove that they see the same TLS public key, and then the encrypted
 * credentials are sent. authenticate() drives this order through send() and receive(), while the
 * free functions turn messages into BER and back. The first reply fixes m_peerVersion, which
 * decides the form of the proofs and the optional fields in later messages. Separate counters
 * number the messages encrypted and decrypted, so those calls must keep their order.
 */
#include "rdp/core/rdpCredssp.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/services/ZSHA.h"
#include "rdp/compat/wStream.h"
#include "rdp/core/MRDPOps.h"
#include "rdp/core/rdpBer.h"
#include "rdp/core/rdpCrypto.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTls.h"

Z_CLASS_NAME_DEF(rdpCredssp);

namespace {

constexpr const char* kTag = "nla";
constexpr size_t kNonceLength = 32;
// Matches the BER helpers, whose length writer takes nothing above 0xFFFF.
constexpr size_t kMaxTsRequest = 0xFFFF;
// These are arrays and not pointers so that sizeof at the call counts the text with its closing
// zero byte, which belongs to the hashed data.
constexpr char kClientServerMagic[] = "CredSSP Client-To-Server Binding Hash";
constexpr char kServerClientMagic[] = "CredSSP Server-To-Client Binding Hash";
constexpr size_t kHashLength = 32;

// The size of n content bytes with their header in front: 3 gives 5, and 128 gives 131 because its
// length needs two bytes.
size_t tagged(size_t n) { return ber_sizeof_tagged(n); }

// SHA-256 over the magic text with its zero byte, the nonce and the key.
bool bindingHash(const char* magic, size_t magicSize, const std::vector<uint8_t>& nonce,
                 const std::vector<uint8_t>& publicKey, uint8_t hash[kHashLength]) {
  ZSmartPtr<ZSHA> sha;
  ZSHA::createSHA256(sha);
  return sha && sha->update(magic, magicSize).succeeded() &&
         sha->update(nonce.data(), nonce.size()).succeeded() &&
         sha->update(publicKey.data(), publicKey.size()).succeeded() &&
         sha->finishInto(hash, kHashLength).succeeded();
}

void wipe(std::vector<uint8_t>& secret) {
  // OPENSSL_cleanse is not optimised away as a plain memset before a release could be. It must run
  // before clear(), which sets the size to 0.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

bool readOctetString(wStream& s, std::vector<uint8_t>& out) {
  size_t length = 0;
  // The tag reader returns the declared length without comparing it with the stream, so that is
  // done here before the bytes are copied.
  if (!ber_read_octet_string_tag(s, length) || length > s.remainingLength()) return false;
  out.assign(s.pointer(), s.pointer() + length);
  s.seek(length);
  return true;
}

// A constructed contextual tag; present with the end of its content, which
// must fit in what remains.
bool readContext(wStream& s, uint8_t tag, bool& present, size_t& end) {
  size_t length = 0;
  const size_t at = s.getPosition();
  // A missing field is a success with present left false, and the caller decides whether it needs
  // the field. False is returned just for a field that begins with the right tag and is then
  // broken. The end is set only when the field is present.
  present = false;
  // Peeks at the tag without consuming it: field 3 must begin with 0xA3. This lets the caller ask
  // for the next field at the same position.
  if (s.remainingLength() == 0 || *s.pointer() != (0xA0 | tag)) return true;
  if (!ber_read_contextual_tag(s, tag, length, true) || length > s.remainingLength()) {
    s.setPosition(at);
    return false;
  }
  present = true;
  end = s.getPosition() + length;
  return true;
}

// An element's content must end exactly where its field ends.
bool endsAt(const wStream& s, size_t end) { return s.getPosition() == end; }

}  // namespace

bool credssp_write_ts_request(const rdpTsRequest& r, uint32_t peerVersion,
                              std::vector<uint8_t>& out) {
  out.clear();
  const bool withToken = !r.negoToken.empty();
  const bool withAuth = !r.authInfo.empty();
  const bool withProof = !r.pubKeyAuth.empty();
  // The error code is sent to peers of version 3, 4 and above 5. For others, including the 0 that
  // stands before the first reply, it is left out.
  const bool withError = r.errorCode != 0 && (peerVersion == 3 || peerVersion == 4 ||
                                              peerVersion > 5);
  const bool withNonce = r.hasNonce && !r.clientNonce.empty();
  // BER puts a length before its content, so the sizes are worked out from the inside outwards. A
  // 10-byte token takes 12 as an octet string, then 14 in [0], 16 and 18 in the two sequences and
  // 20 in [1].
  const size_t tokenOctet = tagged(r.negoToken.size());
  size_t content = tagged(ber_sizeof_integer(r.version));
  if (withToken) content += tagged(tagged(tagged(tagged(tokenOctet))));
  if (withAuth) content += tagged(tagged(r.authInfo.size()));
  if (withProof) content += tagged(tagged(r.pubKeyAuth.size()));
  if (withError) content += tagged(ber_sizeof_integer(r.errorCode));
  if (withNonce) content += tagged(tagged(r.clientNonce.size()));
  if (content > kMaxTsRequest) {
    zLog(kTag, nullptr, 2, "TSRequest of %zu bytes is too large", content);
    return false;
  }
  const size_t total = tagged(content);
  // The vector gets its final size first because the stream writes straight into it. Resizing it
  // while the stream is in use would leave the stream on freed memory.
  out.assign(total, 0);
  ZSmartPtr<wStream> stream;
  wStream::fromBuffer(stream, out.data(), out.size(), false);
  wStream& s = *stream;
  // The writers return 0 when they refuse something. Adding up what they return lets the check at
  // the end notice one refused element.
  size_t written = ber_write_sequence_tag(s, content);
  written += ber_write_contextual_tag(s, 0, ber_sizeof_integer(r.version), true);
  written += ber_write_integer(s, r.version);
  if (withToken) {
    written += ber_write_contextual_tag(s, 1, tagged(tagged(tagged(tokenOctet))), true);
    written += ber_write_sequence_tag(s, tagged(tagged(tokenOctet)));
    written += ber_write_sequence_tag(s, tagged(tokenOctet));
    written += ber_write_contextual_tag(s, 0, tokenOctet, true);
    written += ber_write_octet_string(s, r.negoToken.data(), r.negoToken.size());
  }
  if (withAuth) {
    written += ber_write_contextual_tag(s, 2, tagged(r.authInfo.size()), true);
    written += ber_write_octet_string(s, r.authInfo.data(), r.authInfo.size());
  }
  if (withProof) {
    written += ber_write_contextual_tag(s, 3, tagged(r.pubKeyAuth.size()), true);
    written += ber_write_octet_string(s, r.pubKeyAuth.data(), r.pubKeyAuth.size());
  }
  if (withError) {
    written += ber_write_contextual_tag(s, 4, ber_sizeof_integer(r.errorCode), true);
    written += ber_write_integer(s, r.errorCode);
  }
  if (withNonce) {
    written += ber_write_contextual_tag(s, 5, tagged(r.clientNonce.size()), true);
    written += ber_write_octet_string(s, r.clientNonce.data(), r.clientNonce.size());
  }
  // Both the sum and the position must match the computed size. A difference means the lengths
  // already written do not fit the content, so the message is dropped.
  if (written != total || s.getPosition() != total) {
    zLog(kTag, nullptr, 2, "TSRequest written as %zu bytes, computed %zu: not sent", written,
         total);
    out.clear();
    return false;
  }
  return true;
}

bool credssp_read_ts_request(const uint8_t* data, size_t length, uint32_t peerVersion,
                             rdpTsRequest& r) {
  // Starts from an empty request so that nothing from an earlier message survives in a field this
  // one leaves out.
  r = rdpTsRequest();
  ZSmartPtr<wStream> stream;
  wStream::fromBuffer(stream, const_cast<uint8_t*>(data), length, false);
  wStream& s = *stream;
  size_t content = 0;
  // One whole TSRequest and nothing after it.
  if (!ber_read_sequence_tag(s, content) || content != s.remainingLength()) return false;
  bool present = false;
  size_t end = 0;
  // The version is the one required field. The others are optional, but they are looked for in
  // rising tag order.
  if (!readContext(s, 0, present, end) || !present || !ber_read_integer(s, &r.version) ||
      !endsAt(s, end))
    return false;
  if (!readContext(s, 1, present, end)) return false;
  if (present) {
    // The two sequences, the inner tag and the octet string must all end where field [1] ends.
    // This admits exactly one token and no bytes behind it.
    size_t l = 0;
    if (!ber_read_sequence_tag(s, l) || s.getPosition() + l != end ||
        !ber_read_sequence_tag(s, l) || s.getPosition() + l != end ||
        !ber_read_contextual_tag(s, 0, l, true) || s.getPosition() + l != end ||
        !readOctetString(s, r.negoToken) || !endsAt(s, end))
      return false;
  }
  if (!readContext(s, 2, present, end) ||
      (present && (!readOctetString(s, r.authInfo) || !endsAt(s, end))))
    return false;
  if (!readContext(s, 3, present, end) ||
      (present && (!readOctetString(s, r.pubKeyAuth) || !endsAt(s, end))))
    return false;
  // Before the first reply has been accepted peerVersion is 0, and the message's own version
  // decides. Field [4] is read from version 3 on and field [5] from version 5 on.
  const uint32_t version = peerVersion ? peerVersion : r.version;
  if (version >= 3) {
    if (!readContext(s, 4, present, end) ||
        (present && (!ber_read_integer(s, &r.errorCode) || !endsAt(s, end))))
      return false;
  }
  if (version >= 5) {
    if (!readContext(s, 5, present, end)) return false;
    if (present) {
      if (!readOctetString(s, r.clientNonce) || !endsAt(s, end)) return false;
      r.hasNonce = true;
    }
  }
  return true;
}

bool credssp_write_ts_credentials(const std::u16string& domain, const std::u16string& user,
                                  const std::u16string& password, std::vector<uint8_t>& out) {
  out.clear();
  // The strings are UTF-16, so byte counts are twice the number of units: a four-unit name takes 8
  // bytes and 12 with its two headers.
  const size_t d = domain.size() * 2, u = user.size() * 2, p = password.size() * 2;
  const size_t passwordCreds = tagged(tagged(d)) + tagged(tagged(u)) + tagged(tagged(p));
  const size_t passwordSequence = tagged(passwordCreds);
  // With three empty strings each field takes 4 bytes, the sequence around them 14, the content 5
  // + 18 = 23 and the whole message 25.
  const size_t content = tagged(ber_sizeof_integer(1)) + tagged(tagged(passwordSequence));
  if (content > kMaxTsRequest) return false;
  const size_t total = tagged(content);
  out.assign(total, 0);
  ZSmartPtr<wStream> stream;
  wStream::fromBuffer(stream, out.data(), out.size(), false);
  wStream& s = *stream;
  ber_write_sequence_tag(s, content);
  ber_write_contextual_tag(s, 0, ber_sizeof_integer(1), true);
  ber_write_integer(s, 1);
  ber_write_contextual_tag(s, 1, tagged(passwordSequence), true);
  // The password sequence is wrapped in an octet string, so its header is written without content
  // and the sequence follows as that content.
  ber_write_octet_string_tag(s, passwordSequence);
  ber_write_sequence_tag(s, passwordCreds);
  const std::u16string* fields[3] = {&domain, &user, &password};
  for (uint8_t i = 0; i < 3; ++i) {
    const size_t bytes = fields[i]->size() * 2;
    ber_write_contextual_tag(s, i, tagged(bytes), true);
    ber_write_octet_string(s, fields[i]->data(), bytes);
  }
  // The results of the writers are not added up here, so the final position shows whether one of
  // them refused. The buffer may already hold the password and is wiped before failing.
  if (s.getPosition() != total) {
    wipe(out);
    return false;
  }
  return true;
}

rdpCredssp::rdpCredssp(rdpTls* tls, rdpSessionSettings* settings, MRDPOps* hostOps)
    : m_tls(tls), m_settings(settings), m_hostOps(hostOps) {
  // The handles must be marked invalid at once, because the destructor tests them even if
  // authenticate() was never called.
  SecInvalidateHandle(&m_context);
  SecInvalidateHandle(&m_credentials);
  m_clientNonce.assign(kNonceLength, 0);
  // A constructor cannot return an error, so a failed nonce is left empty and initialize() refuses
  // it by its size.
  if (!crypto_nonce(m_clientNonce.data(), m_clientNonce.size())) m_clientNonce.clear();
}

rdpCredssp::~rdpCredssp() { releaseSecurity(); }

void rdpCredssp::releaseSecurity() {
  // The context goes before the credentials it was made from. The table is still null when
  // authenticate() has not run. Marking the handles invalid afterwards makes a second call skip
  // both deletions.
  if (m_table && SecIsValidHandle(&m_context)) m_table->DeleteSecurityContext(&m_context);
  if (m_table && SecIsValidHandle(&m_credentials)) m_table->FreeCredentialsHandle(&m_credentials);
  SecInvalidateHandle(&m_context);
  SecInvalidateHandle(&m_credentials);
  freeIdentity(&m_identity);
}

ZResult rdpCredssp::initialize() {
  rdpSessionSettings& s = *m_settings;
  const bool restricted = s.restrictedAdminModeRequired;
  // Restricted admin mode needs just the password hash, while the normal mode needs both a user
  // name and a password.
  const bool missing = restricted ? s.passwordHash.empty() : s.username.empty() || s.password.empty();
  if (missing) {
    zLog(kTag, this, 3, restricted ? "password hash is required"
                                   : "username or password is required");
    if (!m_hostOps) return kZResultRFBAuthFailed;
    // The host works on copies, so a cancelled prompt leaves the settings as they were.
    std::string user = s.username, password = s.password, domain = s.domain;
    const bool answered = m_hostOps->authenticate(user, password, domain);
    if (!answered) {
      OPENSSL_cleanse(password.data(), password.size());
      return kZResultCancelled;
    }
    s.username = user;
    // The old password is wiped before the assignment, which could otherwise release its memory
    // with the text still in it.
    OPENSSL_cleanse(s.password.data(), s.password.size());
    s.password = password;
    OPENSSL_cleanse(password.data(), password.size());
    s.domain = domain;
    if (!restricted && (s.username.empty() || s.password.empty())) return kZResultRFBAuthFailed;
  }
  if (!identityFromUtf8(&m_identity, s.username.c_str(), s.domain.empty() ? nullptr : s.domain.c_str(),
                        s.password.c_str()))
    return kZResultRFBAuthFailed;
  if (restricted && s.passwordHash.size() == 32) {
    std::u16string digits;
    if (!sspiUtf8ToUtf16(s.passwordHash.c_str(), digits) || digits.size() != 32)
      return kZResultRFBAuthFailed;
    // The wipe uses PasswordLength as the number of units, so it must come before that field is
    // overwritten with the marker below.
    if (m_identity.Password) {
      OPENSSL_cleanse(m_identity.Password, m_identity.PasswordLength * sizeof(char16_t));
      std::free(m_identity.Password);
    }
    // Allocated with calloc because the identity's password is released with free, as just above.
    // The 33rd unit stays zero and ends the text.
    m_identity.Password = static_cast<char16_t*>(std::calloc(33, sizeof(char16_t)));
    if (!m_identity.Password) return kZResultRFBAuthFailed;
    std::memcpy(m_identity.Password, digits.data(), 32 * sizeof(char16_t));
    // From here on PasswordLength is a marker and no longer a count, so it must not be used to
    // size the buffer.
    m_identity.PasswordLength = kSspiPasswordHashMarker;
  }
  // The proofs are computed over the server's TLS key, so the TLS layer must already have it when
  // this runs.
  if (!m_tls || !m_tls->publicKey()) {
    zLog(kTag, this, 2, "Unknown NLA transport layer");
    return kZResultRFBAuthFailed;
  }
  const ZData* key = m_tls->publicKey();
  m_publicKey.assign(key->bytes(), key->bytes() + key->length());
  // The service name the security context is requested for: host pc1 gives TERMSRV/pc1.
  m_servicePrincipalName = "TERMSRV/" + s.hostname;
  if (m_clientNonce.size() != kNonceLength) return kZResultRFBAuthFailed;
  return kZResultOK;
}

bool rdpCredssp::send(const rdpTsRequest& request) {
  // One failed message ends the exchange. Later sends are refused, so nothing follows a message
  // that went out incomplete.
  if (m_failed) return false;
  std::vector<uint8_t> bytes;
  if (!credssp_write_ts_request(request, m_peerVersion, bytes)) {
    m_failed = true;
    return false;
  }
  // A short write counts as a failure, because the peer could not find the end of the message.
  const bool sent = m_tls->write(bytes.data(), bytes.size()) == int64_t(bytes.size());
  wipe(bytes);
  if (!sent) {
    zLog(kTag, this, 2, "TSRequest could not be sent");
    m_failed = true;
  }
  return sent;
}

bool rdpCredssp::receive(rdpTsRequest& request) {
  ZResult error = kZResultOK;
  // TLS delivers a plain byte stream, so the message's own BER header has to say how much to read.
  // The first two bytes tell the form of the length.
  uint8_t head[2];
  if (!m_tls->readExactly(head, 2, &error)) {
    zLog(kTag, this, 2, "credssp_recv() error: %d", int32_t(error));
    return false;
  }
  std::vector<uint8_t> message(head, head + 2);
  size_t length = head[1];
  // Accepts a one-byte length up to 0x7F and the forms 0x81 and 0x82. This limits the content to
  // 65535 bytes before memory is set aside for it.
  if (head[0] != 0x30 || head[1] == 0x80 || head[1] > 0x82) {
    zLog(kTag, this, 2, "TSRequest does not start a SEQUENCE of a known length form");
    return false;
  }
  if (head[1] & 0x80) {
    uint8_t bytes[2] = {};
    // For 0x82 the count is 2, and the bytes 01 94 give a length of 0x194 = 404.
    const size_t count = head[1] & 0x7F;
    if (!m_tls->readExactly(bytes, count, &error)) {
      zLog(kTag, this, 2, "credssp_recv() error: %d", int32_t(error));
      return false;
    }
    // The header bytes stay in the message because credssp_read_ts_request parses the whole
    // element again and compares its length with what was read.
    message.insert(message.end(), bytes, bytes + count);
    length = count == 1 ? bytes[0] : size_t(bytes[0]) << 8 | bytes[1];
  }
  const size_t headerSize = message.size();
  message.resize(headerSize + length);
  if (length && !m_tls->readExactly(message.data() + headerSize, length, &error)) {
    zLog(kTag, this, 2, "credssp_recv() error: %d (TSRequest cut short)", int32_t(error));
    return false;
  }
  if (!credssp_read_ts_request(message.data(), message.size(), m_peerVersion, request)) {
    zLog(kTag, this, 2, "TSRequest of %zu bytes is malformed", message.size());
    return false;
  }
  // The first reply fixes the version for the rest of the exchange. A later change is refused
  // because the form of the proofs depends on it.
  if (m_peerVersion == 0) {
    m_peerVersion = request.version;
  } else if (request.version != m_peerVersion) {
    zLog(kTag, this, 2, "CredSSP peer changed protocol version from %u to %u", m_peerVersion,
         request.version);
    return false;
  }
  // The peer may leave the nonce out, but one that it sends must be ours. The sizes are compared
  // first, as CRYPTO_memcmp takes a single length for both sides.
  if (request.hasNonce && (request.clientNonce.size() != m_clientNonce.size() ||
                           CRYPTO_memcmp(request.clientNonce.data(), m_clientNonce.data(),
                                         m_clientNonce.size()) != 0)) {
    zLog(kTag, this, 2, "CredSSP peer sent another client nonce");
    return false;
  }
  // The code is kept in m_errorCode so that the reason remains known after the exchange has
  // failed.
  if (request.errorCode != 0) {
    m_errorCode = request.errorCode;
    zLog(kTag, this, 2, "SPNEGO failed with NTSTATUS: %08X", request.errorCode);
    return false;
  }
  return true;
}

SECURITY_STATUS rdpCredssp::encryptPublicKeyProof(std::vector<uint8_t>& pubKeyAuth) {
  const size_t trailer = m_sizes.cbSecurityTrailer;
  std::vector<uint8_t> plain;
  // Above version 4 the proof is a 32-byte hash that binds the nonce to the key. Older peers get
  // the whole public key.
  if (m_peerVersion > 4) {
    uint8_t hash[kHashLength];
    if (!bindingHash(kClientServerMagic, sizeof kClientServerMagic, m_clientNonce, m_publicKey,
                     hash))
      return SEC_E_INTERNAL_ERROR;
    plain.assign(hash, hash + kHashLength);
  } else {
    plain = m_publicKey;
  }
  // Room for the signature is left in front of the plain data, which EncryptMessage then encrypts
  // in place.
  pubKeyAuth.assign(trailer + plain.size(), 0);
  std::memcpy(pubKeyAuth.data() + trailer, plain.data(), plain.size());
  SecBuffer buffers[2] = {{uint32_t(trailer), SECBUFFER_TOKEN, pubKeyAuth.data()},
                          {uint32_t(plain.size()), SECBUFFER_DATA, pubKeyAuth.data() + trailer}};
  SecBufferDesc message{0, 2, buffers};
  // encryptCredentials uses the same counter, so the proof has to be encrypted before the
  // credentials.
  const SECURITY_STATUS status = m_table->EncryptMessage(&m_context, 0, &message, m_sendSequence++);
  if (status != SEC_E_OK) {
    zLog(kTag, this, 2, "EncryptMessage status: 0x%08X", uint32_t(status));
    return status;
  }
  // A signature shorter than the trailer moves the data down behind it.
  if (buffers[0].cbBuffer < trailer) {
    // The two ranges can overlap, hence memmove. With a trailer of 20 and a signature of 16, 32
    // bytes move from offset 20 to 16 and the result shrinks to 48.
    std::memmove(pubKeyAuth.data() + buffers[0].cbBuffer, pubKeyAuth.data() + trailer,
                 plain.size());
    pubKeyAuth.resize(buffers[0].cbBuffer + plain.size());
  }
  return SEC_E_OK;
}

SECURITY_STATUS rdpCredssp::verifyPublicKeyProof(const std::vector<uint8_t>& pubKeyAuth) {
  const size_t trailer = m_sizes.cbSecurityTrailer;
  // Decryption works in place, so it runs on a copy and leaves the caller's message as received.
  std::vector<uint8_t> copy = pubKeyAuth;
  size_t signatureLength = 0;
  if (m_peerVersion > 4) {
    // The hash always takes the last 32 bytes, so whatever stands before it is the signature: 48
    // bytes mean one of 16. The first test keeps the subtraction from wrapping.
    if (copy.size() < kHashLength || copy.size() - kHashLength > trailer) {
      zLog(kTag, this, 2, "unexpected pubKeyAuth buffer size: %zu", copy.size());
      return SEC_E_INVALID_TOKEN;
    }
    signatureLength = copy.size() - kHashLength;
  } else {
    // The older form does not shift the data, so the size must be exactly the key plus the full
    // trailer.
    if (copy.size() != m_publicKey.size() + trailer) {
      zLog(kTag, this, 2, "unexpected pubKeyAuth buffer size:%zu", copy.size());
      return SEC_E_INVALID_TOKEN;
    }
    signatureLength = trailer;
  }
  SecBuffer buffers[2] = {
      {uint32_t(signatureLength), SECBUFFER_TOKEN, copy.data()},
      {uint32_t(copy.size() - signatureLength), SECBUFFER_DATA, copy.data() + signatureLength}};
  SecBufferDesc message{0, 2, buffers};
  const SECURITY_STATUS status =
      m_table->DecryptMessage(&m_context, &message, m_receiveSequence++, nullptr);
  if (status != SEC_E_OK) {
    zLog(kTag, this, 2, "DecryptMessage failure: 0x%08X", uint32_t(status));
    return status;
  }
  uint8_t* opened = copy.data() + signatureLength;
  const size_t openedLength = copy.size() - signatureLength;
  if (m_peerVersion > 4) {
    uint8_t expected[kHashLength];
    // The server hashes the same nonce and key with its own text, so our proof sent back to us
    // would not match.
    if (!bindingHash(kServerClientMagic, sizeof kServerClientMagic, m_clientNonce, m_publicKey,
                     expected))
      return SEC_E_INTERNAL_ERROR;
    if (CRYPTO_memcmp(expected, opened, kHashLength) != 0) {
      zLog(kTag, this, 2, "Could not verify server's hash");
      return SEC_E_MESSAGE_ALTERED;
    }
    return SEC_E_OK;
  }
  // The server echoes the key plus one, read as a little-endian number.
  for (size_t i = 0; i < openedLength; ++i) {
    // Takes one off with borrow from the lowest byte: 00 01 becomes ff 00. A zero byte wraps to ff
    // and the loop goes on, while a non-zero byte ends it.
    if (opened[i]-- != 0) break;
  }
  // The lengths are compared first so that CRYPTO_memcmp does not read past the end of the key.
  if (openedLength != m_publicKey.size() ||
      CRYPTO_memcmp(opened, m_publicKey.data(), openedLength) != 0) {
    zLog(kTag, this, 2, "Could not verify server's public key echo");
    return SEC_E_MESSAGE_ALTERED;
  }
  return SEC_E_OK;
}

SECURITY_STATUS rdpCredssp::encryptCredentials(std::vector<uint8_t>& authInfo) {
  // In restricted admin mode the three strings stay empty, so the message keeps its shape but
  // carries no name or password.
  const bool restricted = m_settings->restrictedAdminModeRequired;
  auto units = [](const char16_t* text, uint32_t length) {
    return text ? std::u16string(text, length) : std::u16string();
  };
  std::u16string domain, user, password;
  if (!restricted) {
    domain = units(m_identity.Domain, m_identity.DomainLength);
    user = units(m_identity.User, m_identity.UserLength);
    // The password's length goes through identityPasswordUnits because PasswordLength can hold the
    // hash marker instead of a count.
    password = units(m_identity.Password, uint32_t(identityPasswordUnits(&m_identity)));
  }
  std::vector<uint8_t> credentials;
  const bool encoded = credssp_write_ts_credentials(domain, user, password, credentials);
  // Wiped before the result is looked at, so the plain copy is gone on the failing path as well.
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size() * sizeof(char16_t));
  if (!encoded) return SEC_E_INSUFFICIENT_MEMORY;
  const size_t trailer = m_sizes.cbSecurityTrailer;
  authInfo.assign(trailer + credentials.size(), 0);
  std::memcpy(authInfo.data() + trailer, credentials.data(), credentials.size());
  wipe(credentials);
  SecBuffer buffers[2] = {
      {uint32_t(trailer), SECBUFFER_TOKEN, authInfo.data()},
      {uint32_t(authInfo.size() - trailer), SECBUFFER_DATA, authInfo.data() + trailer}};
  SecBufferDesc message{0, 2, buffers};
  const SECURITY_STATUS status = m_table->EncryptMessage(&m_context, 0, &message, m_sendSequence++);
  // After a failed encryption the buffer may still hold the credentials in the clear, so it must
  // not reach the caller.
  if (status != SEC_E_OK) wipe(authInfo);
  return status;
}

// Early returns leave the context, the credentials and the identity in place. The destructor
// releases them through releaseSecurity().
ZResult rdpCredssp::authenticate() {
  securityGlobalInit();
  m_table = InitSecurityInterfaceA();
  const ZResult initialized = initialize();
  if (initialized.failed()) return initialized;

  SecPkgInfoA* info = nullptr;
  SECURITY_STATUS status = m_table->QuerySecurityPackageInfoA(kSspiNtlmName, &info);
  if (status != SEC_E_OK || !info) {
    zLog(kTag, this, 2, "QuerySecurityPackageInfo status: 0x%08X", uint32_t(status));
    return kZResultRFBAuthFailed;
  }
  // Copied out first, because the package info is gone after the next call.
  m_maxToken = info->cbMaxToken;
  m_table->FreeContextBuffer(info);
  status = m_table->AcquireCredentialsHandleA(nullptr, kSspiNtlmName, SECPKG_CRED_OUTBOUND,
                                              nullptr, &m_identity, nullptr, nullptr,
                                              &m_credentials, nullptr);
  if (status != SEC_E_OK) {
    zLog(kTag, this, 2, "AcquireCredentialsHandle status: 0x%08X", uint32_t(status));
    return kZResultRFBAuthFailed;
  }

  std::vector<uint8_t> input;
  bool haveContext = false;
  // Each turn sends our token and waits for the server's. With NTLM the first turn sends the
  // negotiate message and receives the challenge, and the second produces the authenticate message
  // and ends the loop.
  for (;;) {
    std::vector<uint8_t> output(m_maxToken, 0);
    // cbBuffer goes in as the room available and comes back as the size of the token, which is
    // what the request takes from the output.
    SecBuffer outBuffer{uint32_t(output.size()), SECBUFFER_TOKEN, output.data()};
    SecBufferDesc outDesc{0, 1, &outBuffer};
    SecBuffer inBuffer{uint32_t(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc inDesc{0, 1, &inBuffer};
    // The first call has neither a context nor a server token, so both are passed as null. Later
    // calls continue the context with the token just received.
    status = m_table->InitializeSecurityContextA(
        &m_credentials, haveContext ? &m_context : nullptr, m_servicePrincipalName.c_str(),
        ISC_REQ_MUTUAL_AUTH | ISC_REQ_CONFIDENTIALITY | ISC_REQ_USE_SESSION_KEY, 0,
        SECURITY_NATIVE_DREP, haveContext ? &inDesc : nullptr, 0, &m_context, &outDesc, nullptr,
        nullptr);
    haveContext = SecIsValidHandle(&m_context);
    // These two results ask for one more step on the token. Once that is done they are mapped to
    // their plain forms, so the code below has just two good results to tell apart.
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
      if (m_table->CompleteAuthToken &&
          m_table->CompleteAuthToken(&m_context, &outDesc) != SEC_E_OK) {
        zLog(kTag, this, 2, "CompleteAuthToken failed");
        return kZResultFail;
      }
      status = status == SEC_I_COMPLETE_NEEDED ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      zLog(kTag, this, 2, "InitializeSecurityContext status: 0x%08X", uint32_t(status));
      return kZResultFail;
    }
    rdpTsRequest request;
    request.version = kVersion;
    request.hasNonce = true;
    request.clientNonce = m_clientNonce;
    if (status == SEC_E_OK) {
      // The sizes must be known before the proof is built, because encryptPublicKeyProof reserves
      // the trailer from m_sizes. They are available now that the context is complete.
      if (m_table->QueryContextAttributesA(&m_context, SECPKG_ATTR_SIZES, &m_sizes) != SEC_E_OK) {
        zLog(kTag, this, 2, "QueryContextAttributes SECPKG_ATTR_SIZES failure");
        return kZResultFail;
      }
      if (encryptPublicKeyProof(request.pubKeyAuth) != SEC_E_OK) return kZResultFail;
    }
    if (outBuffer.cbBuffer > 0) {
      request.negoToken.assign(output.begin(), output.begin() + outBuffer.cbBuffer);
      if (!send(request)) return kZResultFail;
    }
    if (status != SEC_I_CONTINUE_NEEDED) break;
    rdpTsRequest reply;
    if (!receive(reply)) {
      // receive() does not set the flag itself, so it is set here to block any further send.
      m_failed = true;
      return kZResultFail;
    }
    input = std::move(reply.negoToken);
  }

  rdpTsRequest proof;
  if (!receive(proof)) {
    m_failed = true;
    return kZResultFail;
  }
  // This must come before the credentials are encrypted. A server that cannot prove it holds the
  // same TLS key does not get the password.
  if (verifyPublicKeyProof(proof.pubKeyAuth) != SEC_E_OK) {
    zLog(kTag, this, 2, "Could not verify public key echo!");
    m_failed = true;
    return kZResultFail;
  }
  rdpTsRequest credentials;
  credentials.version = kVersion;
  credentials.hasNonce = true;
  credentials.clientNonce = m_clientNonce;
  status = encryptCredentials(credentials.authInfo);
  if (status != SEC_E_OK) {
    zLog(kTag, this, 2, "credssp_encrypt_ts_credentials status: 0x%08X", uint32_t(status));
    m_failed = true;
    return kZResultRFBAuthFailed;
  }
  const bool sent = send(credentials);
  // Wiped whether or not the send worked, hence before the result is checked.
  wipe(credentials.authInfo);
  if (!sent) return kZResultFail;
  // The credentials are no longer needed once the context exists. The handle is marked invalid
  // only if the release worked, so otherwise releaseSecurity() tries again.
  if (m_table->FreeCredentialsHandle(&m_credentials) == SEC_E_OK)
    SecInvalidateHandle(&m_credentials);
  return ZResult(1);
}
