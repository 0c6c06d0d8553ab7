/*
 * Routes SSPI-style calls to one of three security packages and supplies helpers for handles,
 * buffers, identities and text. Credentials are acquired by package name; later calls choose the
 * package from the upper word of the credential or context handle they receive, so the package
 * must have stored a shared name array there. Package descriptions are answered here without
 * asking a package, as heap copies recorded in a mutex-guarded registry until FreeContextBuffer
 * releases them. For identity credentials, the caller's strings are duplicated into a heap record
 * that the handle's lower word leads to, and they are wiped when that record is released.
 */
#include "rdp/compat/CompatSspi.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "net/ZOpenSSLHelper.h"
#include "rdp/compat/CompatUnicode.h"
#include "rdp/compat/CompatSspiPackages.h"

// The addresses of these arrays matter as much as their text. The extern declarations in the
// header give them external linkage, so the whole program shares one address per name and handles
// can be matched by pointer.
const char kSspiNtlmName[] = "NTLM";
const char kSspiCredsspName[] = "CREDSSP";
const char kSspiSchannelName[] = "Schannel";

namespace {

struct PackageDescription {
  uint32_t capabilities;
  uint16_t version;
  uint16_t rpcId;
  uint32_t maxToken;
  const char* name;
  const char* comment;
};

// Both package queries copy from this table. Adding a row changes kPackageCount, and with it the
// array size that is allocated, reported and later released.
constexpr PackageDescription kPackages[] = {
    {0x82B37, 1, 10, 2888, kSspiNtlmName, "NTLM Security Package"},
    {0x110733, 1, 0xFFFF, 37032, kSspiCredsspName, "Microsoft CredSSP Security Provider"},
    {0x107B3, 1, 14, 24576, kSspiSchannelName, "Schannel Security Package"},
};
constexpr uint32_t kPackageCount = sizeof kPackages / sizeof kPackages[0];

// Tells FreeContextBuffer how many descriptions lie behind a pointer: kPackageCount of them for
// kPackageArray, a single one for kOnePackage.
enum AllocatorKind : int { kPackageArray = 1, kOnePackage = 18 };

struct Allocation {
  void* buffer;
  AllocatorKind kind;
};

// Buffers handed to callers, freed by FreeContextBuffer by their kind.
struct ContextBufferRegistry {
  std::mutex mutex;
  std::vector<Allocation> slots;
};

// Created on first use, with thread-safe initialisation by the language, and never destroyed, so
// it can still be used while other static objects are being torn down at exit.
ContextBufferRegistry& registry() {
  static ContextBufferRegistry* const instance = new ContextBufferRegistry;
  return *instance;
}

// Compares the text, case-sensitively, because a caller asking for credentials may pass its own
// string rather than one of the shared arrays. "ntlm" would find nothing.
const SecurityFunctionTableA* packageTableByName(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, kSspiNtlmName) == 0) return ntlmSecurityFunctionTable();
  if (std::strcmp(name, kSspiCredsspName) == 0) return credsspSecurityFunctionTable();
  if (std::strcmp(name, kSspiSchannelName) == 0) return schannelSecurityFunctionTable();
  return nullptr;
}

// The package behind a handle, by the identity of the name pointer in its
// upper word: only the names above are ever stored there.
const SecurityFunctionTableA* packageTableOfHandle(const SecHandle* handle) {
  // All-ones marks an invalidated handle. A zero-filled handle passes this test, but its
  // complement is the all-ones pointer, which equals none of the three names, so it ends in null
  // as well.
  if (!handle || handle->dwUpper == ~uintptr_t(0)) return nullptr;
  const auto* name = reinterpret_cast<const char*>(~handle->dwUpper);
  if (name == kSspiNtlmName) return ntlmSecurityFunctionTable();
  if (name == kSspiCredsspName) return credsspSecurityFunctionTable();
  if (name == kSspiSchannelName) return schannelSecurityFunctionTable();
  return nullptr;
}

