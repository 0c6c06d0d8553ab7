// NLA against the fake CredSSP acceptor of tests/support, a Python program
// written from the published protocol texts: it checks every step of the
// client and logs what it decoded, one JSON line per step.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/SSLTestServer_test.h"
#include "net/SSLTestStreams_test.h"
#include "net/ZHostEndpoint.h"
#include "rdp/core/MRDPOps.h"
#include "rdp/core/rdpCredssp.h"
#include "rdp/core/rdpCrypto.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTls.h"
#include "support/HexBytes.h"
#include "support/LoopbackPeer.h"

namespace {

using namespace ssltest;

constexpr char kAcceptor[] = WZ_TESTS_DIR "/support/fake_credssp_acceptor.py";

// Stands in for the user at the credential question. Unless a test sets answer, the question is
// refused, and asked counts the questions either way.
class CredentialHost : public ZObject, public MRDPOps {
  Z_DECLARE_CLASS_WITH_INTERFACES(CredentialHost, ZObject, MRDPOps)

 public:
  // runNla hands this host to rdpCredssp alone and not to rdpTls, so this answer has no part in
  // the TLS connect there.
  bool verifyCertificate(const ZHostEndpoint*, ZSSLCertificate*, uint8_t) override {
    return false;
  }
  // The count goes up before the refusal, so a cancelled question is still seen by the test. On
  // refusal the three strings stay untouched; on success they are the same values the acceptor
  // gets on its command line.
  bool authenticate(std::string& user, std::string& password, std::string& domain) override {
    ++asked;
    if (!answer) return false;
    user = "alice";
    password = "correct horse";
    domain = "WENDROW";
    return true;
  }
  bool answer = false;
  int asked = 0;
};
Z_CLASS_NAME_DEF(CredentialHost);

// The acceptor on a free port with a certificate of the test authority.
class Acceptor {
 public:
  // A constructor cannot use gtest's ASSERT macros, so a failed start is only recorded; each test
  // must check started() before it uses port().
  Acceptor(const std::vector<std::string>& extra) {
    X509Ptr leaf = files_.ca.issue(serverSpec("nla.test", {"nla.test"}));
    // The server presents its certificate and the intermediate.
    const std::string cert = files_.dir.write("cert.pem", files_.ca.chainPEM(leaf.get()));
    log_ = files_.dir.path() + "/acceptor.log";
    std::vector<std::string> args = {"/usr/bin/python3", kAcceptor, "--cert", cert, "--key",
                                     files_.key, "--log", log_, "--user", "alice", "--domain",
                                     "WENDROW", "--password", "correct horse"};
    // The extra options come last, after the fixed ones, and carry the protocol version and the
    // fault of a test.
    args.insert(args.end(), extra.begin(), extra.end());
    // The port is known only once the child prints it, so start and wait come before the parse.
    // Output "READY 40123" gives find = 0, and the text from offset 6 parses to 40123. If either
    // step fails, port_ stays 0.
    started_ = process_.start(args) && process_.waitForOutput("READY ");
    if (started_) {
      const std::string out = process_.output();
      port_ = uint16_t(std::stoi(out.substr(out.find("READY ") + 6)));
    }
  }
  bool started() const { return started_; }
  std::string output() { return process_.output(); }
  uint16_t port() const { return port_; }
  X509* root() { return files_.ca.root.get(); }
  bool finish() { return process_.waitForEnd(30); }
  // Reads the file afresh on each call, so the text is complete only after finish() has seen the
  // acceptor end. A file that cannot be opened gives "".
  std::string log() {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The line of one event, or "".
  std::string event(const std::string& name) {
    // The match is on plain text, including the one space after the colon, so the log must keep
    // that JSON spacing. The closing quote makes the name match whole, and the first matching line
    // wins when an event is logged more than once.
    std::istringstream lines(log());
    std::string line;
    while (std::getline(lines, line))
      if (line.find("\"event\": \"" + name + "\"") != std::string::npos) return line;
    return "";
  }

 private:
  // Declared before process_, so it is destroyed after it: the child's object goes first, then the
  // files whose paths the child was given.
  ServerFiles files_;
  ChildProcess process_;
  std::string log_;
  bool started_ = false;
  uint16_t port_ = 0;
};

struct Result {
  int32_t result = 0;
  uint32_t errorCode = 0;
  uint32_t peerVersion = 0;
  int asked = 0;
};

// One NLA run against the acceptor; the client's connection is closed
// before the acceptor's log is read.
Result runNla(Acceptor& acceptor, void (*prepare)(rdpSessionSettings&), bool hostAnswers = false) {
  // Must stay in scope through tls->connect(), since the acceptor's certificate is issued by the
  // test root and not by a public authority.
  SystemAnchors anchors({acceptor.root()});
  Result r;
  StreamPair pair(wztest::connectToLoopback(acceptor.port()), false);
  pair.input->setTimeout(20);
  rdpSessionSettings settings;
  rdpSessionSettings::setDefaults(settings, nullptr);
  // The same name the certificate is issued for and the endpoint carries below; all three have to
  // change together.
  settings.hostname = "nla.test";
  settings.username = "alice";
  settings.domain = "WENDROW";
  settings.password = "correct horse";
  // Runs after the defaults and the matching credentials are set, so a test overrides only what it
  // names. Null leaves the credentials that the acceptor expects.
  if (prepare) prepare(settings);
  ZSmartPtr<ZString> host;
  ZString::stringWithUTF8String(host, "nla.test");
  ZSmartPtr<ZHostEndpoint> endpoint;
  ZHostEndpoint::create(endpoint, host, acceptor.port());
  // tls and nla both hold a pointer to settings, which is declared earlier and so outlives them.
  ZSmartPtr<rdpTls> tls = new rdpTls(&settings, 0, 0);
  tls->setStreams(pair.input, pair.output, endpoint);
  if (tls->connect().failed()) {
    // A value of its own, so that a failed TLS connect cannot pass for the -1 the failure tests
    // expect from authenticate().
    r.result = -9999;
    return r;
  }
  ZSmartPtr<CredentialHost> ops = new CredentialHost;
  ops->answer = hostAnswers;
  {
    // The inner block destroys nla while the TLS layer, the settings and the host it borrows still
    // exist, and before the streams are cancelled. Its results are therefore copied out here.
    ZSmartPtr<rdpCredssp> nla = new rdpCredssp(tls, &settings, ops);
    r.result = nla->authenticate();
    r.errorCode = nla->errorCode();
    r.peerVersion = nla->peerVersion();
  }
  r.asked = ops->asked;
  ignoreResult(pair.input->cancel(), "only the cancellation matters here");
  ignoreResult(pair.output->cancel(), "only the cancellation matters here");
  ::shutdown(pair.source->fd(), SHUT_RDWR);
  return r;
}

bool has(const std::string& line, const std::string& text) {
  return line.find(text) != std::string::npos;
}

}  // namespace

TEST(rdpCredsspPeerTest, CompletesWithEveryPeerVersion) {
  // Version 2 takes the public key echo; 5 and 6 take the binding hashes with the nonce.
  for (int version : {2, 5, 6}) {
    SCOPED_TRACE(version);
    Acceptor acceptor({"--version", std::to_string(version)});
    ASSERT_TRUE(acceptor.started()) << acceptor.output();
    const Result r = runNla(acceptor, nullptr);
    // Waits for the acceptor to end before any event is read; otherwise the last lines of the log
    // could be absent.
    ASSERT_TRUE(acceptor.finish());
    EXPECT_EQ(r.result, 1) << acceptor.log();
    EXPECT_EQ(r.peerVersion, uint32_t(version));
    EXPECT_TRUE(has(acceptor.event("mic"), "\"matched\": true")) << acceptor.log();
    EXPECT_TRUE(has(acceptor.event("client-proof"), "\"matched\": true")) << acceptor.log();
    const std::string credentials = acceptor.event("credentials");
    EXPECT_TRUE(has(credentials, "\"user_matched\": true")) << acceptor.log();
    EXPECT_TRUE(has(credentials, "\"domain_matched\": true"));
    EXPECT_TRUE(has(credentials, "\"password_matched\": true"));
    EXPECT_TRUE(has(credentials, "\"cred_type\": 1"));
    // The client speaks version 6 with its nonce in every message.
    EXPECT_TRUE(has(acceptor.event("client-version"), "\"version\": 6"));
    EXPECT_TRUE(has(acceptor.event("client-version"), "\"nonce_length\": 32"));
    EXPECT_TRUE(has(acceptor.event("done"), "\"result\": \"ok\""));
  }
}

TEST(rdpCredsspPeerTest, FailuresEndTheExchangeAndNothingFollows) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    void (*prepare)(rdpSessionSettings&);
    uint32_t errorCode;
    // How far the acceptor got: its failure reason or its result.
    const char* reached;
  };
  // The fault bad-echo appears twice because version 2 and version 6 prove the key in different
  // ways. The version 5 row also shows that an error code is read from such a peer, although
  // credssp_write_ts_request leaves that field out for version 5. Rows with errorCode 0 are those
  // where the client fails without an NT status from the server.
  const Case cases[] = {
      {"wrong password", {"--version", "6"},
       [](rdpSessionSettings& s) { s.password = "battery staple"; }, 0xC000006D,
       "\"reason\": \"password\""},
      {"wrong password, other status", {"--version", "5", "--error-code", "0xC0000072"},
       [](rdpSessionSettings& s) { s.password = "battery staple"; }, 0xC0000072,
       "\"reason\": \"password\""},
      {"changed version", {"--version", "6", "--fault", "change-version"}, nullptr, 0,
       "\"reason\": \"change-version\""},
      {"bad echo", {"--version", "2", "--fault", "bad-echo"}, nullptr, 0,
       "\"reason\": \"bad-echo\""},
      {"bad binding hash", {"--version", "6", "--fault", "bad-echo"}, nullptr, 0,
       "\"reason\": \"bad-echo\""},
      {"wrong nonce", {"--version", "6", "--fault", "wrong-nonce"}, nullptr, 0,
       "\"reason\": \"wrong-nonce\""},
      {"truncated TSRequest", {"--version", "6", "--fault", "truncated"}, nullptr, 0,
       "\"reason\": \"truncated\""},
      {"no proof answer", {"--version", "6", "--fault", "no-proof-reply"}, nullptr, 0,
       "\"result\": \"no-proof-reply\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acceptor acceptor(c.options);
    ASSERT_TRUE(acceptor.started()) << acceptor.output();
    const Result r = runNla(acceptor, c.prepare);
    ASSERT_TRUE(acceptor.finish());
    EXPECT_EQ(r.result, -1) << acceptor.log();
    EXPECT_EQ(r.errorCode, c.errorCode);
    EXPECT_EQ(acceptor.event("credentials"), "") << acceptor.log();
    // Proves that the run got as far as the intended fault; without it, an earlier unrelated
    // failure would also give -1 and pass.
    EXPECT_TRUE(has(acceptor.log(), c.reached)) << acceptor.log();
    // This event need not be in the log, so its absence is accepted. When it is there, it must
    // show that the client sent no byte after the failure.
    const std::string after = acceptor.event("after-failure");
    if (!after.empty()) EXPECT_TRUE(has(after, "\"bytes\": 0")) << acceptor.log();
  }
}

