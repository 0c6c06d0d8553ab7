/*
 * Tests the dlopen-based library class against the real loader: a system library, the running
 * program, and files that are missing or not libraries. Two helpers turn C strings and error texts
 * into comparable values. The tests need libz.so.1 installed and a writable /tmp.
 */
#include "foundation/ZDLLPosix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Maps a null error to "(null)", so that no error can be told from an empty text.
std::string lastError(const ZDLL* dll) {
  ZSmartPtr<ZString> error;
  dll->lastError(error);
  return error ? error->stdString() : "(null)";
}

TEST(ZDLLPosixTest, LoadsASystemLibraryAndCallsIntoIt) {
  ZSmartPtr<ZDLLPosix> dll;
  ZDLLPosix::create(dll);
  ASSERT_TRUE(dll);
  EXPECT_TRUE(zCast<ZDLL>(dll.get()));
  // Before open() a lookup gives null instead of searching the running program.
  EXPECT_EQ(dll->symbol("zlibVersion"), nullptr);  // not opened yet
  ASSERT_EQ(dll->open(str("libz.so.1")), kZResultOK) << lastError(dll);
  EXPECT_EQ(lastError(dll), "(null)");

  using VersionFunction = const char* (*)();
  auto version = reinterpret_cast<VersionFunction>(dll->symbol("zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::strncmp(version(), "1.", 2), 0) << version();

  EXPECT_EQ(dll->symbol("noSuchSymbolInZlib"), nullptr);
  EXPECT_EQ(dll->symbol(nullptr), nullptr);
}

TEST(ZDLLPosixTest, EmptyOrNullPathOpensTheRunningProgram) {
  // Both forms must lead to a null file name for dlopen, which stands for the program itself.
  for (bool empty : {true, false}) {
    ZSmartPtr<ZDLLPosix> dll;
    ZDLLPosix::create(dll);
    ASSERT_EQ(dll->open(empty ? str("") : nullptr), kZResultOK);
    EXPECT_EQ(dll->symbol("getpid"), reinterpret_cast<void*>(&getpid));
  }
}

TEST(ZDLLPosixTest, FailedLoadKeepsTheLoadersText) {
  ZSmartPtr<ZDLLPosix> dll;
  ZDLLPosix::create(dll);
  EXPECT_EQ(dll->open(str("/nonexistent/libwz-missing.so")), kZResultFail);
  const std::string error = lastError(dll);
  // The loader's text names the path, which shows that it was passed on unchanged.
  EXPECT_NE(error.find("/nonexistent/libwz-missing.so"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_EQ(dll->symbol("zlibVersion"), nullptr);

  // A file that is not a library.
  char path[] = "/tmp/wz-dll-test-XXXXXX";
  // Creates a unique file and writes its name into path, which must therefore be a modifiable
  // array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "not a library\n", 14), 14);
  close(fd);
  EXPECT_EQ(dll->open(str(path)), kZResultFail);
  EXPECT_NE(lastError(dll).find(path), std::string::npos) << lastError(dll);
  unlink(path);

  // A failed open leaves an earlier library in place.
  ASSERT_EQ(dll->open(str("libz.so.1")), kZResultOK);
  EXPECT_EQ(dll->open(str("/nonexistent/libwz-missing.so")), kZResultFail);
  EXPECT_NE(dll->symbol("zlibVersion"), nullptr);
}

TEST(ZDLLPosixTest, BaseClassHasNoError) {
  // Implements just the pure methods, so lastError runs the base version.
  class ZNullDLL : public ZDLL {
   public:
    ZResult open(const ZString*) override { return kZResultFail; }
    void* symbol(const char*) const override { return nullptr; }
  };
  ZSmartPtr<ZDLL> dll(new ZNullDLL);
  EXPECT_EQ(lastError(dll), "(null)");
}

}  // namespace
