// The update verifier on Linux: archives made here with libarchive, signed
// with a key pair made here and pinned through the application setting.
// A signed archive passes and is extracted; every other archive fails with
// its log line and leaves nothing behind, inside the user's temporary
// folder or outside it.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/FileTestSupport.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZBase64.h"
#include "http/HTTPTesting_test.h"
#include "http/UpdaterTesting_test.h"
#include "http/ZCSVerifierLinux.h"

namespace {

using httptest::str;
using updatetest::Entry;
using updatetest::KeyPair;
using updatetest::listing;
using updatetest::makeArchive;

// A file that cannot be opened reads as an empty string, so a comparison with real content fails
// instead of throwing.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own key, pinned through the application setting, and a snapshot of the
// temporary folder's names. A test that extracts successfully has to remove the extracted folder
// itself, or its later comparison with m_before fails.
class ZCSVerifierLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZAppSettings::shared(m_settings);
    ASSERT_TRUE(m_settings);
    m_temporary = updatetest::temporaryFolder();
    // m_folder is a member and so exists before this snapshot. Wherever it lies, it cannot be
    // mistaken for something the verifier left behind.
    m_before = listing(m_temporary);
  }

  // Writes the archive (and the signature when given) into the test's
  // folder and runs the verifier; the answer's path, or empty.
  std::string verify(const std::string& archive, const std::string* signature,
                     const char* bundle = "Wendrow Client.app") {
    const std::string path = m_folder.at("update.tar");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the verifier reads it.
    std::ofstream(path, std::ios::binary) << archive;
    // Without a signature nothing is written, but an earlier call's ".sig" is not removed either.
    // A test that mixes signed and unsigned calls has to unlink it between them.
    if (signature) std::ofstream(path + ".sig") << *signature;
    ZSmartPtr<ZCSVerifier> verifier;
    ZCSVerifier::create(verifier);
    // The verifier comes from the base class's factory, so this also shows that the factory picks
    // the Linux class.
    EXPECT_TRUE(zCast<ZCSVerifierLinux>(verifier.get()));
    ZSmartPtr<ZString> out;
    // The string made for the bundle lives until the whole call has returned, which keeps the raw
    // pointer valid. A null bundle and an empty one stay different: null asks for no extraction,
    // while "" is a name that gets refused.
    verifier->verify(out, str(path), bundle ? str(bundle).get() : nullptr, str("Tessory"));
    return out ? httptest::text(out) : std::string();
  }

  updatetest::PinnedKey m_pinned;
  ZSmartPtr<ZAppSettings> m_settings;
  filetest::TemporaryFolder m_folder;
  std::string m_temporary;
  std::set<std::string> m_before;
};

// Folders come before their content, and the link "current" points to its sibling "bin". A read
// through the link therefore needs folder, file and link all to be in place.
const std::vector<Entry> kBundle = {
    {"Wendrow Client.app", AE_IFDIR, ""},
    {"Wendrow Client.app/bin", AE_IFDIR, ""},
    {"Wendrow Client.app/bin/wendrow-client", AE_IFREG, "#!/bin/sh\necho hi\n"},
    {"Wendrow Client.app/current", AE_IFLNK, "bin"},
};

TEST_F(ZCSVerifierLinuxTest, SignedArchivePassesAndIsExtracted) {
  // The same entries and expectations run once as tar and once as ZIP, each archive with its own
  // signature because the bytes differ.
  for (bool zip : {false, true}) {
    const std::string archive = makeArchive(kBundle, zip);
    const std::string signature = m_pinned.sign(archive);
    ZLogCapture log;
    const std::string bundle = verify(archive, &signature);
    ASSERT_FALSE(bundle.empty()) << zip;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the bundle lies in a folder named "update-..." in the temporary folder.
    EXPECT_EQ(bundle.rfind(m_temporary + "/update-", 0), 0u) << bundle;
    EXPECT_EQ(readText(bundle + "/current/wendrow-client"), "#!/bin/sh\necho hi\n");
    // The bundle is one name at the archive's top, so cutting the last component leaves the folder
    // made by mkdtemp.
    const std::string folder = bundle.substr(0, bundle.rfind('/'));
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // Mode 0700 is what mkdtemp gives; the extraction must not have widened it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(log.contains("Extracting into [" + folder + "]."));
    // After a success the folder belongs to the caller. Left here, it would break the comparison
    // with m_before at the end.
    wztest::removeWatchedPath(folder);
  }
  // Without a bundle name the archive itself is the answer.
  const std::string archive = makeArchive(kBundle);
  const std::string signature = m_pinned.sign(archive);
  EXPECT_EQ(verify(archive, &signature, nullptr), m_folder.at("update.tar"));
  EXPECT_EQ(listing(m_temporary), m_before);
}