TEST(rdpCredsspPeerTest, CancelledQuestionSendsNothing) {
  Acceptor acceptor({"--version", "6"});
  ASSERT_TRUE(acceptor.started()) << acceptor.output();
  // An empty password is enough to raise the question, and the host refuses by default. The lambda
  // must capture nothing, because prepare is a plain function pointer.
  const Result r = runNla(acceptor, [](rdpSessionSettings& s) { s.password.clear(); });
  ASSERT_TRUE(acceptor.finish());
  EXPECT_EQ(r.result, kZResultCancelled);
  EXPECT_EQ(r.asked, 1);
  EXPECT_TRUE(has(acceptor.event("done"), "\"received\": 0")) << acceptor.log();
}

TEST(rdpCredsspPeerTest, AnsweredQuestionSuppliesTheCredentials) {
  Acceptor acceptor({"--version", "6"});
  ASSERT_TRUE(acceptor.started()) << acceptor.output();
  const Result r = runNla(
      acceptor,
      [](rdpSessionSettings& s) {
        // The domain stays set, and the host answers with the same one.
        s.username.clear();
        s.password.clear();
      },
      true);
  ASSERT_TRUE(acceptor.finish());
  EXPECT_EQ(r.asked, 1);
  EXPECT_EQ(r.result, 1) << acceptor.log();
  EXPECT_TRUE(has(acceptor.event("credentials"), "\"password_matched\": true"));
}