char* duplicate(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Both copies are attempted even if the first fails, so after false one string may still be
// allocated. The caller must then run freeDescription, which accepts a null in either field.
bool fillDescription(SecPkgInfoA& info, const PackageDescription& from) {
  info.fCapabilities = from.capabilities;
  info.wVersion = from.version;
  info.wRPCID = from.rpcId;
  info.cbMaxToken = from.maxToken;
  info.Name = duplicate(from.name);
  info.Comment = duplicate(from.comment);
  return info.Name && info.Comment;
}

void freeDescription(SecPkgInfoA& info) {
  std::free(info.Name);
  std::free(info.Comment);
  info.Name = info.Comment = nullptr;
}

// Takes the lock itself, so it must not be called with the registry mutex held: std::mutex is not
// recursive.
void remember(void* buffer, AllocatorKind kind) {
  ContextBufferRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.slots.push_back({buffer, kind});
}

SECURITY_STATUS EnumerateSecurityPackagesA(uint32_t* count, SecPkgInfoA** packages) {
  if (!count || !packages) return SEC_E_INSUFFICIENT_MEMORY;
  // Zero-filled memory leaves Name and Comment null in entries not yet filled, which keeps the
  // clean-up below valid for the whole array.
  auto* infos = static_cast<SecPkgInfoA*>(std::calloc(kPackageCount, sizeof(SecPkgInfoA)));
  if (!infos) return SEC_E_INSUFFICIENT_MEMORY;
  bool filled = true;
  // The call stands to the left of && so that it runs for every entry, even after an earlier one
  // has failed; the failure still sticks in filled.
  for (uint32_t i = 0; i < kPackageCount; ++i) filled = fillDescription(infos[i], kPackages[i]) && filled;
  if (!filled) {
    for (uint32_t i = 0; i < kPackageCount; ++i) freeDescription(infos[i]);
    std::free(infos);
    return SEC_E_INSUFFICIENT_MEMORY;
  }
  // Registered before the pointer is handed out, since FreeContextBuffer ignores an address it
  // cannot find and the array would then never be released.
  remember(infos, kPackageArray);
  *count = kPackageCount;
  *packages = infos;
  return SEC_E_OK;
}

// Returns one description in its own allocation, to be given back through FreeContextBuffer. Once
// info is known to be non-null the output is cleared, so each later failure leaves it null.
SECURITY_STATUS QuerySecurityPackageInfoA(const char* packageName, SecPkgInfoA** info) {
  if (!info) return SEC_E_INSUFFICIENT_MEMORY;
  *info = nullptr;
  for (const PackageDescription& package : kPackages) {
    // A null name skips every package and therefore ends in SEC_E_SECPKG_NOT_FOUND.
    if (!packageName || std::strcmp(package.name, packageName) != 0) continue;
    auto* copy = static_cast<SecPkgInfoA*>(std::calloc(1, sizeof(SecPkgInfoA)));
    if (!copy) return SEC_E_INSUFFICIENT_MEMORY;
    if (!fillDescription(*copy, package)) {
      freeDescription(*copy);
      std::free(copy);
      return SEC_E_INSUFFICIENT_MEMORY;
    }
    remember(copy, kOnePackage);
    *info = copy;
    return SEC_E_OK;
  }
  return SEC_E_SECPKG_NOT_FOUND;
}

// Removes the entry under the lock, then frees the memory after the lock is released. Because the
// entry goes first, a repeated call with the same address finds nothing and does not free twice,
// unless the allocator has meanwhile reused that address for a new registered buffer.
SECURITY_STATUS FreeContextBuffer(void* buffer) {
  if (!buffer) return SEC_E_INVALID_HANDLE;
  ContextBufferRegistry& r = registry();
  std::vector<Allocation> found;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.slots.begin(); it != r.slots.end();) {
      if (it->buffer == buffer) {
        found.push_back(*it);
        it = r.slots.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A buffer the registry does not know is left alone.
  if (found.empty()) return SEC_E_OK;
  // The strings are separate allocations and must go before the block that holds their pointers.
  if (found.front().kind == kPackageArray) {
    auto* infos = static_cast<SecPkgInfoA*>(buffer);
    for (uint32_t i = 0; i < kPackageCount; ++i) freeDescription(infos[i]);
  } else {
    freeDescription(*static_cast<SecPkgInfoA*>(buffer));
  }
  std::free(buffer);
  return SEC_E_OK;
}

// There is no handle yet, so this entry selects by name. The package fills the credential, and
// what it writes into the upper word decides where later calls on that handle go.
SECURITY_STATUS AcquireCredentialsHandleA(const char* principal, const char* package,
                                          uint32_t credentialUse, void* logonId, void* authData,
                                          void* getKeyFunction, void* getKeyArgument,
                                          CredHandle* credential, TimeStamp* expiry) {
  const SecurityFunctionTableA* table = packageTableByName(package);
  if (!table) return SEC_E_SECPKG_NOT_FOUND;
  if (!table->AcquireCredentialsHandleA) return SEC_E_UNSUPPORTED_FUNCTION;
  return table->AcquireCredentialsHandleA(principal, package, credentialUse, logonId, authData,
                                          getKeyFunction, getKeyArgument, credential, expiry);
}

// Forwards a call to the package of the handle's name.
#define SSPI_FORWARD(handle, entry, ...)                                   \
  do {                                                                     \
    const SecurityFunctionTableA* table = packageTableOfHandle(handle);    \
    if (!table) return SEC_E_SECPKG_NOT_FOUND;                             \
    if (!table->entry) return SEC_E_UNSUPPORTED_FUNCTION;                  \
    return table->entry(__VA_ARGS__);                                      \
  } while (0)

// The handle appears twice in the forwarding calls: first to select the table, then as the package
// entry's own argument. The macro returns on every path, so nothing placed after it would run.
SECURITY_STATUS QueryCredentialsAttributesA(CredHandle* credential, uint32_t attribute,
                                            void* buffer) {
  SSPI_FORWARD(credential, QueryCredentialsAttributesA, credential, attribute, buffer);
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) {
  SSPI_FORWARD(credential, FreeCredentialsHandle, credential);
}

// Selected by the credential rather than the context, because in SSPI the first step of a
// handshake has no context yet. AcceptSecurityContext follows the same rule.
SECURITY_STATUS InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context,
                                           const char* targetName, uint32_t contextReq,
                                           uint32_t reserved1, uint32_t targetDataRep,
                                           SecBufferDesc* input, uint32_t reserved2,
                                           CtxtHandle* newContext, SecBufferDesc* output,
                                           uint32_t* contextAttributes, TimeStamp* expiry) {
  SSPI_FORWARD(credential, InitializeSecurityContextA, credential, context, targetName,
               contextReq, reserved1, targetDataRep, input, reserved2, newContext, output,
               contextAttributes, expiry);
}

SECURITY_STATUS AcceptSecurityContext(CredHandle* credential, CtxtHandle* context,
                                      SecBufferDesc* input, uint32_t contextReq,
                                      uint32_t targetDataRep, CtxtHandle* newContext,
                                      SecBufferDesc* output, uint32_t* contextAttributes,
                                      TimeStamp* expiry) {
  SSPI_FORWARD(credential, AcceptSecurityContext, credential, context, input, contextReq,
               targetDataRep, newContext, output, contextAttributes, expiry);
}

// From here on the context handle selects the package, so a package has to put its name pointer
// into the contexts it creates, not only into its credentials.
SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) {
  SSPI_FORWARD(context, DeleteSecurityContext, context);
}

SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context, uint32_t attribute, void* buffer) {
  SSPI_FORWARD(context, QueryContextAttributesA, context, attribute, buffer);
}

SECURITY_STATUS MakeSignature(CtxtHandle* context, uint32_t qop, SecBufferDesc* message,
                              uint32_t sequence) {
  SSPI_FORWARD(context, MakeSignature, context, qop, message, sequence);
}

SECURITY_STATUS VerifySignature(CtxtHandle* context, SecBufferDesc* message, uint32_t sequence,
                                uint32_t* qop) {
  SSPI_FORWARD(context, VerifySignature, context, message, sequence, qop);
}

SECURITY_STATUS EncryptMessage(CtxtHandle* context, uint32_t qop, SecBufferDesc* message,
                               uint32_t sequence) {
  SSPI_FORWARD(context, EncryptMessage, context, qop, message, sequence);
}

SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message, uint32_t sequence,
                               uint32_t* qop) {
  SSPI_FORWARD(context, DecryptMessage, context, message, sequence, qop);
}

#undef SSPI_FORWARD

SECURITY_STATUS CompleteAuthToken(CtxtHandle*, SecBufferDesc*) { return SEC_E_OK; }
SECURITY_STATUS ApplyControlToken(CtxtHandle*, SecBufferDesc*) { return SEC_E_OK; }
SECURITY_STATUS ImpersonateSecurityContext(CtxtHandle*) { return SEC_E_OK; }
SECURITY_STATUS RevertSecurityContext(CtxtHandle*) { return SEC_E_OK; }
SECURITY_STATUS ExportSecurityContext(CtxtHandle*, uint32_t, SecBuffer*, void**) {
  return SEC_E_OK;
}
SECURITY_STATUS ImportSecurityContextA(const char*, SecBuffer*, void*, CtxtHandle*) {
  return SEC_E_OK;
}
SECURITY_STATUS QuerySecurityContextToken(CtxtHandle*, void**) { return SEC_E_OK; }
SECURITY_STATUS SetContextAttributesA(CtxtHandle*, uint32_t, void*, uint32_t) { return SEC_E_OK; }

