// The security package interface in the shape of the Windows SSPI: NLA and
// the RD Gateway take its function table, look a package up by name,
// acquire credentials from a user identity, step a security context until
// it completes, and then seal and unseal messages with it. This file holds
// the shared records (handles, buffers, identities, package descriptions),
// the status values and the dispatcher that forwards each call to the
// package named by the handle. The packages are "NTLM" (CompatNtlm),
// "CREDSSP" and "Schannel" (CompatCredssp, CompatSchannel).
//
// Handles keep their package record complemented in the lower word and the
// package's own name pointer complemented in the upper word; the
// dispatcher finds a package by comparing that pointer with the names it
// knows, so a handle that is not ours is refused without being read.
//
// Threading: any thread; a credentials handle or a context is used by one
// thread at a time. The global set-up and the context-buffer registry are
// guarded. Nothing here calls back into the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using SECURITY_STATUS = int32_t;

constexpr SECURITY_STATUS SEC_E_OK = 0;
constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
constexpr SECURITY_STATUS SEC_I_COMPLETE_NEEDED = 0x00090313;
constexpr SECURITY_STATUS SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = int32_t(0x80090300);
constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = int32_t(0x80090301);
constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = int32_t(0x80090302);
constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = int32_t(0x80090305);
constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = int32_t(0x80090308);
constexpr SECURITY_STATUS SEC_E_MESSAGE_ALTERED = int32_t(0x8009030F);
constexpr SECURITY_STATUS SEC_E_OUT_OF_SEQUENCE = int32_t(0x80090310);
constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = int32_t(0x80090304);
constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = int32_t(0x80090321);
constexpr SECURITY_STATUS SEC_E_UNTRUSTED_ROOT = int32_t(0x80090325);

constexpr uint32_t SECBUFFER_DATA = 1;
constexpr uint32_t SECBUFFER_TOKEN = 2;
constexpr uint32_t SECBUFFER_STREAM_TRAILER = 6;
constexpr uint32_t SECBUFFER_STREAM_HEADER = 7;
constexpr uint32_t SECBUFFER_CHANNEL_BINDINGS = 14;

constexpr uint32_t SECPKG_CRED_INBOUND = 1;
constexpr uint32_t SECPKG_CRED_OUTBOUND = 2;
constexpr uint32_t SECPKG_ATTR_SIZES = 0;
constexpr uint32_t SECPKG_CRED_ATTR_NAMES = 1;

constexpr uint32_t ISC_REQ_MUTUAL_AUTH = 0x2;
constexpr uint32_t ISC_REQ_CONFIDENTIALITY = 0x10;
constexpr uint32_t ISC_REQ_USE_SESSION_KEY = 0x20;
constexpr uint32_t SECURITY_NATIVE_DREP = 0x10;

constexpr uint32_t SEC_WINNT_AUTH_IDENTITY_ANSI = 1;
constexpr uint32_t SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;

// The password length that marks the password as the 32 hexadecimal digits
// of an NT hash rather than a password.
constexpr uint32_t kSspiPasswordHashMarker = 2048;

