/*
 * Holds ZOpenSSLContext::matchHostName() against the openssl command-line program, so that the
 * host rules are measured by a second judge. For each case it issues a leaf certificate, writes it
 * beside a shared root and intermediate, and lets both sides decide. The answers must also fit the
 * expectation written in the table. The test is skipped where the program is not installed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/ZOpenSSLContext.h"

namespace {

using namespace ssltest;

// Chooses the option for the openssl run; a host such as "::1" has to go to -verify_ip, since
// -verify_hostname would compare it as a DNS name.
bool isAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Host matching checked against "openssl verify -verify_hostname" (and
// -verify_ip for addresses): a valid chain, so that the name alone decides.
TEST(ZOpenSSLContextPeerTest, HostMatchingAgreesWithOpenSSLVerify) {
  std::string openssl = findProgram("openssl");
  if (openssl.empty()) GTEST_SKIP() << "the openssl program is not installed (package openssl)";

  Authority ca;
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string root = dir.write("root.pem", pemOf(ca.root.get()));
  std::string mid = dir.write("mid.pem", pemOf(ca.intermediate.get()));

  // The first three members go into the leaf certificate and host is what is looked for. With
  // opensslDiffers set, openssl must say yes where matches says no.
  struct Case {
    std::string commonName;
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    std::string host;
    bool matches;
    // OpenSSL takes a host with a leading dot as a parent domain; such a
    // name matches nothing here.
    bool opensslDiffers = false;
  } cases[] = {
      {"", {"example.com"}, {}, "example.com", true},
      {"", {"example.com"}, {}, "EXAMPLE.Com", true},
      {"", {"Example.COM"}, {}, "example.com", true},
      {"", {"example.com"}, {}, "www.example.com", false},
      {"", {"www.example.com"}, {}, "example.com", false},
      {"", {"example.com"}, {}, "example.co", false},
      {"", {"example.com"}, {}, "xexample.com", false},
      {"", {"other.com", "example.com"}, {}, "example.com", true},
      {"", {"*.example.com"}, {}, "www.example.com", true},
      {"", {"*.example.com"}, {}, "WWW.EXAMPLE.COM", true},
      {"", {"*.example.com"}, {}, "a.b.example.com", false},
      {"", {"*.example.com"}, {}, "example.com", false},
      {"", {"*.example.com"}, {}, ".example.com", false, true},
      {"", {"www.example.com"}, {}, ".example.com", false, true},
      {"", {"*.com"}, {}, "example.com", false},
      {"", {"*"}, {}, "localhost", false},
      {"", {"a.*.example.com"}, {}, "a.b.example.com", false},
      {"", {"*.*.example.com"}, {}, "a.b.example.com", false},
      {"", {"w*.example.com"}, {}, "www.example.com", true},
      {"", {"w*.example.com"}, {}, "mail.example.com", false},
      {"", {"xn--*.example.com"}, {}, "xn--bcher-kva.example.com", false},
      {"example.com", {}, {}, "example.com", true},
      {"example.com", {}, {}, "www.example.com", false},
      {"*.example.com", {}, {}, "www.example.com", true},
      // Alternative names, when present, are the only names.
      {"example.com", {"other.com"}, {}, "example.com", false},
      // Address entries do not stop the common name for a DNS host.
      {"example.com", {}, {"127.0.0.1"}, "example.com", true},
      {"", {}, {"127.0.0.1"}, "127.0.0.1", true},
      {"", {}, {"127.0.0.1"}, "127.0.0.2", false},
      {"", {"127.0.0.1"}, {}, "127.0.0.1", false},
      {"127.0.0.1", {}, {}, "127.0.0.1", false},
      {"", {}, {"::1"}, "::1", true},
      {"", {}, {"::1"}, "0:0:0:0:0:0:0:1", true},
      {"", {}, {"::1"}, "::2", false},
      {"", {}, {"10.0.0.1", "::1"}, "10.0.0.1", true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index) + ": host " + c.host);
    X509Ptr leaf = ca.issue(serverSpec(c.commonName, c.dns, c.ips));
    // The index moves on only here, so the trace and the file name of one case carry the same
    // number.
    std::string leafFile = dir.write("leaf" + std::to_string(index++) + ".pem", pemOf(leaf.get()));
    int status =
        runProgram({openssl, "verify", "-CAfile", root, "-untrusted", mid,
                    isAddress(c.host) ? "-verify_ip" : "-verify_hostname", c.host, leafFile});
    // Only a status of 0 is taken as a match, so a negative one must stop the test and not pass
    // for a refusal.
    ASSERT_GE(status, 0);
    bool opensslMatches = status == 0;

    ZSmartPtr<ZString> host;
    ZString::stringWithUTF8String(host, c.host.c_str());
    bool ours = ZOpenSSLContext::matchHostName(leaf.get(), host) == 0;
    // For the host ".example.com" and a certificate for "*.example.com" openssl matches and this
    // code does not, so its answer is turned round before the comparison.
    EXPECT_EQ(ours, c.opensslDiffers ? !opensslMatches : opensslMatches);
    // Agreement alone would let both sides be wrong together; the table settles it.
    EXPECT_EQ(ours, c.matches);
  }
}

}  // namespace
