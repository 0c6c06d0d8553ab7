/*
 * Provides a security function table for the CredSSP package name in which outbound credentials go
 * to the shared identity helpers and a context is a mere marker. No tokens are produced: the first
 * InitializeSecurityContextA creates the marker, later calls find it, and DeleteSecurityContext
 * frees it. The message entries return SEC_E_OK and leave the buffers as they are.
 */
#include "rdp/compat/CompatCredssp.h"

#include <new>

#include "rdp/compat/CompatSspiPackages.h"

namespace {

// Holds no state; its allocation gives the handle a record, which is how the functions below tell
// a live context.
struct CredsspContext {
  uint8_t placeholder = 0;
};

// For any use but outbound it reports success without touching the credential handle.
SECURITY_STATUS AcquireCredentialsHandleA(const char*, const char*, uint32_t credentialUse,
                                          void*, void* authData, void*, void*,
                                          CredHandle* credential, TimeStamp*) {
  if (credentialUse != SECPKG_CRED_OUTBOUND) return SEC_E_OK;
  return sspiAcquireIdentityCredentials(authData, credential, kSspiCredsspName);
}

// The names query succeeds but writes nothing to the caller's buffer.
SECURITY_STATUS QueryCredentialsAttributesA(CredHandle*, uint32_t attribute, void*) {
  return attribute == SECPKG_CRED_ATTR_NAMES ? SEC_E_OK : SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) {
  return sspiFreeIdentityCredentials(credential);
}

SECURITY_STATUS InitializeSecurityContextA(CredHandle*, CtxtHandle* context, const char*,
                                           uint32_t, uint32_t, uint32_t, SecBufferDesc*,
                                           uint32_t, CtxtHandle* newContext, SecBufferDesc*,
                                           uint32_t*, TimeStamp*) {
  // A context that already has a record is accepted unchanged, and newContext is then not written.
  // Otherwise newContext is required and receives the new record, which the caller releases
  // through DeleteSecurityContext.
  if (!sspiHandleRecord(context)) {
    if (!newContext) return SEC_E_INVALID_HANDLE;
    // The nothrow form turns an allocation failure into a status code instead of an exception.
    auto* created = new (std::nothrow) CredsspContext;
    if (!created) return SEC_E_INSUFFICIENT_MEMORY;
    sspiSetHandle(newContext, created, kSspiCredsspName);
  }
  return SEC_E_OK;
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) {
  auto* record = static_cast<CredsspContext*>(sspiHandleRecord(context));
  if (!record) return SEC_E_INVALID_HANDLE;
  delete record;
  // Clears the handle so that it no longer refers to the freed record.
  SecInvalidateHandle(context);
  return SEC_E_OK;
}

// No attribute is supported, so this never succeeds; the handle is checked first, then the buffer.
SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context, uint32_t, void* buffer) {
  if (!sspiHandleRecord(context)) return SEC_E_INVALID_HANDLE;
  if (!buffer) return SEC_E_INSUFFICIENT_MEMORY;
  return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS MessageNoOp(CtxtHandle*, uint32_t, SecBufferDesc*, uint32_t) { return SEC_E_OK; }
SECURITY_STATUS UnsealNoOp(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*) { return SEC_E_OK; }

// Entries are matched to the table's members by position alone, so their order must follow the
// structure. A null entry is an operation this package does not offer.
const SecurityFunctionTableA kCredsspTable = {
    1,
    nullptr,
    QueryCredentialsAttributesA,
    AcquireCredentialsHandleA,
    FreeCredentialsHandle,
    nullptr,
    InitializeSecurityContextA,
    nullptr,
    nullptr,
    DeleteSecurityContext,
    nullptr,
    QueryContextAttributesA,
    nullptr,
    nullptr,
    MessageNoOp,
    UnsealNoOp,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    MessageNoOp,
    UnsealNoOp,
    nullptr,
};

}  // namespace

// The table is static and constant: callers share it and must not free it.
const SecurityFunctionTableA* credsspSecurityFunctionTable() { return &kCredsspTable; }
