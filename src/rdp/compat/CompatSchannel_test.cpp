/*
 * Tests the package through its function table, as a caller of SSPI would. Client wraps the
 * credential and context handles and turns each call into a step from bytes to bytes; MemoryServer
 * is an OpenSSL server that does the same on the other side. The handshake tests pass tokens
 * between the two without a socket, with certificates from a test authority. The other tests feed
 * single steps or query the fixed answers.
 */
#include "rdp/compat/CompatSchannel.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <vector>

#include "net/SSLTestPKI_test.h"

namespace {

// The global set-up has to come before the table is fetched, so tests go through here and do not
// call InitSecurityInterfaceA themselves.
const SecurityFunctionTableA& table() {
  securityGlobalInit();
  return *InitSecurityInterfaceA();
}

// A TLS server in memory: tokens go in and come out as bytes.
class MemoryServer {
 public:
  MemoryServer(X509* leaf, X509* intermediate) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, leaf);
    // The server sends the leaf and the intermediate but not the root, so trust depends on the
    // anchors a test installs. add1 takes its own reference, and the caller keeps its certificate.
    SSL_CTX_add1_chain_cert(context_, intermediate);
    SSL_CTX_use_PrivateKey(context_, ssltest::serverKey());
    // Made after the certificates and key are set, since a connection takes over the context's
    // certificates when it is created.
    ssl_ = SSL_new(context_);
    BIO* internal = nullptr;
    // A size of 0 picks OpenSSL's default capacity.
    BIO_new_bio_pair(&internal, 0, &network_, 0);
    SSL_set_bio(ssl_, internal, internal);
    SSL_set_accept_state(ssl_);
  }
  ~MemoryServer() {
    SSL_free(ssl_);
    BIO_free(network_);
    SSL_CTX_free(context_);
  }
  // The result of the handshake call is not looked at: waiting for more input is normal, and a
  // real failure shows in the client's status. The answer can be empty.
  std::vector<uint8_t> answer(const std::vector<uint8_t>& token) {
    if (!token.empty()) BIO_write(network_, token.data(), int(token.size()));
    SSL_do_handshake(ssl_);
    std::vector<uint8_t> out(BIO_ctrl_pending(network_));
    if (!out.empty()) BIO_read(network_, out.data(), int(out.size()));
    return out;
  }

 private:
  SSL_CTX* context_;
  SSL* ssl_;
  BIO* network_ = nullptr;
};

