/*
 * Checks the Digest and Basic answers against published values, the refusals with their log lines,
 * and the equality of protection spaces. Small helpers build spaces and credentials from C strings
 * and pick single parameters out of a finished header. A Digest response can be compared with a
 * fixed value only when the cnonce is given or takes no part in the hash, and the tests are
 * arranged around that. The nonce count is state of the challenge, so tests that expect a certain
 * count start from a new object.
 */
#include "http/ZHTTPAuthChallenge.h"

#include <gtest/gtest.h>

#include "foundation/ZLog.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPProtectionSpace.h"

using httptest::str;
using httptest::text;

namespace {

// Host "h" and realm "/dir" are fixed, so two spaces made here can differ only in scheme, port or
// method.
ZSmartPtr<ZHTTPProtectionSpace> space(const char* scheme, int32_t port = 80,
                                      const char* method = "httpdigest") {
  return new ZHTTPProtectionSpace(str("h"), port, str(scheme), str("/dir"), str(method));
}

// A null argument stays null and does not become an empty string: the challenges refuse a null
// user or password but accept an empty password.
ZSmartPtr<ZHTTPCredential> credential(const char* user, const char* password) {
  ZSmartPtr<ZHTTPCredential> out;
  ZHTTPCredential::create(out, user ? str(user).get() : nullptr,
                          password ? str(password).get() : nullptr);
  return out;
}

std::string param(const std::string& header, const std::string& name) {
  const size_t at = header.find(name + "=");
  if (at == std::string::npos) return "<none>";
  size_t start = at + name.size() + 1;
  const bool quoted = header[start] == '"';
  if (quoted) ++start;
  // A quoted value ends at the next quote, which is enough because the class refuses values that
  // contain one. An unquoted value ends at a comma, or at the end of the header when it comes
  // last.
  const size_t end = header.find(quoted ? "\"" : ",", start);
  return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// With the cnonce given, the response is fixed and can be compared digit for digit. One case names
// no algorithm and the other names MD5, so both ways to plain MD5 are covered.
TEST(ZHTTPDigestAuthChallengeTest, ReproducesTheRFCExamples) {
  struct Case {
    const char* rfc;
    const char* realm;
    const char* nonce;
    const char* algorithm;
    const char* opaque;
    // The two examples differ in one letter, "Of" and "of". The hash covers the exact bytes, so
    // the spellings must not be made alike.
    const char* password;
    const char* cnonce;
    const char* response;
  } cases[] = {
      {"RFC 2617 3.5", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", nullptr,
       "5ccc069c403ebaf9f0171e9517f40e41", "Circle Of Life", "0a4f113b",
       "6629fae49393a05397450978507c4ef1"},
      {"RFC 7616 3.9.1", "http-auth@example.org", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
       "MD5", "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS", "Circle of Life",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
  };
  for (const Case& c : cases) {
    // A new challenge for each case keeps nc at 00000001; a shared one would send 00000002 for the
    // second.
    ZSmartPtr<ZHTTPDigestAuthChallenge> challenge =
        new ZHTTPDigestAuthChallenge(space("http"), str(c.realm), str("auth"), str(c.nonce),
                                     c.algorithm ? str(c.algorithm).get() : nullptr);
    challenge->setOpaque(str(c.opaque));
    ZSmartPtr<ZString> value;
    ASSERT_EQ(
        challenge->authorizationWithCnonce(str("GET"), str("/dir/index.html"),
                                           credential("Mufasa", c.password), str(c.cnonce), value),
        kZResultOK)
        << c.rfc;
    const std::string v = text(value);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(v.rfind("Digest username=\"Mufasa\", realm=\"", 0), 0u) << v;
    EXPECT_EQ(param(v, "response"), c.response) << c.rfc;
    EXPECT_EQ(param(v, "nc"), "00000001") << c.rfc;
    EXPECT_EQ(param(v, "qop"), "auth") << c.rfc;
    EXPECT_EQ(param(v, "uri"), "/dir/index.html") << c.rfc;
    EXPECT_EQ(param(v, "opaque"), c.opaque) << c.rfc;
    // The algorithm the server named is named back.
    EXPECT_EQ(param(v, "algorithm"), c.algorithm ? c.algorithm : "<none>") << c.rfc;
  }
}

// One challenge answers ten times, as a connection would that reuses a nonce.
TEST(ZHTTPDigestAuthChallengeTest, CountsNoncesAndDrawsFreshCnonces) {
  ZHTTPDigestAuthChallenge challenge(space("http"), str("r"), str("auth"), str("n"), nullptr);
  std::string first;
  for (int i = 1; i <= 10; ++i) {
    ZSmartPtr<ZString> value;
    ASSERT_EQ(challenge.authorization(str("GET"), str("/"), credential("u", "p"), value),
              kZResultOK);
    if (i == 1) first = text(value);
    if (i == 2) {
      EXPECT_NE(param(first, "cnonce"), param(text(value), "cnonce"));
    }
    // The tenth answer is the first to tell hex from decimal: it must read 0000000a, not 00000010.
    if (i == 10) {
      EXPECT_EQ(param(text(value), "nc"), "0000000a");
    }
  }
  // The count starts at 1 and names the next answer, so ten successes leave 11.
  EXPECT_EQ(challenge.nonceCount(), 11);
}

// Without qop the cnonce is left out of the hash, so the response is fixed even though
// authorization() draws a random one.
TEST(ZHTTPDigestAuthChallengeTest, AnswersWithoutQopInTheOlderForm) {
  ZHTTPDigestAuthChallenge challenge(space("http"), str("testrealm@host.com"), nullptr,
                                     str("dcd98b7102dd2f0e8b11d0f600bfb0c093"), nullptr);
  ZSmartPtr<ZString> value;
  ASSERT_EQ(challenge.authorization(str("GET"), str("/dir/index.html"),
                                    credential("Mufasa", "Circle Of Life"), value),
            kZResultOK);
  // MD5(HA1 ":" nonce ":" HA2) of the RFC 2617 inputs.
  EXPECT_EQ(param(text(value), "response"), "670fd8c2df070c60b045671b8b24ff02");
  EXPECT_EQ(param(text(value), "cnonce"), "<none>");
  EXPECT_EQ(param(text(value), "nc"), "<none>");
}

// Each row spoils one input. Unsupported or unquotable values must leave a log line, while missing
// ones are refused silently.
TEST(ZHTTPDigestAuthChallengeTest, RefusesWhatItDoesNotSpeak) {
  struct Case {
    const char* realm;
    const char* qop;
    const char* algorithm;
    const char* user;
    const char* password;
    const char* logLine;  // null: refused silently
  } cases[] = {
      {"r", "auth", "SHA-256", "u", "p", "not implemented hash algorithm \"SHA-256\"."},
      {"r", "auth", "SHA-512-256-sess", "u", "p",
       "not implemented hash algorithm \"SHA-512-256-sess\"."},
      {"r", "auth-int", nullptr, "u", "p", "ha2 for qop \"auth-int\" is not implemented."},
      {"r", "auth,auth-int", nullptr, "u", "p",
       "ha2 for qop \"auth,auth-int\" is not implemented."},
      {nullptr, "auth", nullptr, "u", "p", nullptr},
      {"r", "auth", nullptr, "u", nullptr, nullptr},
      {"r", "auth", nullptr, nullptr, "p", nullptr},
      {"r", "auth", nullptr, "u\"x", "p", "digest parameter unfit for a quoted string"},
      {"r", "auth", nullptr, "u\x7F", "p", "digest parameter unfit for a quoted string"},
      {"r\r\nX: y", "auth", nullptr, "u", "p", "digest parameter unfit for a quoted string"},
  };
  for (const Case& c : cases) {
    // A capture for each row, so that a line logged by one case cannot satisfy the next.
    ZLogCapture log;
    ZHTTPDigestAuthChallenge challenge(space("http"), c.realm ? str(c.realm).get() : nullptr,
                                       str(c.qop), str("n"),
                                       c.algorithm ? str(c.algorithm).get() : nullptr);
    ZSmartPtr<ZString> value;
    EXPECT_EQ(challenge.authorization(str("GET"), str("/"), credential(c.user, c.password), value),
              kZResultFail);
    // A refusal must leave no trace: the value stays null and the nonce count stays at its first
    // number.
    EXPECT_FALSE(value);
    EXPECT_EQ(challenge.nonceCount(), 1);
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
  // The algorithm name is compared in lower case, so the usual "MD5" must be accepted.
  ZHTTPDigestAuthChallenge upper(space("http"), str("r"), str("auth"), str("n"), str("MD5"));
  ZSmartPtr<ZString> value;
  EXPECT_EQ(upper.authorization(str("GET"), str("/"), credential("u", "p"), value), kZResultOK);
}

// The second row holds the UTF-8 bytes C2 A3, which must reach base64 unchanged. The third has an
// empty password and encodes "u:".
TEST(ZHTTPBasicAuthChallengeTest, EncodesTheRFC7617ExamplesOverHTTPS) {
  struct Case {
    const char* user;
    const char* password;
    const char* value;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"test", "123\xC2\xA3", "Basic dGVzdDoxMjPCow=="},
      {"u", "", "Basic dTo="},
  };
  // One challenge can serve all rows because Basic keeps no state between answers.
  ZHTTPBasicAuthChallenge challenge(space("https", 443, "httpbasic"));
  for (const Case& c : cases) {
    ZSmartPtr<ZString> value;
    ASSERT_EQ(challenge.authorization(credential(c.user, c.password), value), kZResultOK);
    EXPECT_EQ(text(value), c.value);
  }
  // Over https only the null password is left as a reason to refuse.
  ZSmartPtr<ZString> value;
  EXPECT_EQ(challenge.authorization(credential("u", nullptr), value), kZResultFail);
}

// The same challenge and credential are tried twice, so the setting alone accounts for the
// different result.
TEST(ZHTTPBasicAuthChallengeTest, SendsNoClearTextPasswordOverPlainHTTPUnlessAllowed) {
  ZHTTPBasicAuthChallenge challenge(space("http", 80, "httpbasic"));
  ZSmartPtr<ZString> value;
  {
    ZLogCapture log;
    EXPECT_EQ(challenge.authorization(credential("Aladdin", "open sesame"), value), kZResultFail);
    // The refusal comes before any encoding, so no part of the password reaches the caller.
    EXPECT_FALSE(value);
    EXPECT_TRUE(log.contains("refusing to send a password in clear text"));
  }
  challenge.setAllowsCleartext(true);
  EXPECT_EQ(challenge.authorization(credential("Aladdin", "open sesame"), value), kZResultOK);
  EXPECT_EQ(text(value), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(ZHTTPProtectionSpaceTest, ComparesByValue) {
  ZSmartPtr<ZHTTPProtectionSpace> a = space("http", 80);
  ZSmartPtr<ZHTTPProtectionSpace> b = space("http", 80);
  ZSmartPtr<ZHTTPProtectionSpace> c = space("http", 81);
  // Equal spaces must have equal hashes, or a lookup by space in a hashed container would miss its
  // entry.
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_EQ(a->hash(), b->hash());
  // Only the port differs here, 80 against 81; the table below covers the other fields.
  EXPECT_FALSE(a->isEqual(c));
  // Every part of a space counts: a credential of one realm, host, scheme
  // or method must not answer another's challenge.
  const struct {
    const char* host;
    const char* protocol;
    const char* realm;
    const char* method;
  } others[] = {
      {"h2", "http", "/dir", "httpdigest"},
      {"h", "https", "/dir", "httpdigest"},
      {"h", "http", "/dir2", "httpdigest"},
      {"h", "http", "/dir", "httpbasic"},
  };
  // Each row changes exactly one field of space a, so a field left out of isEqual fails its own
  // row. Both directions are tried because equality must be symmetric.
  for (const auto& o : others) {
    ZSmartPtr<ZHTTPProtectionSpace> other =
        new ZHTTPProtectionSpace(str(o.host), 80, str(o.protocol), str(o.realm), str(o.method));
    EXPECT_FALSE(a->isEqual(other)) << o.host << " " << o.protocol << " " << o.realm;
    EXPECT_FALSE(other->isEqual(a)) << o.host << " " << o.protocol << " " << o.realm;
  }
  // An object of another class and a null pointer must compare unequal.
  EXPECT_FALSE(a->isEqual(str("h")));
  EXPECT_FALSE(a->isEqual(nullptr));
  ZSmartPtr<ZString> description;
  a->description(description);
  EXPECT_EQ(text(description),
            "<ZHTTPProtectionSpace host: h port: 80 proto: http realm: /dir auth: httpdigest>");
  ZSmartPtr<ZString> secret;
  // A description can end up in a log, so it must not contain the password.
  credential("u", "hunter2")->description(secret);
  EXPECT_EQ(text(secret).find("hunter2"), std::string::npos);
}