// The initialisers are positional and must follow the member order of SecurityFunctionTableA. Some
// neighbours share a signature, such as MakeSignature and EncryptMessage, so swapping them would
// still compile and misroute calls. The nulls fill the reserved members and AddCredentialsA.
const SecurityFunctionTableA kDispatcher = {
    1,
    EnumerateSecurityPackagesA,
    QueryCredentialsAttributesA,
    AcquireCredentialsHandleA,
    FreeCredentialsHandle,
    nullptr,
    InitializeSecurityContextA,
    AcceptSecurityContext,
    CompleteAuthToken,
    DeleteSecurityContext,
    ApplyControlToken,
    QueryContextAttributesA,
    ImpersonateSecurityContext,
    RevertSecurityContext,
    MakeSignature,
    VerifySignature,
    FreeContextBuffer,
    QuerySecurityPackageInfoA,
    nullptr,
    nullptr,
    ExportSecurityContext,
    ImportSecurityContextA,
    nullptr,
    nullptr,
    QuerySecurityContextToken,
    EncryptMessage,
    DecryptMessage,
    SetContextAttributesA,
};

// The extra zeroed unit is the terminator. A count of 0 still allocates that one unit, so a null
// result means that memory ran out, not that the text was empty.
char16_t* duplicateUnits(const char16_t* units, size_t count) {
  auto* copy = static_cast<char16_t*>(std::calloc(count + 1, sizeof(char16_t)));
  if (copy && count) std::memcpy(copy, units, count * sizeof(char16_t));
  return copy;
}

// The count must not exceed what was allocated. OPENSSL_cleanse is used because a plain memset
// just before free may be optimised away.
void wipeAndFree(char16_t* units, size_t count) {
  if (!units) return;
  OPENSSL_cleanse(units, count * sizeof(char16_t));
  std::free(units);
}

}  // namespace

// All-ones is the empty state because it is the complement of a null pointer. A handle filled with
// zeros counts as set, so a handle should be emptied with this function rather than with memset.
void SecInvalidateHandle(SecHandle* handle) {
  if (handle) handle->dwLower = handle->dwUpper = ~uintptr_t(0);
}

bool SecIsValidHandle(const SecHandle* handle) {
  return handle && handle->dwLower != ~uintptr_t(0) && handle->dwUpper != ~uintptr_t(0);
}

// With 32-bit pointers, a record at 0x1000 is stored as 0xFFFFEFFF, and sspiHandleRecord
// complements it back to 0x1000. A null record becomes all-ones and so reads as an invalidated
// handle. packageName must be one of the shared arrays, not an equal string elsewhere, or the
// dispatcher will not recognise it.
void sspiSetHandle(SecHandle* handle, void* record, const char* packageName) {
  handle->dwLower = ~reinterpret_cast<uintptr_t>(record);
  handle->dwUpper = ~reinterpret_cast<uintptr_t>(packageName);
}

void* sspiHandleRecord(const SecHandle* handle) {
  if (!handle || handle->dwLower == ~uintptr_t(0)) return nullptr;
  return reinterpret_cast<void*>(~handle->dwLower);
}

SecBuffer* findBufferOfType(SecBufferDesc* descriptor, uint32_t type) {
  if (!descriptor || !descriptor->pBuffers) return nullptr;
  for (uint32_t i = 0; i < descriptor->cBuffers; ++i) {
    if (descriptor->pBuffers[i].BufferType == type) return &descriptor->pBuffers[i];
  }
  return nullptr;
}

// Releases the old contents first, so the struct must be initialised before the first call, as its
// default member values ensure. On failure it is left empty rather than holding the old bytes;
// BufferType is not touched.
bool allocOwnedBuffer(SecOwnedBuffer* buffer, size_t n) {
  freeOwnedBuffer(buffer);
  if (n > UINT32_MAX) return false;
  // A request for 0 bytes allocates one, so success gives a non-null pointer even though cbBuffer
  // is 0.
  buffer->pvBuffer = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
  if (!buffer->pvBuffer) return false;
  buffer->cbBuffer = uint32_t(n);
  return true;
}

void freeOwnedBuffer(SecOwnedBuffer* buffer) {
  if (buffer->pvBuffer) {
    OPENSSL_cleanse(buffer->pvBuffer, buffer->cbBuffer);
    std::free(buffer->pvBuffer);
  }
  buffer->pvBuffer = nullptr;
  buffer->cbBuffer = 0;
}

