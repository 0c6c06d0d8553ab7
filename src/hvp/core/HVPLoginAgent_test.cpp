// The login's own bytes, driven step by step with the framing, the message
// records, the login and the encryption switch against the fake agent,
// which was written apart: the answer's layout, the key both sides derive
// and the credentials the agent reads from the block. The whole dialogue
// through the control client, refusals and hostile agents are the client's
// tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"
#include "hvp/core/HVPClientAuthDH2.h"
#include "hvp/core/HVPControlFraming.h"
#include "hvp/core/HVPControlMessages.h"
#include "hvp/core/HVPStreamEncryption.h"
#include "hvp/core/HVPTransportDest.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "support/hvp/FakeHVPAgent.h"

namespace {

using wztest::hvp::AgentOptions;
using wztest::hvp::FakeHVPAgent;
using wztest::hvp::describe;
using Bytes = std::vector<uint8_t>;

// What the driver answers for a message the step does not expect.
constexpr ZResult kUnexpected{-10103};

struct Login {
  uint8_t authType = wztest::hvp::kAuthUserPassword;
  std::string user = "alice";
  std::string password = "correct horse";
  bool noUser = false;
};

struct Outcome {
  ZResult result = kZResultOK;
  int32_t refusal = 0;
  std::vector<int64_t> opened;
  ZSmartPtr<ZData> key;
  Bytes answer;  // the AuthResponse's answer as sent
  std::string step;
};

ZSmartPtr<ZData> dataOf(const std::string& text) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithBytes(data, text.data(), text.size());
  return ZSmartPtr<ZData>(data.get());
}

ZSmartPtr<ZString> text(const char* value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, value);
  return out;
}

class Driver {
 public:
  ZResult connect(uint16_t port) {
    ZSmartPtr<ZSocketEndpoint> endpoint;
    ZSocketEndpoint::createFromCString(endpoint, "127.0.0.1", port);
    ZSocket::createStream(m_socket, kZSocketFamilyIPv4);
    ZResult result = m_socket->connectWithTimeout(endpoint, 5);
    if (result.failed()) return result;
    ZSmartPtr<ZSocketInputStream> in;
    ZSocketInputStream::create(in, m_socket);
    ZSmartPtr<ZSocketOutputStream> out;
    ZSocketOutputStream::create(out, m_socket);
    m_in = in.get();
    m_out = out.get();
    m_in->setTimeout(5);
    // Every message goes out through the output side, as in a session.
    HVPTransportDest::create(m_dest);
    m_dest->setOutputStream(m_out, false);
    return kZResultOK;
  }

  template <class Message>
  ZResult send(uint32_t type, const Message& message) {
    ZSmartPtr<ZWriteByteBuffer> body(new ZWriteByteBuffer);
    ZResult result = message.encode(*body);
    if (result.failed()) return result;
    return sendBody(type, body->bytes(), body->length());
  }

  ZResult sendBody(uint32_t type, const uint8_t* body, uint64_t length) {
    return m_dest->sendControl(type, body, length);
  }

  // The next control message; keep-alives are answered on the way.
  ZResult receive(uint32_t* type, ZSmartPtr<ZMutableData>& body) {
    for (;;) {
      ZResult result = m_transport ? receiveFramed(type, body)
                                   : HVPControlFraming::read(m_in, m_framing, type, body);
      if (result.failed() || *type != HVPC_KeepAlive) return result;
      result = sendBody(HVPC_KeepAliveReply, nullptr, 0);
      if (result.failed()) return result;
    }
  }

  template <class Message>
  ZResult expect(uint32_t type, Message& message) {
    uint32_t got = 0;
    ZSmartPtr<ZMutableData> body;
    ZResult result = receive(&got, body);
    if (result.failed()) return result;
    if (got != type) return kUnexpected;
    ZByteReader reader(body->bytes(), body->length());
    return message.decode(reader);
  }