TEST(rdpCredsspPeerTest, RestrictedAdminSendsTheHashAndEmptyCredentials) {
  Acceptor acceptor({"--version", "6"});
  ASSERT_TRUE(acceptor.started()) << acceptor.output();
  const Result r = runNla(acceptor, [](rdpSessionSettings& s) {
    s.restrictedAdminModeRequired = true;
    const std::u16string password = u"correct horse";
    uint8_t hash[16];
    // The hash runs over the UTF-16 bytes, hence the doubled size: 13 characters make 26 bytes.
    // The 16-byte result becomes 32 hex digits in passwordHash.
    crypto_md4(password.data(), password.size() * 2, hash);
    s.passwordHash = wztest::hexText(hash, 16);
    // With the password gone, only the hash can satisfy the acceptor, which still checks against
    // "correct horse".
    s.password.clear();
  });
  ASSERT_TRUE(acceptor.finish());
  EXPECT_EQ(r.result, 1) << acceptor.log();
  const std::string credentials = acceptor.event("credentials");
  EXPECT_TRUE(has(credentials, "\"user\": \"\"")) << acceptor.log();
  EXPECT_TRUE(has(credentials, "\"domain\": \"\""));
  EXPECT_TRUE(has(credentials, "\"password_empty\": true"));
}

