/*
 * Checks the dispatcher through its function table: packages are looked up by name, and the
 * handles a package gives out are routed back to it on later calls. Tests that need the table get
 * it from one helper, which runs the global initialisation first. The rest check the helpers
 * beside the table, which convert and copy identities, build service names and search buffer
 * lists.
 */
#include "rdp/compat/CompatSspi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Initialises on every call, so the tests can run alone or in any order; the initialisation
// therefore has to bear being repeated.
const SecurityFunctionTableA& table() {
  securityGlobalInit();
  return *InitSecurityInterfaceA();
}

}  // namespace

TEST(CompatSspiTest, PackagesAreFoundByTheirExactNames) {
  struct Case {
    const char* name;
    SECURITY_STATUS status;
    uint32_t maxToken;
    const char* comment;
  };
  // Apart from Negotiate, the names that must fail differ from real ones only by case or by a
  // trailing space, so the lookup may neither fold nor trim.
  const Case cases[] = {
      {"NTLM", SEC_E_OK, 2888, "NTLM Security Package"},
      {"CREDSSP", SEC_E_OK, 37032, "Microsoft CredSSP Security Provider"},
      {"Schannel", SEC_E_OK, 24576, "Schannel Security Package"},
      {"ntlm", SEC_E_SECPKG_NOT_FOUND, 0, nullptr},
      {"CredSSP", SEC_E_SECPKG_NOT_FOUND, 0, nullptr},
      {"Negotiate", SEC_E_SECPKG_NOT_FOUND, 0, nullptr},
      {"NTLM ", SEC_E_SECPKG_NOT_FOUND, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null junk pointer, so the null check below proves that a failed lookup
    // clears the output.
    SecPkgInfoA* info = reinterpret_cast<SecPkgInfoA*>(1);
    ASSERT_EQ(table().QuerySecurityPackageInfoA(c.name, &info), c.status);
    if (c.status != SEC_E_OK) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    EXPECT_STREQ(info->Name, c.name);
    EXPECT_STREQ(info->Comment, c.comment);
    EXPECT_EQ(info->cbMaxToken, c.maxToken);
    EXPECT_EQ(table().FreeContextBuffer(info), SEC_E_OK);
  }
}

TEST(CompatSspiTest, EnumerationListsThreePackagesInOrder) {
  uint32_t count = 0;
  SecPkgInfoA* packages = nullptr;
  ASSERT_EQ(table().EnumerateSecurityPackagesA(&count, &packages), SEC_E_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(packages[0].Name, "NTLM");
  EXPECT_EQ(packages[0].fCapabilities, 0x82B37u);
  EXPECT_EQ(packages[0].wRPCID, 10);
  EXPECT_STREQ(packages[1].Name, "CREDSSP");
  EXPECT_EQ(packages[1].wRPCID, 0xFFFF);
  EXPECT_STREQ(packages[2].Name, "Schannel");
  EXPECT_EQ(packages[2].fCapabilities, 0x107B3u);
  // Freed by its kind (array with strings); a leak shows under the
  // sanitizer's leak check.
  EXPECT_EQ(table().FreeContextBuffer(packages), SEC_E_OK);
}

// A buffer the table never handed out gets SEC_E_OK but must not be freed: this one lies on the
// stack. Null is told apart by an error.
TEST(CompatSspiTest, FreeContextBufferLeavesUnknownBuffersAlone) {
  uint8_t notOurs[16] = {};
  EXPECT_EQ(table().FreeContextBuffer(notOurs), SEC_E_OK);
  EXPECT_EQ(table().FreeContextBuffer(nullptr), SEC_E_INVALID_HANDLE);
}

TEST(CompatSspiTest, ForeignOrInvalidHandlesAreRefusedUnread) {
  // Lower words that would crash if read: the dispatcher must not get there.
  SecHandle invalidUpper{~uintptr_t(0x10), ~uintptr_t(0)};
  static const char kLookalike[] = "NTLM";
  // The words hold complemented pointers: the lower one decodes to address 0x10, the upper one to
  // a string that spells NTLM but lies at another address than the package's own. Comparing text
  // would accept it, so a package must be recognised by address.
  SecHandle lookalike{~uintptr_t(0x10), ~reinterpret_cast<uintptr_t>(kLookalike)};
  for (SecHandle* handle : {&invalidUpper, &lookalike, static_cast<SecHandle*>(nullptr)}) {
    SecPkgContext_Sizes sizes{};
    SecBufferDesc empty{0, 0, nullptr};
    EXPECT_EQ(table().QueryContextAttributesA(handle, SECPKG_ATTR_SIZES, &sizes),
              SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(table().EncryptMessage(handle, 0, &empty, 0), SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(table().DecryptMessage(handle, &empty, 0, nullptr), SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(table().DeleteSecurityContext(handle), SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(table().FreeCredentialsHandle(handle), SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(table().MakeSignature(handle, 0, &empty, 0), SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(table().InitializeSecurityContextA(handle, nullptr, nullptr, 0, 0, 0, nullptr, 0,
                                                 nullptr, nullptr, nullptr, nullptr),
              SEC_E_SECPKG_NOT_FOUND);
  }
  // The exception: this call answers SEC_E_OK even though the handle names no package.
  EXPECT_EQ(table().CompleteAuthToken(&invalidUpper, nullptr), SEC_E_OK);
}

TEST(CompatSspiTest, AcquireCredentialsFindsThePackageByName) {
  SEC_WINNT_AUTH_IDENTITY identity;
  ASSERT_TRUE(identityFromUtf8(&identity, "user", "DOMAIN", "secret"));
  CredHandle credentials;
  SecInvalidateHandle(&credentials);
  EXPECT_EQ(table().AcquireCredentialsHandleA(nullptr, "Kerberos", SECPKG_CRED_OUTBOUND, nullptr,
                                              &identity, nullptr, nullptr, &credentials,
                                              nullptr),
            SEC_E_SECPKG_NOT_FOUND);
  // The handle was invalidated beforehand, so this shows that the failed call did not fill it in.
  EXPECT_FALSE(SecIsValidHandle(&credentials));

  // The CredSSP placeholder's handles go back to it through the dispatcher.
  ASSERT_EQ(table().AcquireCredentialsHandleA(nullptr, "CREDSSP", SECPKG_CRED_OUTBOUND, nullptr,
                                              &identity, nullptr, nullptr, &credentials,
                                              nullptr),
            SEC_E_OK);
  ASSERT_TRUE(SecIsValidHandle(&credentials));
  CtxtHandle context;
  SecInvalidateHandle(&context);
  EXPECT_EQ(table().InitializeSecurityContextA(&credentials, nullptr, "target", 0, 0, 0, nullptr,
                                               0, &context, nullptr, nullptr, nullptr),
            SEC_E_OK);
  ASSERT_TRUE(SecIsValidHandle(&context));
  SecPkgContext_Sizes sizes{};
  EXPECT_EQ(table().QueryContextAttributesA(&context, SECPKG_ATTR_SIZES, &sizes),
            SEC_E_UNSUPPORTED_FUNCTION);
  // Same handle and attribute as before, yet another status: the null buffer is noticed before the
  // query is answered as unsupported.
  EXPECT_EQ(table().QueryContextAttributesA(&context, SECPKG_ATTR_SIZES, nullptr),
            SEC_E_INSUFFICIENT_MEMORY);
  EXPECT_EQ(table().DeleteSecurityContext(&context), SEC_E_OK);
  EXPECT_EQ(table().FreeCredentialsHandle(&credentials), SEC_E_OK);
  freeIdentity(&identity);
}

// Lengths are in UTF-16 units, not bytes: the user name is 7 bytes of UTF-8 but 6 units, and the
// password's 5 bytes become 3 units, 1 for the p and 2 for the surrogate pair.
TEST(CompatSspiTest, IdentityFromUtf8CountsUtf16Units) {
  SEC_WINNT_AUTH_IDENTITY identity;
  ASSERT_TRUE(identityFromUtf8(&identity, "J\xC3\xBCrgen", nullptr, "p\xF0\x9F\x94\x91"));
  EXPECT_EQ(identity.UserLength, 6u);
  EXPECT_EQ(identity.User[1], u'\u00FC');
  EXPECT_EQ(identity.User[6], 0);
  EXPECT_EQ(identity.Domain, nullptr);
  EXPECT_EQ(identity.DomainLength, 0u);
  // One character outside the basic plane takes two units.
  EXPECT_EQ(identity.PasswordLength, 3u);
  EXPECT_EQ(identity.Flags, SEC_WINNT_AUTH_IDENTITY_UNICODE);

  SEC_WINNT_AUTH_IDENTITY copy;
  ASSERT_TRUE(copyIdentity(&copy, &identity));
  EXPECT_NE(copy.User, identity.User);
  EXPECT_EQ(std::u16string(copy.User, copy.UserLength),
            std::u16string(identity.User, identity.UserLength));
  EXPECT_EQ(copy.Domain, nullptr);
  freeIdentity(&copy);
  freeIdentity(&identity);

  SEC_WINNT_AUTH_IDENTITY broken;
  // A lone lead byte is not valid UTF-8. The bad domain fails the whole conversion, and the user
  // name, good in itself, is not left behind for the caller to free.
  EXPECT_FALSE(identityFromUtf8(&broken, "ok", "\xC3", "x"));
  EXPECT_EQ(broken.User, nullptr);
}

TEST(CompatSspiTest, CopyOfAMarkedHashReadsOnlyItsDigits) {
  // Exactly 32 units of storage: a copy that trusted the 2048 marker as a
  // length would read far past them.
  std::u16string digits(32, u'a');
  // An exact heap block, so a sanitizer would report the first unit read past the 32 digits, which
  // take 64 bytes.
  auto* units = new char16_t[32];
  std::memcpy(units, digits.data(), 64);
  SEC_WINNT_AUTH_IDENTITY source{};
  source.Password = units;
  source.PasswordLength = kSspiPasswordHashMarker;
  SEC_WINNT_AUTH_IDENTITY copy;
  ASSERT_TRUE(copyIdentity(&copy, &source));
  // The copy keeps the marker, not the real count of 32, so it is still recognised as a hash.
  EXPECT_EQ(copy.PasswordLength, kSspiPasswordHashMarker);
  EXPECT_EQ(std::u16string(copy.Password, 32), digits);
  freeIdentity(&copy);
  delete[] units;
}

// TERMSRV/host is 7 + 1 + 4 = 12 characters, 13 with the terminator. A size too small, with or
// without a buffer, gives 111 and the needed size in its place.
TEST(CompatSspiTest, MakeSpnReportsTheSizeItNeeds) {
  uint32_t size = 0;
  EXPECT_EQ(makeSpn("TERMSRV", "host", nullptr, 0, nullptr, &size, nullptr), 111u);
  EXPECT_EQ(size, 13u);
  char small[8];
  size = sizeof small;
  EXPECT_EQ(makeSpn("TERMSRV", "host", nullptr, 0, nullptr, &size, small), 111u);
  EXPECT_EQ(size, 13u);
  char spn[13];
  size = sizeof spn;
  ASSERT_EQ(makeSpn("TERMSRV", "host", nullptr, 0, nullptr, &size, spn), 0u);
  EXPECT_STREQ(spn, "TERMSRV/host");
  // At size 0 the null buffer was a size query; here 20 claims room for the 13 bytes, and the call
  // is refused with 87.
  size = 20;
  EXPECT_EQ(makeSpn("TERMSRV", "host", nullptr, 0, nullptr, &size, nullptr), 87u);
}

TEST(CompatSspiTest, FindBufferOfTypeTakesTheFirstMatch) {
  uint8_t a[4], b[4];
  SecBuffer buffers[3] = {{4, SECBUFFER_DATA, a}, {4, SECBUFFER_TOKEN, b}, {4, SECBUFFER_TOKEN, a}};
  SecBufferDesc descriptor{0, 3, buffers};
  EXPECT_EQ(findBufferOfType(&descriptor, SECBUFFER_TOKEN), &buffers[1]);
  EXPECT_EQ(findBufferOfType(&descriptor, SECBUFFER_CHANNEL_BINDINGS), nullptr);
  // A count of 3 without an array: the pointer has to be checked before the count is used.
  SecBufferDesc none{0, 3, nullptr};
  EXPECT_EQ(findBufferOfType(&none, SECBUFFER_DATA), nullptr);
  EXPECT_EQ(findBufferOfType(nullptr, SECBUFFER_DATA), nullptr);
}
