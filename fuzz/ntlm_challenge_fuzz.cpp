// Hands arbitrary bytes to the NTLM package as the server's CHALLENGE, after
// a real NEGOTIATE, with a token buffer of the usual size. The package must
// never read past the CHALLENGE nor write past the token buffer, whatever
// offsets, lengths and AV pairs the bytes claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rdp/compat/CompatNtlm.h"
#include "rdp/compat/CompatSspi.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  securityGlobalInit();
  const SecurityFunctionTableA* table = InitSecurityInterfaceA();
  SEC_WINNT_AUTH_IDENTITY identity;
  identityFromUtf8(&identity, "user", "DOMAIN", "password");
  CredHandle credentials;
  CtxtHandle context;
  SecInvalidateHandle(&credentials);
  SecInvalidateHandle(&context);
  table->AcquireCredentialsHandleA(nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity,
                                   nullptr, nullptr, &credentials, nullptr);
  std::vector<uint8_t> token(2888);
  SecBuffer out{uint32_t(token.size()), SECBUFFER_TOKEN, token.data()};
  SecBufferDesc outDesc{0, 1, &out};
  check(table->InitializeSecurityContextA(&credentials, nullptr, "TERMSRV/fuzz", 0x32, 0, 0x10,
                                          nullptr, 0, &context, &outDesc, nullptr, nullptr) ==
        SEC_I_CONTINUE_NEEDED);
  // Exactly the input's bytes and exactly the token's room.
  std::vector<uint8_t> challenge(data, data + size);
  SecBuffer in{uint32_t(challenge.size()), SECBUFFER_TOKEN, challenge.data()};
  SecBufferDesc inDesc{0, 1, &in};
  out = {uint32_t(token.size()), SECBUFFER_TOKEN, token.data()};
  const SECURITY_STATUS status = table->InitializeSecurityContextA(
      &credentials, &context, "TERMSRV/fuzz", 0x32, 0, 0x10, &inDesc, 0, &context, &outDesc,
      nullptr, nullptr);
  if (status == SEC_I_COMPLETE_NEEDED) check(out.cbBuffer <= token.size());
  table->DeleteSecurityContext(&context);
  table->FreeCredentialsHandle(&credentials);
  freeIdentity(&identity);
  return 0;
}