TEST_F(ZCSVerifierLinuxTest, RefusesEveryOtherArchiveAndLeavesNothingBehind) {
  const std::string good = makeArchive(kBundle);
  const std::string goodSignature = m_pinned.sign(good);
  std::string flipped = goodSignature;
  // Swapping one letter for another of the base64 alphabet keeps the text decodable, so the
  // failure comes from checking the signature and not from decoding it.
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  KeyPair other;
  const std::string otherSignature = other.sign(good);
  // Half the archive plus 100 bytes ends before the tar's content does. The case signs these
  // shortened bytes, so the signature holds and only the extraction can refuse them.
  const std::string truncated = good.substr(0, good.size() / 2 + 100);
  // The process id keeps test runs at the same time from meeting each other's name in the shared
  // /tmp.
  const std::string outside = "wz-csverifier-outside-" + std::to_string(getpid());

  // Signs with the pinned key whatever the entries are. The signature check then passes, and a
  // refusal has to come from the extraction or the search for the bundle.
  auto signedArchive = [&](const std::vector<Entry>& entries) {
    const std::string bytes = makeArchive(entries);
    return std::make_pair(bytes, m_pinned.sign(bytes));
  };
  struct Case {
    const char* name;
    std::string archive;
    std::string signature;  // empty: no signature file
    std::string logLine;
  };
  // The first five cases carry their own archive. The fifteen after them are filled in below from
  // made, and an empty log line means that no particular line is expected. The folder case expects
  // "bin/" with a slash although its entry is given without one.
  std::vector<Case> cases = {
      {"no signature", good, "", ""},
      {"bad signature", good, flipped, "File is not signed correctly: -1."},
      {"wrong key", good, otherSignature, "File is not signed correctly: -1."},
      {"signature over other bytes", good + "x", goodSignature, "File is not signed correctly: -1."},
      {"truncated archive", truncated, m_pinned.sign(truncated), ""},
      {"zip-slip", "", "", "Refused archive entry [../" + outside + "]: path leaves the folder."},
      {"absolute path", "", "", "Refused archive entry [/tmp/" + outside + "]: path leaves the folder."},
      {"symlink out", "", "", "Refused archive entry [Wendrow Client.app/out]: symbolic link leaves the folder."},
      {"absolute symlink", "", "", "Refused archive entry [Wendrow Client.app/etc]: symbolic link leaves the folder."},
      {"symlink chain out", "", "", "Refused archive entry [a/x]: symbolic link leaves the folder."},
      {"write through a symlink", "", "", "Refused archive entry [Wendrow Client.app/current/evil]: folder on the path is missing or a link."},
      {"hard link", "", "", "Refused archive entry [Wendrow Client.app/hard]: hard link."},
      {"device file", "", "", "Refused archive entry [Wendrow Client.app/null]: not a file, folder or symbolic link."},
      {"path too deep", "", "", "Refused archive entry [Wendrow Client.app/d/d/"},
      {"sparse file", "", "", "Refused archive entry [Wendrow Client.app/hole]: data damaged or too long."},
      {"file over a file", "", "", "Refused archive entry [Wendrow Client.app/bin]: file cannot be made."},
      {"link over a file", "", "", "Refused archive entry [Wendrow Client.app/bin]: symbolic link cannot be made."},
      {"folder over a file", "", "", "Refused archive entry [Wendrow Client.app/bin/]: folder cannot be made."},
      {"bundle is a link", "", "", "No executable found at ["},
      {"no bundle inside", "", "", ""},
  };
  std::string deep = "Wendrow Client.app";
  // This gives 101 names, and the file "f" below makes 102, against a limit of 64. The path is
  // only 220 bytes long, far under 1024, so the depth alone has to refuse it.
  for (int i = 0; i < 100; ++i) deep += "/d";
  // One list of entries for each case from index 5 on, in the same order. In the link chain,
  // "a/b/up" leads to the root by its names, and "../a/b/up/.." counts 0, 1, 2, 3, 2 from depth 1,
  // so both look inside. Followed for real, "up" is the root and the last ".." leaves it. The
  // sparse file's 4 bytes end exactly at 1 GiB, which is below the 2 GiB limit on extracted data.
  const std::vector<std::vector<Entry>> made = {
      {{"../" + outside, AE_IFREG, "x"}},
      {{"/tmp/" + outside, AE_IFREG, "x"}},
      {{"Wendrow Client.app", AE_IFDIR, ""}, {"Wendrow Client.app/out", AE_IFLNK, "../../" + outside}},
      {{"Wendrow Client.app", AE_IFDIR, ""}, {"Wendrow Client.app/etc", AE_IFLNK, "/etc"}},
      // Each link stays inside by its names; the second reaches out through
      // the first.
      {{"a/b/up", AE_IFLNK, "../.."}, {"a/x", AE_IFLNK, "../a/b/up/.."}},
      {{"Wendrow Client.app", AE_IFDIR, ""}, {"Wendrow Client.app/current", AE_IFLNK, "."},
       {"Wendrow Client.app/current/evil", AE_IFREG, "x"}},
      {{"Wendrow Client.app/bin", AE_IFREG, "x"}, {"Wendrow Client.app/hard", AE_IFREG, "/etc/passwd", true}},
      {{"Wendrow Client.app/null", AE_IFCHR, ""}},
      {{deep + "/f", AE_IFREG, "x"}},
      // 1 GiB of file from a few bytes of archive.
      {{"Wendrow Client.app/bin", AE_IFREG, "x"},
       {"Wendrow Client.app/hole", AE_IFREG, "tail", false, 1ll << 30, (1ll << 30) - 4}},
      {{"Wendrow Client.app/bin", AE_IFREG, "x"}, {"Wendrow Client.app/bin", AE_IFREG, "y"}},
      {{"Wendrow Client.app/bin", AE_IFREG, "x"}, {"Wendrow Client.app/bin", AE_IFLNK, "other"}},
      {{"Wendrow Client.app/bin", AE_IFREG, "x"}, {"Wendrow Client.app/bin", AE_IFDIR, ""}},
      // Inside the folder, but the answer has to be the bundle itself.
      {{"real/bin", AE_IFREG, "x"}, {"Wendrow Client.app", AE_IFLNK, "real"}},
      {{"Other.app/bin", AE_IFREG, "x"}},
  };
  // The offset 5 ties the two lists together: made[0] goes to "zip-slip" at cases[5] and made[14]
  // to "no bundle inside" at cases[19]. A case inserted among the first five needs this number
  // raised, and one added later needs its entries at the matching place.
  for (size_t i = 0; i < made.size(); ++i) {
    auto [bytes, signature] = signedArchive(made[i]);
    cases[5 + i].archive = bytes;
    cases[5 + i].signature = signature;
  }
  cases.back().logLine = "No executable found at [";
  for (const Case& c : cases) {
    // A fresh capture for each case, so a line logged by an earlier one cannot satisfy this one.
    ZLogCapture log;
    EXPECT_EQ(verify(c.archive, c.signature.empty() ? nullptr : &c.signature), "") << c.name;
    if (!c.logLine.empty()) {
      bool found = false;
      // Only the start of a line is compared, because some expected texts stop before a path that
      // is long or holds the random folder name.
      for (const std::string& line : log.lines()) found |= line.rfind(c.logLine, 0) == 0;
      EXPECT_TRUE(found) << c.name << ": no line starting " << c.logLine;
    }
    if (c.signature.empty()) {
      EXPECT_TRUE(log.contains("File is not signed: no signature at [" + m_folder.at("update.tar") +
                               ".sig]."))
          << c.name;
    }
    // A refusal after extraction has begun must also remove the folder with the entries already
    // written, as in the cases where only the second entry is bad.
    EXPECT_EQ(listing(m_temporary), m_before) << c.name;
    // The escapes aim at the temporary folder's parent and /tmp.
    EXPECT_EQ(access((m_temporary + "/../" + outside).c_str(), F_OK), -1) << c.name;
    EXPECT_EQ(access(("/tmp/" + outside).c_str(), F_OK), -1) << c.name;
    // The next case may have no signature to write, and a leftover file would then be read in its
    // place.
    unlink(m_folder.at("update.tar.sig").c_str());
  }
}