struct SecHandle {
  uintptr_t dwLower;
  uintptr_t dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;

// Both words all-ones.
void SecInvalidateHandle(SecHandle* handle);
bool SecIsValidHandle(const SecHandle* handle);
void sspiSetHandle(SecHandle* handle, void* record, const char* packageName);
// The record behind the lower word; null for a null or invalidated handle.
void* sspiHandleRecord(const SecHandle* handle);

struct SecBuffer {
  uint32_t cbBuffer;
  uint32_t BufferType;
  void* pvBuffer;
};

struct SecBufferDesc {
  uint32_t ulVersion;
  uint32_t cBuffers;
  SecBuffer* pBuffers;
};

// The first buffer of that type, or null.
SecBuffer* findBufferOfType(SecBufferDesc* descriptor, uint32_t type);

// Bytes a package owns: zero-filled when allocated, wiped when freed.
struct SecOwnedBuffer {
  uint32_t cbBuffer = 0;
  uint32_t BufferType = 0;
  uint8_t* pvBuffer = nullptr;
};
bool allocOwnedBuffer(SecOwnedBuffer* buffer, size_t n);
void freeOwnedBuffer(SecOwnedBuffer* buffer);

// Lengths in UTF-16 units without the terminator.
struct SEC_WINNT_AUTH_IDENTITY {
  char16_t* User;
  uint32_t UserLength;
  char16_t* Domain;
  uint32_t DomainLength;
  char16_t* Password;
  uint32_t PasswordLength;
  uint32_t Flags;
};

// New UTF-16 strings from UTF-8 ones (null stays null, length 0); false
// when a text is not UTF-8 (nothing is then kept).
bool identityFromUtf8(SEC_WINNT_AUTH_IDENTITY* identity, const char* user, const char* domain,
                      const char* password);
// Duplicates the source's strings into the target; a marked password hash
// is copied as its 32 digits with the marker length kept.
bool copyIdentity(SEC_WINNT_AUTH_IDENTITY* target, const SEC_WINNT_AUTH_IDENTITY* source);
// Wipes and frees the strings the identity owns and zeroes it.
void freeIdentity(SEC_WINNT_AUTH_IDENTITY* identity);
// The password's units in the identity: PasswordLength, or 32 for a marked
// hash.
size_t identityPasswordUnits(const SEC_WINNT_AUTH_IDENTITY* identity);

// The credentials record of the identity packages (NTLM, CredSSP): a copy
// of the caller's identity. Null when memory or the copy fails.
struct SspiCredentials {
  SEC_WINNT_AUTH_IDENTITY identity;
};
SspiCredentials* newCredentials(const SEC_WINNT_AUTH_IDENTITY* identity);
void freeCredentials(SspiCredentials* credentials);
// The two entries of those packages: a new record with a copy of the
// identity behind the handle (named by the package), and its release.
SECURITY_STATUS sspiAcquireIdentityCredentials(void* identity, CredHandle* credential,
                                               const char* packageName);
SECURITY_STATUS sspiFreeIdentityCredentials(CredHandle* credential);

struct SecPkgInfoA {
  uint32_t fCapabilities;
  uint16_t wVersion;
  uint16_t wRPCID;
  uint32_t cbMaxToken;
  char* Name;
  char* Comment;
};

struct SecPkgContext_Sizes {
  uint32_t cbMaxToken;
  uint32_t cbMaxSignature;
  uint32_t cbBlockSize;
  uint32_t cbSecurityTrailer;
};

using TimeStamp = int64_t;

// The function table of the published interface (narrow form), entries in
// the published order; an absent entry is null.
struct SecurityFunctionTableA {
  uint32_t dwVersion;
  SECURITY_STATUS (*EnumerateSecurityPackagesA)(uint32_t* count, SecPkgInfoA** packages);
  SECURITY_STATUS (*QueryCredentialsAttributesA)(CredHandle* credential, uint32_t attribute,
                                                 void* buffer);
  SECURITY_STATUS (*AcquireCredentialsHandleA)(const char* principal, const char* package,
                                               uint32_t credentialUse, void* logonId,
                                               void* authData, void* getKeyFunction,
                                               void* getKeyArgument, CredHandle* credential,
                                               TimeStamp* expiry);
  SECURITY_STATUS (*FreeCredentialsHandle)(CredHandle* credential);
  void* Reserved2;
  SECURITY_STATUS (*InitializeSecurityContextA)(CredHandle* credential, CtxtHandle* context,
                                                const char* targetName, uint32_t contextReq,
                                                uint32_t reserved1, uint32_t targetDataRep,
                                                SecBufferDesc* input, uint32_t reserved2,
                                                CtxtHandle* newContext, SecBufferDesc* output,
                                                uint32_t* contextAttributes, TimeStamp* expiry);
  SECURITY_STATUS (*AcceptSecurityContext)(CredHandle* credential, CtxtHandle* context,
                                           SecBufferDesc* input, uint32_t contextReq,
                                           uint32_t targetDataRep, CtxtHandle* newContext,
                                           SecBufferDesc* output, uint32_t* contextAttributes,
                                           TimeStamp* expiry);
  SECURITY_STATUS (*CompleteAuthToken)(CtxtHandle* context, SecBufferDesc* token);
  SECURITY_STATUS (*DeleteSecurityContext)(CtxtHandle* context);
  SECURITY_STATUS (*ApplyControlToken)(CtxtHandle* context, SecBufferDesc* input);
  SECURITY_STATUS (*QueryContextAttributesA)(CtxtHandle* context, uint32_t attribute,
                                             void* buffer);
  SECURITY_STATUS (*ImpersonateSecurityContext)(CtxtHandle* context);
  SECURITY_STATUS (*RevertSecurityContext)(CtxtHandle* context);
  SECURITY_STATUS (*MakeSignature)(CtxtHandle* context, uint32_t qop, SecBufferDesc* message,
                                   uint32_t sequence);
  SECURITY_STATUS (*VerifySignature)(CtxtHandle* context, SecBufferDesc* message,
                                     uint32_t sequence, uint32_t* qop);
  SECURITY_STATUS (*FreeContextBuffer)(void* buffer);
  SECURITY_STATUS (*QuerySecurityPackageInfoA)(const char* packageName, SecPkgInfoA** info);
  void* Reserved3;
  void* Reserved4;
  SECURITY_STATUS (*ExportSecurityContext)(CtxtHandle* context, uint32_t flags,
                                           SecBuffer* packed, void** token);
  SECURITY_STATUS (*ImportSecurityContextA)(const char* package, SecBuffer* packed, void* token,
                                            CtxtHandle* context);
  SECURITY_STATUS (*AddCredentialsA)(CredHandle* credential, const char* principal,
                                     const char* package, uint32_t credentialUse,
                                     void* authData, void* getKeyFunction,
                                     void* getKeyArgument, TimeStamp* expiry);
  void* Reserved8;
  SECURITY_STATUS (*QuerySecurityContextToken)(CtxtHandle* context, void** token);
  SECURITY_STATUS (*EncryptMessage)(CtxtHandle* context, uint32_t qop, SecBufferDesc* message,
                                    uint32_t sequence);
  SECURITY_STATUS (*DecryptMessage)(CtxtHandle* context, SecBufferDesc* message,
                                    uint32_t sequence, uint32_t* qop);
  SECURITY_STATUS (*SetContextAttributesA)(CtxtHandle* context, uint32_t attribute,
                                           void* buffer, uint32_t size);
};

// Once per process: OpenSSL's strings and the context-buffer registry.
void securityGlobalInit();
// The dispatcher's table. Only the narrow form is offered.
const SecurityFunctionTableA* InitSecurityInterfaceA();

// "class/name" into output when size is at least the needed length (class
// + name + 2): 0. Otherwise the needed length into size and 111; a null
// output with a non-zero size: 87.
uint32_t makeSpn(const char* serviceClass, const char* serviceName, const char* instance,
                 uint16_t port, const char* referrer, uint32_t* size, char* output);

// The package names exactly as handles carry them.
extern const char kSspiNtlmName[];
extern const char kSspiCredsspName[];
extern const char kSspiSchannelName[];

// UTF-8 to UTF-16 (false for text that is not UTF-8) and back.
bool sspiUtf8ToUtf16(const char* text, std::u16string& out);
std::string sspiUtf16ToUtf8(const char16_t* units, size_t count);