struct Client {
  Client() {
    // Both handles must be marked invalid before use: step and the destructor decide by
    // SecIsValidHandle whether a context exists.
    SecInvalidateHandle(&credentials);
    SecInvalidateHandle(&context);
    table().AcquireCredentialsHandleA(nullptr, "Schannel", SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                      nullptr, nullptr, &credentials, nullptr);
  }
  ~Client() {
    // A test may end before any step has made a context, so it is deleted only when valid.
    if (SecIsValidHandle(&context)) table().DeleteSecurityContext(&context);
    table().FreeCredentialsHandle(&credentials);
  }
  // A null in means no input descriptor at all, as on the opening call, while an empty vector is
  // passed as an empty token. room is the size offered for the output.
  SECURITY_STATUS step(const char* target, const std::vector<uint8_t>* in,
                       std::vector<uint8_t>& out, size_t room = 0x6000) {
    // A copy, because SecBuffer wants writable memory. It is taken before out is overwritten, so
    // in and out may be the same vector.
    std::vector<uint8_t> input = in ? *in : std::vector<uint8_t>();
    SecBuffer inBuffer{uint32_t(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc inDesc{0, 1, &inBuffer};
    out.assign(room, 0);
    SecBuffer outBuffer{uint32_t(room), SECBUFFER_TOKEN, out.data()};
    SecBufferDesc outDesc{0, 1, &outBuffer};
    // The same handle serves as the existing and the new context: the first call passes null and
    // has it filled in, later calls pass it back.
    const SECURITY_STATUS status = table().InitializeSecurityContextA(
        &credentials, SecIsValidHandle(&context) ? &context : nullptr, target, 0, 0, 0,
        in ? &inDesc : nullptr, 0, &context, &outDesc, nullptr, nullptr);
    // On success cbBuffer is the length written. When a step fails early it still holds the room
    // offered, so out then contains filler and is no token.
    out.resize(std::min<size_t>(outBuffer.cbBuffer, room));
    return status;
  }
  // Runs the handshake against the server to its end.
  SECURITY_STATUS handshake(const char* target, MemoryServer& server) {
    std::vector<uint8_t> token;
    SECURITY_STATUS status = step(target, nullptr, token);
    // The limit keeps a handshake that makes no progress from hanging the test; it would then
    // return SEC_I_CONTINUE_NEEDED and fail the comparison.
    for (int round = 0; round < 20 && status == SEC_I_CONTINUE_NEEDED; ++round) {
      const std::vector<uint8_t> reply = server.answer(token);
      status = step(target, &reply, token);
    }
    return status;
  }
  CredHandle credentials;
  CtxtHandle context;
};

}  // namespace

TEST(CompatSchannelTest, FirstStepWritesTheClientHello) {
  Client client;
  std::vector<uint8_t> token;
  ASSERT_EQ(client.step("schannel.test", nullptr, token), SEC_I_CONTINUE_NEEDED);
  // A TLS record starts with five bytes: type, version and length. The handshake message type
  // therefore sits at index 5, and the token must be longer than that.
  ASSERT_GT(token.size(), 5u);
  EXPECT_EQ(token[0], 0x16);  // handshake record
  EXPECT_EQ(token[5], 0x01);  // ClientHello
}

TEST(CompatSchannelTest, TooSmallOutputTokenIsRefusedAndKeepsTheBytes) {
  Client client;
  std::vector<uint8_t> token;
  // Sixteen bytes are too few for any ClientHello, so the step fails after OpenSSL has produced
  // its output.
  ASSERT_EQ(client.step("schannel.test", nullptr, token, 16), SEC_E_INSUFFICIENT_MEMORY);
  // The pending ClientHello comes out whole on the next step with room.
  std::vector<uint8_t> none;
  // The empty token adds no input. OpenSSL still waits for the server, and the output left in the
  // pair is read out; the first byte 0x16 shows that it starts at the beginning of the record.
  ASSERT_EQ(client.step("schannel.test", &none, token), SEC_I_CONTINUE_NEEDED);
  EXPECT_EQ(token[0], 0x16);
}

TEST(CompatSchannelTest, HandshakeSucceedsOnlyForATrustedChainAndName) {
  ssltest::Authority authority;
  auto leaf = authority.issue(ssltest::serverSpec("schannel.test", {"schannel.test"}));
  struct Case {
    const char* name;
    bool anchored;
    const char* target;
    SECURITY_STATUS status;
  };
  // Each failing row differs from the first in one point only, the anchor or the name, so the
  // refusal can be traced to it.
  const Case cases[] = {
      {"trusted", true, "schannel.test", SEC_E_OK},
      {"unknown authority", false, "schannel.test", SEC_E_UNTRUSTED_ROOT},
      {"other host name", true, "other.test", SEC_E_UNTRUSTED_ROOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives to the end of the round, because the chain is judged only in the last step of the
    // handshake. Left null, the root is unknown to the system trust.
    std::unique_ptr<ssltest::SystemAnchors> anchors;
    if (c.anchored) anchors = std::make_unique<ssltest::SystemAnchors>(
                        std::vector<X509*>{authority.root.get()});
    MemoryServer server(leaf.get(), authority.intermediate.get());
    Client client;
    EXPECT_EQ(client.handshake(c.target, server), c.status);
  }
}

TEST(CompatSchannelTest, FailedHandshakeStepIsAFailure) {
  Client client;
  std::vector<uint8_t> token;
  ASSERT_EQ(client.step("schannel.test", nullptr, token), SEC_I_CONTINUE_NEEDED);
  // Plain text where a server's TLS records belong.
  const std::string garbage = "HTTP/1.1 400 Bad Request\r\n\r\n";
  // The first byte, "H" or 0x48, is no TLS record type, so OpenSSL reports an error instead of
  // waiting for more input.
  std::vector<uint8_t> reply(garbage.begin(), garbage.end());
  EXPECT_EQ(client.step("schannel.test", &reply, token), SEC_E_INTERNAL_ERROR);
  // The context was made; deleting it frees its OpenSSL objects (the leak
  // check of the sanitizer sees any that stay).
}

TEST(CompatSchannelTest, AttributesAndTheAbsentServerRole) {
  Client client;
  SecPkgCred_SupportedAlgs algorithms{};
  ASSERT_EQ(table().QueryCredentialsAttributesA(&client.credentials, SECPKG_ATTR_SUPPORTED_ALGS,
                                                &algorithms),
            SEC_E_OK);
  // The count is asserted before the list is read, as the range below trusts it to be 15.
  ASSERT_EQ(algorithms.cSupportedAlgs, 15u);
  const std::vector<uint32_t> listed(algorithms.palgSupportedAlgs,
                                     algorithms.palgSupportedAlgs + 15);
  EXPECT_EQ(listed, (std::vector<uint32_t>{0x660E, 0x6610, 0x6801, 0x6601, 0x6603, 0x8003,
                                           0x8004, 0x800C, 0x800D, 0x800E, 0x2400, 0xAA02,
                                           0xAE06, 0x2200, 0x2203}));
  SecPkgCred_CipherStrengths strengths{};
  ASSERT_EQ(table().QueryCredentialsAttributesA(&client.credentials,
                                                SECPKG_ATTR_CIPHER_STRENGTHS, &strengths),
            SEC_E_OK);
  EXPECT_EQ(strengths.dwMinimumCipherStrength, 40u);
  EXPECT_EQ(strengths.dwMaximumCipherStrength, 256u);
  SecPkgCred_SupportedProtocols protocols{};
  ASSERT_EQ(table().QueryCredentialsAttributesA(&client.credentials,
                                                SECPKG_ATTR_SUPPORTED_PROTOCOLS, &protocols),
            SEC_E_OK);
  EXPECT_EQ(protocols.grbitProtocol, 0xC00000F0u);
  // An attribute outside the three supported ones is refused; the buffer is there only because a
  // null one would give another error.
  EXPECT_EQ(table().QueryCredentialsAttributesA(&client.credentials, 1, &protocols),
            SEC_E_UNSUPPORTED_FUNCTION);

  CtxtHandle context;
  // Marked invalid first, so that the check at the end shows the refused call made no context.
  SecInvalidateHandle(&context);
  SecBufferDesc none{0, 0, nullptr};
  EXPECT_EQ(table().AcceptSecurityContext(&client.credentials, nullptr, &none, 0, 0, &context,
                                          &none, nullptr, nullptr),
            SEC_E_UNSUPPORTED_FUNCTION);
  EXPECT_FALSE(SecIsValidHandle(&context));
}

TEST(CompatSchannelTest, SealingIsNotOffered) {
  Client client;
  std::vector<uint8_t> token;
  ASSERT_EQ(client.step("schannel.test", nullptr, token), SEC_I_CONTINUE_NEEDED);
  // Left without contents on purpose: the calls below look at most at the buffer types and never
  // read the data.
  uint8_t header[16], data[16], trailer[16];
  SecBuffer all[3] = {{16, SECBUFFER_STREAM_HEADER, header},
                      {16, SECBUFFER_DATA, data},
                      {16, SECBUFFER_STREAM_TRAILER, trailer}};
  SecBufferDesc complete{0, 3, all};
  EXPECT_EQ(table().EncryptMessage(&client.context, 0, &complete, 0), SEC_E_UNSUPPORTED_FUNCTION);
  // A count of 2 hides the trailer, which turns the answer from "unsupported" into "invalid
  // token".
  SecBufferDesc partial{0, 2, all};
  EXPECT_EQ(table().EncryptMessage(&client.context, 0, &partial, 0), SEC_E_INVALID_TOKEN);
  EXPECT_EQ(table().DecryptMessage(&client.context, &complete, 0, nullptr),
            SEC_E_UNSUPPORTED_FUNCTION);
  SecPkgContext_Sizes sizes{};
  // The sizes are fixed and need only a live context; here the handshake has merely begun.
  ASSERT_EQ(table().QueryContextAttributesA(&client.context, SECPKG_ATTR_SIZES, &sizes), SEC_E_OK);
  EXPECT_EQ(sizes.cbMaxToken, 24576u);
  EXPECT_EQ(sizes.cbSecurityTrailer, 16u);
}