TEST_F(ZCSVerifierLinuxTest, BuiltInKeyIsUsedWithoutTheSetting) {
  // With the setting gone the built-in key applies. The archive is well signed, but by another
  // key, so it has to be refused.
  m_settings->removeObjectForKey(str(ZCSVerifierLinux::kPublicKeySetting));
  const std::string archive = makeArchive(kBundle);
  const std::string signature = m_pinned.sign(archive);
  ZLogCapture log;
  EXPECT_EQ(verify(archive, &signature), "");
  EXPECT_TRUE(log.contains("File is not signed correctly: -1."));
  // An unusable key in the setting fails closed too.
  m_settings->setObjectForKey(str("not a key"), str(ZCSVerifierLinux::kPublicKeySetting));
  // Same archive and signature, but the expected line differs: an unusable key is reported as such
  // and does not fall back to the built-in key.
  EXPECT_EQ(verify(archive, &signature), "");
  EXPECT_TRUE(log.contains("No usable public key for verification."));
}

TEST_F(ZCSVerifierLinuxTest, MissingArgumentsAnswerNull) {
  ZLogCapture log;
  ZSmartPtr<ZCSVerifier> verifier;
  ZCSVerifier::create(verifier);
  ZSmartPtr<ZString> out;
  // First the archive path is absent, then the signer. Both calls leave the answer empty.
  verifier->verify(out, nullptr, nullptr, str("Tessory"));
  EXPECT_FALSE(out);
  verifier->verify(out, str(m_folder.at("x")), nullptr, nullptr);
  EXPECT_FALSE(out);
  EXPECT_TRUE(log.contains("No data for verification specified."));
  // A signer is needed even for a well-signed archive.
  const std::string archive = makeArchive(kBundle);
  // Here archive, signature and bundle name are all good, which leaves the absent signer as the
  // only reason to refuse.
  std::ofstream(m_folder.at("update.tar"), std::ios::binary) << archive;
  std::ofstream(m_folder.at("update.tar.sig")) << m_pinned.sign(archive);
  verifier->verify(out, str(m_folder.at("update.tar")), str("Wendrow Client.app"), nullptr);
  EXPECT_FALSE(out);
  EXPECT_EQ(listing(m_temporary), m_before);
  // All needed arguments are given but the file does not exist, which is reported by a line of its
  // own.
  verifier->verify(out, str(m_folder.at("missing.tar")), nullptr, str("Tessory"));
  EXPECT_FALSE(out);
  EXPECT_TRUE(log.contains("Archive not readable at [" + m_folder.at("missing.tar") + "]."));
}

