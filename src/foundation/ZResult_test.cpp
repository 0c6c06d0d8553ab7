#include "foundation/ZResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/ZLog.h"
#include "support/DeclaredResultCodes.h"

namespace {

TEST(ZResultTest, CodeTextsFromTheTable) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {-1, "Fail"},
      {-2, "Timeout"},
      {-6, "Incomlete"},
      {-10, "Insufficient data"},
      {-102, "Socket: Empty"},
      {-103, "EOF"},
      {kZResultTooManyOpenFiles, "Too many open files"},
      {-131, "Zlib buf error"},
      {-506, "File: no such file or directory"},
      {-605, "HTTP: no internet connection"},
      {-1002, "FB: decoder internal error"},
      {-2050, "RFBClient: auth failed"},
      {-2111, "SSH: file not found"},
      {-10055, "GS: no tunnels can be connected"},
      {kZResultBadDescriptor, "Bad descriptor"},
      {kZResultSocketBrokenPipe, "Socket: broken pipe"},
      {kZResultFileNoSpace, "File: no space left on device"},
      // The TLS codes a person reads when a certificate is refused.
      {-12001, "TLS: the certificate chain is not trusted"},
      {-12004, "TLS: the certificate's alternative names do not match the host"},
      // Codes kept in a source file of their own: the keychain's bad key,
      // the cloud relay's failures, codes other components report.
      {-16, "Keychain: bad key"},
      {-10100, "GS: relay connection failed"},
      {-10147, "GS: screen sharing relay failed"},
      {-3034, "RD Gateway: RPC error"},
      {-10133, "Agent: display capture failed to start"},
      // No code of the system's.
      {-11, "Unknown"},
      {1, "Unknown"},
      {INT32_MIN, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(resultCodeText(c.code), c.text) << c.code;
}

// Every code a header declares, in any subsystem, has a text of its own,
// and no two codes share a number: a new code without a text fails here.
TEST(ZResultTest, EveryDeclaredCodeHasAText) {
  const std::vector<wztest::DeclaredResultCode> declared =
      wztest::declaredResultCodes(WZ_SOURCE_DIR);
  std::map<int32_t, std::string> names;
  for (const wztest::DeclaredResultCode& it : declared) {
    EXPECT_STRNE(resultCodeText(it.code), "Unknown")
        << it.name << " (" << it.code << ") in " << it.path << " has no text";
    const auto [at, added] = names.emplace(it.code, it.name);
    EXPECT_TRUE(added || at->second == it.name)
        << it.name << " and " << at->second << " are both " << it.code;
  }
  // The foundation's, the network layer's and the HTTP layer's codes.
  EXPECT_GT(declared.size(), 90u);
  for (const char* name : {"kZResultSSLUntrustedChain", "kZResultSSLAltNameMismatch",
                           "kZResultProxyAuthFailed", "kZResultHTTPBadServerResponse",
                           "kZUDPResultPayloadTooLarge"}) {
    EXPECT_TRUE(std::any_of(declared.begin(), declared.end(),
                            [&](const wztest::DeclaredResultCode& it) { return it.name == name; }))
        << name << " was not found";
  }
}

TEST(ZResultTest, ErrnoMappingBySymbolicName) {
  struct Case {
    int error;
    int32_t code;
  } cases[] = {
      {EPERM, -8},         {ENOENT, -506},        {EIO, -500},         {EBADF, -14},
      {EACCES, -501},      {EBUSY, -502},         {EEXIST, -503},      {EFBIG, -508},
      {ENOSPC, -509},      {EROFS, -504},         {EPIPE, -109},       {EINPROGRESS, -101},
      {EADDRINUSE, -100},  {EADDRNOTAVAIL, -113}, {ENETDOWN, -111},    {ENETUNREACH, -112},
      {ECONNRESET, -106},  {ENOBUFS, -110},       {ENOTCONN, -108},    {ETIMEDOUT, -2},
      {ECONNREFUSED, -104}, {EHOSTDOWN, -107},    {EHOSTUNREACH, -105}, {EDQUOT, -507},
      {EOPNOTSUPP, -114},
      // Out of descriptors, for the process or the whole system alike.
      {EMFILE, kZResultTooManyOpenFiles}, {ENFILE, kZResultTooManyOpenFiles},
      // A call that would block is the socket group's retry code, not a failure.
      {EAGAIN, -102},      {EWOULDBLOCK, -102},
      // Unmapped numbers fail generically.
      {EINVAL, -1},        {ENOMEM, -1},          {0, -1},             {99999, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(resultFromErrno(c.error).m_code, c.code) << c.error;
}

TEST(ZResultTest, UnmappedErrnoLogsOneDebugLine) {
  ZLogCapture capture;
  EXPECT_EQ(resultFromErrno(EINVAL), kZResultFail);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], std::string("errno ") + std::to_string(EINVAL) + " " +
                                    strerror(EINVAL));
  EXPECT_EQ(resultFromErrno(ENOENT), kZResultFileNotFound);
  EXPECT_EQ(resultFromErrno(EAGAIN), kZResultSocketEmpty);
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(ZResultTest, LastErrnoIsTheCallingThreadsErrno) {
  errno = ECONNREFUSED;
  EXPECT_EQ(resultFromLastErrno(), kZResultSocketConnectionRefused);
}

TEST(ZResultTest, TimedOutSystemCallIsTheSameCodeAsATimedOutWait) {
  EXPECT_EQ(resultFromErrno(ETIMEDOUT), kZResultTimeout);
  EXPECT_STREQ(resultCodeText(resultFromErrno(ETIMEDOUT)), "Timeout");
}

TEST(ZResultTest, FailureFlag) {
  EXPECT_EQ(resultFromFailureFlag(0), kZResultOK);
  EXPECT_EQ(resultFromFailureFlag(1), kZResultFail);
  EXPECT_EQ(resultFromFailureFlag(UINT32_MAX), kZResultFail);
}

TEST(ZResultTest, SuccessAndFailurePredicates) {
  EXPECT_TRUE(ZResult().succeeded());
  EXPECT_TRUE(ZResult(kZResultEOF).failed());
  EXPECT_FALSE(ZResult(kZResultOK).failed());
}

// A named code is a result by itself; a bare number (a count, a flag, an
// errno) only when it is named as one, so that it cannot slip into a result
// unnoticed. Comparing and reading the number stay as they were.
TEST(ZResultTest, OnlyNamedCodesBecomeResultsImplicitly) {
  static_assert(std::is_convertible_v<ZResultCode, ZResult>);
  static_assert(!std::is_convertible_v<int32_t, ZResult>);
  static_assert(!std::is_convertible_v<int, ZResult>);
  static_assert(!std::is_convertible_v<bool, ZResult>);
  static_assert(!std::is_convertible_v<int64_t, ZResult>);
  static_assert(std::is_constructible_v<ZResult, int32_t>);
  static_assert(std::is_convertible_v<ZResult, int32_t>);
  constexpr ZResult named = kZResultTimeout;
  static_assert(named == -2 && named.failed());
  const ZResult fromNumber(-103);
  EXPECT_EQ(fromNumber, kZResultEOF);
  EXPECT_EQ(ZResult(7).m_code, 7);
  EXPECT_TRUE(ZResult(7).succeeded());
}

}  // namespace
