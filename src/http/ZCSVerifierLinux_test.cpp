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

#include <fstream>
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

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ZCSVerifierLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZAppSettings::shared(m_settings);
    ASSERT_TRUE(m_settings);
    m_temporary = updatetest::temporaryFolder();
    m_before = listing(m_temporary);
  }

  // Writes the archive (and the signature when given) into the test's
  // folder and runs the verifier; the answer's path, or empty.
  std::string verify(const std::string& archive, const std::string* signature,
                     const char* bundle = "Wendrow Client.app") {
    const std::string path = m_folder.at("update.tar");
    std::ofstream(path, std::ios::binary) << archive;
    if (signature) std::ofstream(path + ".sig") << *signature;
    ZSmartPtr<ZCSVerifier> verifier;
    ZCSVerifier::create(verifier);
    EXPECT_TRUE(zCast<ZCSVerifierLinux>(verifier.get()));
    ZSmartPtr<ZString> out;
    verifier->verify(out, str(path), bundle ? str(bundle).get() : nullptr, str("Tessory"));
    return out ? httptest::text(out) : std::string();
  }

  updatetest::PinnedKey m_pinned;
  ZSmartPtr<ZAppSettings> m_settings;
  filetest::TemporaryFolder m_folder;
  std::string m_temporary;
  std::set<std::string> m_before;
};

const std::vector<Entry> kBundle = {
    {"Wendrow Client.app", AE_IFDIR, ""},
    {"Wendrow Client.app/bin", AE_IFDIR, ""},
    {"Wendrow Client.app/bin/wendrow-client", AE_IFREG, "#!/bin/sh\necho hi\n"},
    {"Wendrow Client.app/current", AE_IFLNK, "bin"},
};

TEST_F(ZCSVerifierLinuxTest, SignedArchivePassesAndIsExtracted) {
  for (bool zip : {false, true}) {
    const std::string archive = makeArchive(kBundle, zip);
    const std::string signature = m_pinned.sign(archive);
    ZLogCapture log;
    const std::string bundle = verify(archive, &signature);
    ASSERT_FALSE(bundle.empty()) << zip;
    EXPECT_EQ(bundle.rfind(m_temporary + "/update-", 0), 0u) << bundle;
    EXPECT_EQ(readText(bundle + "/current/wendrow-client"), "#!/bin/sh\necho hi\n");
    const std::string folder = bundle.substr(0, bundle.rfind('/'));
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(log.contains("Extracting into [" + folder + "]."));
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
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  KeyPair other;
  const std::string otherSignature = other.sign(good);
  const std::string truncated = good.substr(0, good.size() / 2 + 100);
  const std::string outside = "wz-csverifier-outside-" + std::to_string(getpid());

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
      {"no bundle inside", "", "", ""},
  };
  std::string deep = "Wendrow Client.app";
  for (int i = 0; i < 100; ++i) deep += "/d";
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
      {{"Other.app/bin", AE_IFREG, "x"}},
  };
  for (size_t i = 0; i < made.size(); ++i) {
    auto [bytes, signature] = signedArchive(made[i]);
    cases[5 + i].archive = bytes;
    cases[5 + i].signature = signature;
  }
  cases.back().logLine = "No executable found at [";
  for (const Case& c : cases) {
    ZLogCapture log;
    EXPECT_EQ(verify(c.archive, c.signature.empty() ? nullptr : &c.signature), "") << c.name;
    if (!c.logLine.empty()) {
      bool found = false;
      for (const std::string& line : log.lines()) found |= line.rfind(c.logLine, 0) == 0;
      EXPECT_TRUE(found) << c.name << ": no line starting " << c.logLine;
    }
    if (c.signature.empty()) {
      EXPECT_TRUE(log.contains("File is not signed: no signature at [" + m_folder.at("update.tar") +
                               ".sig]."))
          << c.name;
    }
    EXPECT_EQ(listing(m_temporary), m_before) << c.name;
    // The escapes aim at the temporary folder's parent and /tmp.
    EXPECT_EQ(access((m_temporary + "/../" + outside).c_str(), F_OK), -1) << c.name;
    EXPECT_EQ(access(("/tmp/" + outside).c_str(), F_OK), -1) << c.name;
    unlink(m_folder.at("update.tar.sig").c_str());
  }
}

TEST_F(ZCSVerifierLinuxTest, BuiltInKeyIsUsedWithoutTheSetting) {
  m_settings->removeObjectForKey(str(ZCSVerifierLinux::kPublicKeySetting));
  const std::string archive = makeArchive(kBundle);
  const std::string signature = m_pinned.sign(archive);
  ZLogCapture log;
  EXPECT_EQ(verify(archive, &signature), "");
  EXPECT_TRUE(log.contains("File is not signed correctly: -1."));
  // An unusable key in the setting fails closed too.
  m_settings->setObjectForKey(str("not a key"), str(ZCSVerifierLinux::kPublicKeySetting));
  EXPECT_EQ(verify(archive, &signature), "");
  EXPECT_TRUE(log.contains("No usable public key for verification."));
}

TEST_F(ZCSVerifierLinuxTest, MissingArgumentsAnswerNull) {
  ZLogCapture log;
  ZSmartPtr<ZCSVerifier> verifier;
  ZCSVerifier::create(verifier);
  ZSmartPtr<ZString> out;
  verifier->verify(out, nullptr, nullptr, str("Tessory"));
  EXPECT_FALSE(out);
  verifier->verify(out, str(m_folder.at("x")), nullptr, nullptr);
  EXPECT_FALSE(out);
  EXPECT_TRUE(log.contains("No data for verification specified."));
}

}  // namespace