// The bundle is named by the caller: one name at the archive's top, nothing
// reached through a path.
TEST_F(ZCSVerifierLinuxTest, BundleIsOneNameAtTheTop) {
  const std::string archive = makeArchive(kBundle);
  const std::string signature = m_pinned.sign(archive);
  // The first three names lead to things that do exist in the archive, so it is the form of the
  // name that is refused. The empty string is not the same as null, which would return the archive
  // path.
  for (const char* bundle :
       {"Wendrow Client.app/bin", "./Wendrow Client.app", "Wendrow Client.app/", "..", ""}) {
    ZLogCapture log;
    EXPECT_EQ(verify(archive, &signature, bundle), "") << bundle;
    EXPECT_TRUE(log.contains(std::string("No executable found at [") + bundle + "].")) << bundle;
    EXPECT_EQ(listing(m_temporary), m_before) << bundle;
  }
}

// The whole signature file counts against its limit, white space included.
TEST_F(ZCSVerifierLinuxTest, SignatureFileIsReadUpToItsLimit) {
  const std::string archive = makeArchive(kBundle);
  std::string signature = m_pinned.sign(archive);
  // Newlines pad the base64 text to exactly 4096 bytes. The signature still decodes, so a file at
  // the limit passes.
  signature.resize(ZCSVerifierLinux::kMaxSignatureLength, '\n');
  const std::string bundle = verify(archive, &signature);
  ASSERT_FALSE(bundle.empty());
  wztest::removeWatchedPath(bundle.substr(0, bundle.rfind('/')));
  // Byte 4097 is only another newline, yet the whole file is now treated as if there were no
  // signature.
  signature += '\n';
  ZLogCapture log;
  EXPECT_EQ(verify(archive, &signature), "");
  EXPECT_TRUE(log.contains("File is not signed: no signature at [" + m_folder.at("update.tar") +
                           ".sig]."));
  EXPECT_EQ(listing(m_temporary), m_before);
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Writes the public half only, in the PEM form that checkSignature takes.
std::string publicPEM(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* bytes = nullptr;
  // The pointer leads into memory owned by the BIO. The returned string copies it before the BIO
  // is freed on leaving the function.
  const long length = BIO_get_mem_data(bio.get(), &bytes);
  return std::string(bytes, static_cast<size_t>(length));
}

// The raw signature over the bytes; digest null for the Edwards curves.
std::string signWith(EVP_PKEY* key, const EVP_MD* digest, const std::string& bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The signing is done in one shot over all the bytes, since the Edwards curves have no piecewise
  // form in this interface.
  EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key), 1);
  // With no output buffer the call signs nothing and only reports the largest size the signature
  // can have.
  EVP_DigestSign(context.get(), nullptr, &length, data, bytes.size());
  std::string signature(length, '\0');
  EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()),
                           &length, data, bytes.size()),
            1);
  // The second call sets the real length, which can be smaller. An ECDSA signature on P-256 takes
  // up to 72 bytes but often 70 or 71, and the unused zero bytes would otherwise count as part of
  // it.
  signature.resize(length);
  return signature;
}