  Outcome run(uint16_t port, const Login& login, int channels = 3) {
    Outcome outcome;
    auto fail = [&](const char* step, ZResult result) {
      outcome.step = step;
      outcome.result = result;
      return outcome;
    };
    ZResult result = connect(port);
    if (result.failed()) return fail("connect", result);

    ZSmartPtr<ZWriteByteBuffer> hello(new ZWriteByteBuffer);
    EXPECT_EQ(HVPControlFraming::encodeHello(*hello, HVPControlFraming::kClientVersion),
              kZResultOK);
    result = sendBody(HVPC_ClientHello, hello->bytes(), hello->length());
    if (result.failed()) return fail("hello", result);
    uint32_t type = 0;
    ZSmartPtr<ZMutableData> body;
    result = HVPControlFraming::read(m_in, HVPFraming::kLegacy, &type, body);
    if (result.failed()) return fail("server hello", result);
    if (type != HVPC_ServerHello) return fail("server hello", kUnexpected);
    ZByteReader helloReader(body->bytes(), body->length());
    HVPVersion version;
    result = HVPControlFraming::decodeHello(helloReader, &version);
    if (result.failed()) return fail("server hello", result);
    if (version.usesFraming13()) {
      m_framing = HVPFraming::kFraming13;
      m_dest->setFraming13();
    }

    HVPCAuthTypes role;
    role.types = {101};
    if ((result = send(HVPC_AuthTypesRequest, role)).failed()) return fail("types", result);
    HVPCAuthTypes offered;
    if ((result = expect(HVPC_AuthTypes, offered)).failed()) return fail("types", result);
    HVPCByte choice;
    choice.value = login.authType;
    if ((result = send(HVPC_AuthRequest, choice)).failed()) return fail("request", result);
    HVPCAuthChallenge challenge;
    if ((result = expect(HVPC_AuthChallenge, challenge)).failed())
      return fail("challenge", result);
    ZSmartPtr<HVPClientAuthDH2> dh;
    HVPClientAuthDH2::create(dh);
    ZSmartPtr<ZMutableData> answer;
    result = dh->respond(challenge, login.noUser ? nullptr : dataOf(login.user).get(),
                         dataOf(login.password), answer);
    if (result.failed()) return fail("respond", result);
    HVPCAuthResponse response;
    response.answer.assign(answer->bytes(), answer->bytes() + answer->length());
    outcome.answer = response.answer;
    if ((result = send(HVPC_AuthResponse, response)).failed()) return fail("response", result);
    HVPCAuthResult authResult;
    if ((result = expect(HVPC_AuthResult, authResult)).failed()) return fail("result", result);
    if (authResult.result != 0) {
      outcome.refusal = authResult.result;
      return fail("refused", kZResultFail);
    }

    HVPCByte encryption;
    encryption.value = 1;
    if ((result = send(HVPC_EncryptionRequest, encryption)).failed())
      return fail("encryption", result);
    HVPCResultReply reply;
    if ((result = expect(HVPC_EncryptionReply, reply)).failed()) return fail("encryption", result);
    if (reply.result != 0) return fail("encryption refused", ZResult(reply.result));
    ZSmartPtr<ZData> derived;
    dh->key(derived);
    if ((result = HVPStreamEncryption::chooseKey(nullptr, derived, outcome.key)).failed())
      return fail("key", result);
    ZSmartPtr<ZInputStream> in;
    ZSmartPtr<ZOutputStream> out;
    result = HVPStreamEncryption::wrapStreams(outcome.key, m_in, m_out, in, out);
    if (result.failed()) return fail("wrap", result);
    m_in = in;
    m_out = out;
    m_in->setTimeout(5);
    m_dest->setOutputStream(m_out, false);

    HVPCClientInfo info;
    info.systemName = text("Linux");
    info.systemVersion = text("6.1.0");
    info.capabilities = {0};
    info.acceptedTypes = {HVPC_KeepAlive};
    if ((result = send(HVPC_ClientInfo, info)).failed()) return fail("client info", result);
    HVPCServerInfo server;
    if ((result = expect(HVPC_ServerInfo, server)).failed()) return fail("server info", result);
    if (server.accepts(HVPC_SessionListRequest) && server.accepts(HVPC_SessionSelect)) {
      if ((result = sendBody(HVPC_SessionListRequest, nullptr, 0)).failed())
        return fail("session list", result);
      HVPCSessionList list;
      if ((result = expect(HVPC_SessionList, list)).failed()) return fail("session list", result);
      ZSmartPtr<ZArray> sessions;
      list.sessions(sessions);
      if (sessions && sessions->count() > 0) {
        auto* first = zCast<ZDictionary>(sessions->objectAtIndexUnretained(0));
        HVPCSessionSelect select;
        if (first) first->stringForKey(select.sessionId, text("sessionID"));
        if ((result = send(HVPC_SessionSelect, select)).failed()) return fail("select", result);
        HVPCValue selected;
        if ((result = expect(HVPC_SessionSelectResult, selected)).failed())
          return fail("select", result);
        if (selected.value != 0) return fail("select refused", ZResult(int32_t(selected.value)));
      }
    }

    // StartTransport goes out unframed, then frames through the output
    // side's writer and the encrypting stream.
    if ((result = m_dest->sendControl(HVPC_StartTransport, nullptr, 0)).failed())
      return fail("start transport", result);
    if ((result = m_dest->startFrames()).failed()) return fail("start transport", result);
    m_transport = true;
    const char* names[] = {"video", "input", "clipboard"};
    for (int channel = 1; channel <= channels; ++channel) {
      HVPCChannelOpen open;
      open.channel = channel;
      open.name = text(names[(channel - 1) % 3]);
      if ((result = m_dest->sendControl(HVPC_ChannelOpen, open)).failed())
        return fail("open", result);
      HVPCOpenConfirm confirm;
      if ((result = expect(HVPC_OpenConfirm, confirm)).failed()) return fail("confirm", result);
      if (confirm.result == 0) outcome.opened.push_back(confirm.channel);
    }
    return outcome;
  }

