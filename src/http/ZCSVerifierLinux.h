// The update verifier on Linux, where the platform's code signing, ditto
// and xar do not exist. An update archive passes only with a detached
// signature beside it ("<archive>.sig", the signature in base64) made over
// its exact bytes with the private half of the pinned public key: the
// application setting "updateSigningPublicKey" (a PEM public key; Ed25519
// or Ed448 signing the bytes, RSA or EC a SHA-256 digest), by default the
// maker's key built in here. "Signed by the signer" means signed by that
// key; the signer name is only logged. No signature, a bad one, another
// key or an unusable key all fail.
//
// The archive is read once into memory; the signature is checked over
// that copy and the same copy is extracted (ZIP or tar, through libarchive)
// into a fresh private folder made by mkdtemp in the user's temporary
// folder. Entries are written beneath the folder's descriptor with
// O_EXCL | O_NOFOLLOW; absolute paths, "..", hard links, device files,
// FIFOs and symbolic links that point out of the folder are refused, and
// so are archives over the size and entry limits below. A refused archive
// leaves nothing behind.
// Log lines use the tag "ZCSVerifier" and no object.
//
// Threading: no shared state; verify() blocks the caller. Owns nothing
// between calls; a passed bundle stays in its folder for the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/ZCSVerifier.h"

class ZCSVerifierLinux : public ZCSVerifier {
  Z_DECLARE_CLASS(ZCSVerifierLinux, ZCSVerifier)

 public:
  static constexpr const char kPublicKeySetting[] = "updateSigningPublicKey";
  // The maker's public key, the setting's default.
  static const char kBuiltInPublicKey[];
  static constexpr uint64_t kMaxArchiveLength = 1ull << 30;
  static constexpr uint64_t kMaxExtractedLength = 2ull << 30;
  static constexpr uint64_t kMaxEntries = 100000;
  // An entry's path: at most this many names and bytes.
  static constexpr size_t kMaxPathDepth = 64;
  static constexpr size_t kMaxPathLength = 1024;
  static constexpr size_t kMaxSignatureLength = 4096;

  static ZObject* createInstance();

  void verify(ZSmartPtr<ZString>& out, const ZString* archivePath, const ZString* bundleName,
              const ZString* signerName) override;

  // Whether the signature over the bytes verifies with the PEM public key.
  static bool checkSignature(const std::string& bytes, const std::string& signature,
                             const std::string& publicKeyPEM);
  // Extracts the archive's bytes beneath the folder's descriptor; false,
  // after a log line, at the first refused entry or a damaged archive
  // (what was written stays; the caller removes the folder).
  static bool extract(const void* bytes, size_t length, int folderFd);
  // Whether the link at the path (relative to the folder's descriptor)
  // resolves beneath the folder; the kernel follows every link on the way
  // (RESOLVE_BENEATH), so chains of links are judged too. A link to
  // something missing stays inside.
  static bool linkResolvesBeneath(int folderFd, const std::string& path);
  // Whether a link in a folder at depth (the folder's number of names
  // below the root) with the target stays beneath the root when read by
  // names alone, whatever exists on the way.
  static bool linkTargetStaysInside(std::string_view target, size_t depth);

 private:
  // The setting's PEM text, or the built-in one.
  static std::string publicKeyPEM();
};