// Every kind of signing key the setting may pin: the right signature
// passes, anything else (a malformed one too, which some kinds answer with
// an error rather than a plain no) fails.
TEST(ZCSVerifierLinuxSignatureTest, ChecksEveryKindOfSigningKey) {
  struct Case {
    const char* name;
    KeyPtr key;
    const EVP_MD* digest;
  };
  // A plain array builds the cases in place, which the move-only key pointer needs. The RSA size
  // is passed as size_t because the function reads it from variable arguments, where a plain int
  // would have the wrong type.
  Case cases[] = {
      {"Ed25519", KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free), nullptr},
      {"Ed448", KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"), EVP_PKEY_free), nullptr},
      {"RSA", KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}), EVP_PKEY_free),
       EVP_sha256()},
      {"EC", KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free),
       EVP_sha256()},
  };
  const std::string bytes = "the archive's bytes";
  for (const Case& c : cases) {
    // Key generation answers null on failure, and the steps below would use the key without
    // looking.
    ASSERT_TRUE(c.key) << c.name;
    const std::string pem = publicPEM(c.key.get());
    const std::string signature = signWith(c.key.get(), c.digest, bytes);
    EXPECT_TRUE(ZCSVerifierLinux::checkSignature(bytes, signature, pem)) << c.name;
    std::string flipped = signature;
    // Changes a single bit and keeps the length. For Ed25519's 64 bytes that is a bit of byte 32.
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_FALSE(ZCSVerifierLinux::checkSignature(bytes, flipped, pem)) << c.name;
    EXPECT_FALSE(ZCSVerifierLinux::checkSignature(bytes + "x", signature, pem)) << c.name;
    EXPECT_FALSE(ZCSVerifierLinux::checkSignature(bytes, "not a signature", pem)) << c.name;
    EXPECT_FALSE(ZCSVerifierLinux::checkSignature(bytes, "", pem)) << c.name;
  }
  // A key that cannot sign at all.
  KeyPtr agreement(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), EVP_PKEY_free);
  ASSERT_TRUE(agreement);
  // The X25519 key is a well-formed PEM public key and 64 bytes is a usual signature length, so
  // neither the parsing of the key nor an odd length explains the refusal.
  EXPECT_FALSE(ZCSVerifierLinux::checkSignature(bytes, std::string(64, 'x'),
                                                publicPEM(agreement.get())));
}