  void close() {
    if (m_dest) ignoreResult(m_dest->cancel(), "only the cancellation matters here");
    if (m_socket) m_socket->cancel();
  }

 private:
  ZResult readVarint(int64_t* value) {
    uint8_t bytes[10];
    for (uint64_t n = 1; n <= 10; ++n) {
      uint64_t got = 0;
      ZResult result = m_in->readFully(bytes + n - 1, 1, &got);
      if (result.failed()) return result;
      ZByteReader reader(bytes, n);
      result = reader.readVarInt(value);
      if (result != kZResultInsufficientData) return result;
    }
    return kZResultOverflow;
  }

  ZResult receiveFramed(uint32_t* type, ZSmartPtr<ZMutableData>& body) {
    uint8_t kind = 0;
    uint64_t got = 0;
    ZResult result = m_in->readFully(&kind, 1, &got);
    int64_t channel = 0, length = 0;
    if (result.succeeded()) result = readVarint(&channel);
    if (result.succeeded()) result = readVarint(&length);
    if (result.failed()) return result;
    if (kind != 0 || channel != 0 || length < 0 || length > (1 << 20)) return kUnexpected;
    Bytes payload(static_cast<size_t>(length));
    result = m_in->readFully(payload.data(), payload.size(), &got);
    if (result.failed()) return result;
    HVPControlFraming::Parsed parsed;
    result = HVPControlFraming::parse(payload.data(), payload.size(), m_framing, &parsed);
    if (result.failed()) return result;
    *type = parsed.type;
    ZMutableData::dataWithBytes(body, payload.data() + parsed.bodyOffset, parsed.bodyLength);
    return kZResultOK;
  }

  ZSmartPtr<ZSocket> m_socket;
  ZSmartPtr<ZInputStream> m_in;
  ZSmartPtr<ZOutputStream> m_out;
  HVPFraming m_framing = HVPFraming::kLegacy;
  bool m_transport = false;
  ZSmartPtr<HVPTransportDest> m_dest;
};

TEST(HVPLoginAgentTest, TheAnswerCarriesTheCredentialsUnderTheKeyBothSidesDerive) {
  struct Case {
    int minor;
    uint8_t authType;
    size_t groupLength;
  } cases[] = {
      {2, wztest::hvp::kAuthUserPassword, 64},  {4, wztest::hvp::kAuthUserPassword, 128},
      {2, wztest::hvp::kAuthAccessCode, 96},    {4, wztest::hvp::kAuthAccessCode, 64},
      {2, wztest::hvp::kAuthSessionToken, 128}, {4, wztest::hvp::kAuthSessionToken, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("1." + std::to_string(c.minor) + " type " + std::to_string(c.authType) +
                 " L " + std::to_string(c.groupLength));
    AgentOptions options;
    options.minor = c.minor;
    options.groupLength = c.groupLength;
    FakeHVPAgent agent(options);
    ASSERT_TRUE(agent.start());
    Login login;
    login.authType = c.authType;
    std::string expectedUser = login.user;
    if (c.authType == wztest::hvp::kAuthAccessCode) {
      login.noUser = true;
      login.password = options.accessCode;
      expectedUser.clear();
    } else if (c.authType == wztest::hvp::kAuthSessionToken) {
      login.noUser = true;
      login.password.assign(options.token.begin(), options.token.end());
      expectedUser.clear();
    }
    Driver driver;
    // No channels: they are the client's tests.
    Outcome outcome = driver.run(agent.port(), login, 0);
    ASSERT_EQ(outcome.result, kZResultOK) << outcome.step << "\n" << describe(agent);
    // Whole 128-byte blocks of credentials, then A in L bytes.
    ASSERT_GT(outcome.answer.size(), c.groupLength);
    EXPECT_EQ((outcome.answer.size() - c.groupLength) % HVPClientAuthDH2::kBlockUnit, 0u);
    EXPECT_TRUE(agent.logged("< 17 auth response " + std::to_string(outcome.answer.size()) +
                             " bytes"))
        << describe(agent);
    ASSERT_TRUE(outcome.key);
    EXPECT_EQ(Bytes(outcome.key->bytes(), outcome.key->bytes() + outcome.key->length()),
              agent.lastKey());
    EXPECT_TRUE(agent.logged("= credentials user \"" + expectedUser + "\" accepted"))
        << describe(agent);
    EXPECT_FALSE(agent.logged("! ")) << describe(agent);
    driver.close();
    agent.stop();
  }
}

}  // namespace
