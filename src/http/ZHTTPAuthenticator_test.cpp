#include "http/ZHTTPAuthenticator.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "http/HTTPTesting_test.h"

using httptest::str;
using httptest::text;

namespace {

// Quoted values keep their commas, spaces, "=" and escaped quotes; pieces
// are split by commas or, where a server leaves them out, by spaces. A
// piece that starts with "=" has no name: the parse steps over it (it once
// stopped there for good, on the main thread). A word followed by more
// than a comma begins the next challenge, where the parse ends.
TEST(ZHTTPAuthenticatorTest, ChallengeParametersAsServersSendThem) {
  struct Case {
    const char* header;
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {"Digest realm=\"a, b\", nonce=\"YWJj==\", qop=\"auth,auth-int\", opaque=\"q\\\"z\"",
       {{"realm", "a, b"}, {"nonce", "YWJj=="}, {"qop", "auth,auth-int"}, {"opaque", "q\"z"}}},
      {"digest realm=r,nonce=n , algorithm = MD5", {{"realm", "r"}, {"nonce", "n"},
                                                     {"algorithm", "MD5"}}},
      {"Digest realm=\"two words\" nonce=\"abc\"", {{"realm", "two words"}, {"nonce", "abc"}}},
      {"Digest =x", {}},
      {"Digest =", {}},
      {"Digest realm=a, =b", {{"realm", "a"}}},
      {"Digest realm=a,,=", {{"realm", "a"}}},
      {"Digest = , nonce=n", {{"nonce", "n"}}},
      {"Digest realm=a =\"b\" nonce=c", {{"realm", "a"}, {"nonce", "c"}}},
      {"Digest realm=a, stale, nonce=n", {{"realm", "a"}, {"nonce", "n"}}},
      // Repeated WWW-Authenticate fields arrive joined by ", ": a later
      // challenge's parameters are not the Digest one's.
      {"Digest realm=\"files\", nonce=\"n\", Basic realm=\"other\"",
       {{"realm", "files"}, {"nonce", "n"}}},
      {"Digest realm=files nonce=n Basic realm=other", {{"realm", "files"}, {"nonce", "n"}}},
      {"Digest realm=\"files\", nonce=\"n\", Bearer realm=\"api\", error=\"e\"",
       {{"realm", "files"}, {"nonce", "n"}}},
      {"Digest realm=\"files\", nonce=\"n\", Negotiate YWJj", {{"realm", "files"}, {"nonce", "n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ZSmartPtr<ZMutableDictionary> parameters;
    ZHTTPAuthenticator::challengeParameters(parameters, str(c.header));
    EXPECT_EQ(parameters->count(), c.expected.size());
    for (const auto& [name, value] : c.expected) {
      ZSmartPtr<ZObject> found;
      parameters->objectForKey(found, str(name));
      EXPECT_EQ(text(found.cast<ZString>()), value) << name;
    }
  }
}

TEST(ZHTTPAuthenticatorTest, ChallengeParametersSkipPiecesWithoutEquals) {
  ZSmartPtr<ZMutableDictionary> parameters;
  ZHTTPAuthenticator::challengeParameters(
      parameters, str("Digest realm=\"two words\" nonce=\"abc\" stray"));
  ZSmartPtr<ZObject> nonce;
  parameters->objectForKey(nonce, str("nonce"));
  EXPECT_EQ(text(nonce.cast<ZString>()), "abc");
  ZSmartPtr<ZObject> stray;
  parameters->objectForKey(stray, str("stray"));
  EXPECT_EQ(stray, nullptr);
}

}  // namespace