// openssl's DER reader, which shares nothing with ours, reads the TSRequest
// we write: every field in its place, the error code as the signed 32-bit
// NT status.
TEST(rdpCredsspPeerTest, OpenSSLReadsOurTsRequests) {
  REQUIRE_OPENSSL(openssl);
  rdpTsRequest request;
  request.version = 6;
  request.negoToken = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0};
  // 300 bytes exceed what a one-byte DER length can hold, so this field uses the long form (82 01
  // 2C), while the 48 and 32 byte fields use the short one.
  request.authInfo = std::vector<uint8_t>(300, 0xA1);
  request.pubKeyAuth = std::vector<uint8_t>(48, 0xB2);
  request.errorCode = 0xC000006D;
  request.hasNonce = true;
  request.clientNonce = std::vector<uint8_t>(32, 0x5C);
  std::vector<uint8_t> bytes;
  // Peer version 6 matters here: for version 5 the error code would be left out and the expected
  // shape would lack [ 4 ].
  ASSERT_TRUE(credssp_write_ts_request(request, 6, bytes));
  TempDir dir;
  const std::string der =
      dir.write("request.der", std::string(bytes.begin(), bytes.end()));
  const std::string parsed = dir.path() + "/parsed.txt";
  wztest::ProgramFiles io;
  // Errors share the file with the output; the loop below skips lines that lack a depth or a kind.
  io.output = io.errors = parsed;
  ASSERT_EQ(runProgram({openssl, "asn1parse", "-inform", "DER", "-in", der, "-i"}, io), 0);
  std::ifstream in(parsed);
  std::vector<std::string> shape;
  std::string line;
  while (std::getline(in, line)) {
    // "    0:d=0  hl=4 l= 423 cons: SEQUENCE" -> "d=0 cons: SEQUENCE"
    const size_t depth = line.find("d=");
    const size_t kind = line.find("cons:") != std::string::npos ? line.find("cons:")
                                                                 : line.find("prim:");
    if (depth == std::string::npos || kind == std::string::npos) continue;
    std::string rest = line.substr(kind);
    while (rest.find("  ") != std::string::npos) rest.erase(rest.find("  "), 1);
    // An octet string's contents are not part of the shape.
    const size_t octets = rest.find("OCTET STRING");
    // "OCTET STRING" is 12 characters long, so the cut falls right after it and drops any dump of
    // the contents. INTEGER lines keep their value.
    if (octets != std::string::npos) rest.resize(octets + 12);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    // Three characters hold "d=" and one digit, enough for the deepest level here, 5; a depth of
    // 10 or more would be cut short.
    const std::string entry = line.substr(depth, 3) + " " + rest;
    shape.push_back(entry);
  }
  const std::vector<std::string> expected = {
      "d=0 cons: SEQUENCE",
      "d=1 cons: cont [ 0 ]",
      "d=2 prim: INTEGER :06",
      "d=1 cons: cont [ 1 ]",
      "d=2 cons: SEQUENCE",
      "d=3 cons: SEQUENCE",
      "d=4 cons: cont [ 0 ]",
      "d=5 prim: OCTET STRING",
      "d=1 cons: cont [ 2 ]",
      "d=2 prim: OCTET STRING",
      "d=1 cons: cont [ 3 ]",
      "d=2 prim: OCTET STRING",
      "d=1 cons: cont [ 4 ]",
      "d=2 prim: INTEGER :-3FFFFF93",
      "d=1 cons: cont [ 5 ]",
      "d=2 prim: OCTET STRING",
  };
  // Comparing the whole list also catches extra, absent or reordered fields. The error code prints
  // as -3FFFFF93 because 0x100000000 - 0xC000006D = 0x3FFFFF93; written as an unsigned number it
  // would print as C000006D.
  EXPECT_EQ(shape, expected);
}