// The expected answers follow a count that starts at depth: a name adds one, ".." takes one, "."
// and empty names change nothing, and falling below zero is outside. "a/../.." from 0 gives 1, 0,
// -1 and is outside; "../x" from 1 gives 0, 1 and is inside. An absolute or empty target is
// outside at whatever depth.
TEST(ZCSVerifierLinuxSignatureTest, LinkTargetsJudgedByNames) {
  struct Case {
    const char* target;
    size_t depth;
    bool inside;
  } cases[] = {
      {"bin", 0, true},          {"..", 0, false},        {"../x", 1, true},
      {"../../x", 1, false},     {"a/..", 0, true},       {"a/../..", 0, false},
      {".././..", 1, false},     {"././/bin", 0, true},   {"/etc", 3, false},
      {"", 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZCSVerifierLinux::linkTargetStaysInside(c.target, c.depth), c.inside)
        << c.target << " at " << c.depth;
}

// Extracts the archive beneath the folder; whether it was taken.
bool extractInto(const filetest::TemporaryFolder& folder, const std::string& archive) {
  const int fd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An ASSERT cannot be used here because the function returns a value.
  EXPECT_GE(fd, 0);
  const bool ok = ZCSVerifierLinux::extract(archive.data(), archive.size(), fd);
  // The extraction only borrows the descriptor, so it is closed here whether the archive was taken
  // or not.
  close(fd);
  return ok;
}

// Archives as ordinary tools write them are taken whole.
TEST(ZCSVerifierLinuxExtractTest, TakesOrdinaryArchiveShapes) {
  std::string deepest;
  // Counting from 1 gives 63 folders, and the file "f" appended below makes exactly the 64 names
  // allowed.
  for (size_t i = 1; i < ZCSVerifierLinux::kMaxPathDepth; ++i) deepest += "d/";
  std::string longest;
  for (int i = 0; i < 4; ++i) longest += std::string(200, 'n') + "/";
  // Four folders of 200 letters and a slash take 804 bytes, which leaves 220 for the file and 1024
  // in all. The path is split up because a single name may have at most 255 bytes on usual file
  // systems.
  longest += std::string(ZCSVerifierLinux::kMaxPathLength - longest.size(), 'f');
  // The second shape names "a/b/f" before its folders, so the extraction has to make absent
  // parents and later accept the entries for folders that already exist.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string present;
  } cases[] = {
      {"tar run inside the folder",
       {{"./", AE_IFDIR, ""}, {"./app/", AE_IFDIR, ""}, {"./app/bin", AE_IFREG, "x"}},
       "app/bin"},
      {"folder after its content",
       {{"a/b/f", AE_IFREG, "x"}, {"a/b", AE_IFDIR, ""}, {"a", AE_IFDIR, ""}},
       "a/b/f"},
      {"link to nothing", {{"f", AE_IFREG, "x"}, {"gone", AE_IFLNK, "missing"}}, "gone"},
      {"link through a file", {{"f", AE_IFREG, "x"}, {"through", AE_IFLNK, "f/x"}}, "through"},
      {"deepest path", {{deepest + "f", AE_IFREG, "x"}}, deepest + "f"},
      {"longest path", {{longest, AE_IFREG, "x"}}, longest},
  };
  for (const Case& c : cases) {
    filetest::TemporaryFolder folder;
    ZLogCapture log;
    EXPECT_TRUE(extractInto(folder, makeArchive(c.entries))) << c.name;
    struct stat info;
    // The links in these cases lead to nothing, so following them would fail. lstat looks at the
    // link itself.
    EXPECT_EQ(lstat(folder.at(c.present).c_str(), &info), 0) << c.name;
  }
  // Any execute bit makes the file executable; none leaves it plain.
  filetest::TemporaryFolder folder;
  // The last number of each entry is its mode: 0750 has execute bits, 0640 has none.
  ASSERT_TRUE(extractInto(folder, makeArchive({{"run", AE_IFREG, "x", false, 0, 0, 0750},
                                               {"data", AE_IFREG, "x", false, 0, 0, 0640}})));
  struct stat run, data;
  ASSERT_EQ(stat(folder.at("run").c_str(), &run), 0);
  ASSERT_EQ(stat(folder.at("data").c_str(), &data), 0);
  EXPECT_EQ(run.st_mode & 0100, 0100u);
  EXPECT_EQ(data.st_mode & 0111, 0u);
}