// Null and empty text both succeed with an empty result. On failure out is empty too, so only the
// return value tells the cases apart.
bool sspiUtf8ToUtf16(const char* text, std::u16string& out) {
  out.clear();
  if (!text || !*text) return true;
  char16_t* units = nullptr;
  // With the terminator: a text that stops converting early (not UTF-8)
  // does not end in the zero unit.
  const int count = utf8ToUtf16(CP_UTF8, 0, text, -1, &units, 0);
  // The count includes the terminator: "abc" gives 4 units with units[3] zero, and 3 units are
  // kept.
  const bool whole = count > 0 && units[count - 1] == 0;
  if (whole) out.assign(units, size_t(count - 1));
  if (units) {
    // The text may be a password, so the temporary units are wiped before they are freed. A failed
    // conversion may give a count that is not positive, which is clamped to 0 here.
    OPENSSL_cleanse(units, size_t(count > 0 ? count : 0) * sizeof(char16_t));
    std::free(units);
  }
  return whole;
}

// Failure gives an empty string, the same as empty input. The INT32_MAX limit keeps the cast of
// count to int from overflowing.
std::string sspiUtf16ToUtf8(const char16_t* units, size_t count) {
  if (!units || count == 0 || count > INT32_MAX) return std::string();
  char* bytes = nullptr;
  const int length = utf16ToUtf8(CP_UTF8, 0, units, int(count), &bytes, 0);
  std::string out = length > 0 ? std::string(bytes, size_t(length)) : std::string();
  std::free(bytes);
  return out;
}

// Overwrites the identity without freeing it, so one that already owns strings must go through
// freeIdentity first. A null text leaves its pointer null, while "" yields an allocated,
// terminated string of length 0.
bool identityFromUtf8(SEC_WINNT_AUTH_IDENTITY* identity, const char* user, const char* domain,
                      const char* password) {
  std::memset(identity, 0, sizeof *identity);
  identity->Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  struct Field {
    const char* text;
    char16_t** units;
    uint32_t* length;
  };
  const Field fields[] = {{user, &identity->User, &identity->UserLength},
                          {domain, &identity->Domain, &identity->DomainLength},
                          {password, &identity->Password, &identity->PasswordLength}};
  for (const Field& field : fields) {
    if (!field.text) continue;
    std::u16string units;
    // The size limit keeps the length representable in the identity's 32-bit field.
    if (!sspiUtf8ToUtf16(field.text, units) || units.size() >= UINT32_MAX) {
      OPENSSL_cleanse(units.data(), units.size() * sizeof(char16_t));
      freeIdentity(identity);
      return false;
    }
    *field.units = duplicateUnits(units.data(), units.size());
    *field.length = uint32_t(units.size());
    // Wiped before the allocation check so that the temporary copy is cleared on both outcomes. If
    // the allocation failed, the length is already set beside a null pointer; freeIdentity copes,
    // as wipeAndFree returns at once for null.
    OPENSSL_cleanse(units.data(), units.size() * sizeof(char16_t));
    if (!*field.units) {
      freeIdentity(identity);
      return false;
    }
  }
  return true;
}

// Copying and wiping must both use this count instead of PasswordLength. For a marked hash the
// length field says 2048 while copyIdentity allocates only 33 units, 32 digits and a terminator,
// so using the field would run far past the buffer.
size_t identityPasswordUnits(const SEC_WINNT_AUTH_IDENTITY* identity) {
  if (!identity->Password) return 0;
  return identity->PasswordLength == kSspiPasswordHashMarker ? 32 : identity->PasswordLength;
}

// The target is overwritten, not freed. A null source succeeds and gives an empty identity.
bool copyIdentity(SEC_WINNT_AUTH_IDENTITY* target, const SEC_WINNT_AUTH_IDENTITY* source) {
  std::memset(target, 0, sizeof *target);
  target->Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  if (!source) return true;
  // Separates the units to copy from the length to record. They differ only for a marked hash,
  // where count is 32 and keptLength stays 2048.
  struct Field {
    const char16_t* from;
    size_t count;
    char16_t** to;
    uint32_t* length;
    uint32_t keptLength;
  };
  const Field fields[] = {
      {source->User, source->UserLength, &target->User, &target->UserLength, source->UserLength},
      {source->Domain, source->DomainLength, &target->Domain, &target->DomainLength,
       source->DomainLength},
      {source->Password, identityPasswordUnits(source), &target->Password,
       &target->PasswordLength, source->PasswordLength},
  };
  for (const Field& field : fields) {
    // An empty string is not duplicated: its target pointer stays null with length 0, unlike in
    // identityFromUtf8.
    if (!field.from || field.count == 0) continue;
    *field.to = duplicateUnits(field.from, field.count);
    if (!*field.to) {
      freeIdentity(target);
      return false;
    }
    *field.length = field.keptLength;
  }
  return true;
}