// The same folder over and over in a gzip tar: many entries in few bytes.
std::string manyEntries(uint64_t count) {
  // Uncompressed, 100001 headers of 512 bytes are 51,200,512 bytes. They fit in these 8 MiB
  // because equal headers shrink well under gzip.
  std::vector<char> buffer(8 << 20);
  size_t used = 0;
  struct archive* writer = archive_write_new();
  archive_write_set_format_ustar(writer);
  archive_write_add_filter_gzip(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "d/");
  archive_entry_set_filetype(entry, AE_IFDIR);
  archive_entry_set_perm(entry, 0755);
  // Writing a header does not use the entry up, so one object serves for all of them.
  for (uint64_t i = 0; i < count; ++i) archive_write_header(writer, entry);
  archive_entry_free(entry);
  // Closing flushes what gzip still holds and the end of the archive. Only then is the count in
  // used final.
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

TEST(ZCSVerifierLinuxExtractTest, RefusesEntriesPastTheLimit) {
  filetest::TemporaryFolder folder;
  ZLogCapture log;
  // One entry more than the 100000 allowed. Those before it repeat the same folder, which is
  // accepted, so the count is what stops the archive.
  EXPECT_FALSE(extractInto(folder, manyEntries(ZCSVerifierLinux::kMaxEntries + 1)));
  EXPECT_TRUE(log.contains("Refused archive entry [d/]: too many entries."));
}

// One name or one byte past the limits is refused.
TEST(ZCSVerifierLinuxExtractTest, RefusesPathsPastTheLimits) {
  std::string deep;
  // Here 64 folders plus "f" make 65 names in only 129 bytes, so only the depth limit is passed.
  for (size_t i = 0; i < ZCSVerifierLinux::kMaxPathDepth; ++i) deep += "d/";
  std::string longName;
  for (int i = 0; i < 4; ++i) longName += std::string(200, 'n') + "/";
  // The file name gets 221 letters, for 1025 bytes in five names, so only the length limit is
  // passed.
  longName += std::string(ZCSVerifierLinux::kMaxPathLength + 1 - longName.size(), 'f');
  for (const std::string& name : {deep + "f", longName}) {
    filetest::TemporaryFolder folder;
    ZLogCapture log;
    EXPECT_FALSE(extractInto(folder, makeArchive({{name, AE_IFREG, "x"}}))) << name;
    // A log line holds 1023 bytes at most: the reason may be cut off.
    const std::string line = "Refused archive entry [" + name + "]: path too deep or too long.";
    bool found = false;
    // The line is cut the same way before comparing. For the long path, the 23 bytes of text
    // before it leave room for only 1000 of its 1025, so the reason is never seen. The deep path's
    // line is compared in full.
    for (const std::string& logged : log.lines())
      found |= logged == line.substr(0, std::min<size_t>(line.size(), 1023));
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