// Zeroing at the end drops the pointers and lengths, so a second call on the same identity does
// nothing harmful.
void freeIdentity(SEC_WINNT_AUTH_IDENTITY* identity) {
  if (!identity) return;
  wipeAndFree(identity->User, identity->UserLength);
  wipeAndFree(identity->Domain, identity->DomainLength);
  wipeAndFree(identity->Password, identityPasswordUnits(identity));
  std::memset(identity, 0, sizeof *identity);
}

// A null identity still gives a record, with no strings in it. If copying fails, copyIdentity has
// already released its partial strings, so only the record is left to delete.
SspiCredentials* newCredentials(const SEC_WINNT_AUTH_IDENTITY* identity) {
  auto* record = new (std::nothrow) SspiCredentials{};
  if (record && !copyIdentity(&record->identity, identity)) {
    delete record;
    return nullptr;
  }
  return record;
}

// SspiCredentials has no destructor that releases its strings, so a bare delete would leak them
// and leave the password unwiped in memory.
void freeCredentials(SspiCredentials* credentials) {
  if (!credentials) return;
  freeIdentity(&credentials->identity);
  delete credentials;
}

// The identity arrives untyped and must point to a SEC_WINNT_AUTH_IDENTITY or be null. The caller
// keeps ownership of it and may free it afterwards. The handle is written only on success.
SECURITY_STATUS sspiAcquireIdentityCredentials(void* identity, CredHandle* credential,
                                               const char* packageName) {
  if (!credential) return SEC_E_INVALID_HANDLE;
  SspiCredentials* record = newCredentials(static_cast<SEC_WINNT_AUTH_IDENTITY*>(identity));
  if (!record) return SEC_E_INSUFFICIENT_MEMORY;
  sspiSetHandle(credential, record, packageName);
  return SEC_E_OK;
}

// Invalidating the handle makes a second release through it return SEC_E_INVALID_HANDLE here, or
// SEC_E_SECPKG_NOT_FOUND through the dispatcher. Other copies of the handle are not updated and
// must not be used again.
SECURITY_STATUS sspiFreeIdentityCredentials(CredHandle* credential) {
  auto* record = static_cast<SspiCredentials*>(sspiHandleRecord(credential));
  if (!record) return SEC_E_INVALID_HANDLE;
  freeCredentials(record);
  SecInvalidateHandle(credential);
  return SEC_E_OK;
}

// May be called repeatedly and from several threads; later callers wait until the first run has
// finished. The registry does not depend on it, as registry() creates it on demand and the reserve
// only allocates room ahead of time.
void securityGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The helper loads OpenSSL's error strings; it stays for the process.
    static ZSmartPtr<ZOpenSSLHelper> helper;
    ZOpenSSLHelper::create(helper);
    ContextBufferRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.slots.reserve(4);
  });
}

const SecurityFunctionTableA* InitSecurityInterfaceA() { return &kDispatcher; }

// Meant for two calls: size 0 with a null output reports the length, then a buffer of that length
// receives the text. "HTTP" and "gw" need 4 + 2 + 2 = 8 bytes, the last two being the slash and
// the terminator, and give "HTTP/gw". On success size is left as the caller set it.
uint32_t makeSpn(const char* serviceClass, const char* serviceName, const char*, uint16_t,
                 const char*, uint32_t* size, char* output) {
  if (!serviceClass || !serviceName || !size) return 87;
  if (!output && *size != 0) return 87;
  const size_t needed = std::strlen(serviceClass) + std::strlen(serviceName) + 2;
  if (*size == 0 || *size < needed) {
    *size = uint32_t(needed);
    return 111;
  }
  std::memcpy(output, serviceClass, std::strlen(serviceClass));
  output[std::strlen(serviceClass)] = '/';
  // Copies one byte more than the name's length, which brings the terminator along.
  std::memcpy(output + std::strlen(serviceClass) + 1, serviceName, std::strlen(serviceName) + 1);
  return 0;
}
