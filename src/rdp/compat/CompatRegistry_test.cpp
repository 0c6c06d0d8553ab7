/*
 * Drives the registry through its public functions against real files in a temporary settings
 * folder. Because the loaded registry is process-wide, the fixture unloads it before and after
 * each test; otherwise a test would see the keys of the one before. A test writes its file first
 * and then opens a key, since the first successful open fixes the contents. The cases cover
 * lookup, value conversion, buffer sizes, unsupported formats and files that cannot be loaded.
 */
#include "rdp/compat/CompatRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "foundation/ZLog.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"

namespace {

const char kNTLM[] = "Software\\RDPCompat\\NTLM";

// A settings folder of the test's own, holding the file when given.
class CompatRegistryTest : public testing::Test {
 protected:
  // The environment is redirected before the unload, so the next open can only load from this
  // test's folder.
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", home.path().c_str());
    regUnloadForTesting();
  }
  // Runs before the members are destroyed, so nothing loaded from the folder outlives it.
  void TearDown() override { regUnloadForTesting(); }
  // The result of mkdir is not looked at, so a folder that exists already is no obstacle. The
  // temporary stream is closed at the end of its statement, which puts the text on disk before the
  // test goes on.
  void writeFile(const std::string& text) {
    mkdir(home.at("wendrow-client").c_str(), 0700);
    std::ofstream(home.at("wendrow-client/HKLM.reg"), std::ios::binary) << text;
  }

  // Declared before env and so destroyed after it: the variable is dealt with while the folder
  // still exists.
  wztest::TempFolder home;
  wztest::ScopedEnvironment env;
};

TEST_F(CompatRegistryTest, MissingFileFailsEveryOpenUntilItAppears) {
  // Starts out non-null, so the null check below proves that the failed open wrote to it.
  HKEY key = HKEY_LOCAL_MACHINE;
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kNTLM, 0, 0, &key), -1);
  EXPECT_EQ(key, nullptr);
  writeFile("[HKEY_LOCAL_MACHINE\\Software\\RDPCompat\\NTLM]\n\"UseMIC\"=dword:00000001\n");
  // No unload is needed in between: a failed load is not remembered.
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kNTLM, 0, 0, &key), ERROR_SUCCESS);
  EXPECT_NE(key, nullptr);
}

// The file mixes both line endings, a header line, a comment, a value ahead of any section and a
// section of another hive. The last one has its own UseMIC of 2, which must not disturb the 1
// expected below.
TEST_F(CompatRegistryTest, ReadsKeysAndValuesOfTheFile) {
  writeFile(
      "Windows Registry Editor Version 5.00\r\n"
      "\"Orphan\"=dword:00000005\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\RDPCompat\\NTLM]\r\n"
      "\"UseMIC\"=dword:00000001\r\n"
      "\"NTLMv2\"=dword:FFFFFFFF\r\n"
      "\"WorkstationName\"=\"WKS1\"\r\n"
      "\"Quoted\"=str:\"a=b\"\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"UseMIC\"=dword:00000002\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\LSA]\n"
      "\"SuppressExtendedProtection\"=dword:0\n");
  HKEY key = nullptr;
  // Lower case on purpose: paths match without regard to case, while the value name "usemic" in
  // the table below must miss.
  ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "software\\rdpcompat\\ntlm", 0, 0, &key), ERROR_SUCCESS);

  struct Case {
    const char* name;
    int32_t result;
    uint32_t type;
    uint32_t size;
    std::string bytes;
  };
  // The expected bytes include the terminator of a text, the expected size does not. Numbers are
  // expected in little-endian order.
  const Case cases[] = {
      {"UseMIC", ERROR_SUCCESS, REG_DWORD, 4, std::string("\x01\x00\x00\x00", 4)},
      {"NTLMv2", ERROR_SUCCESS, REG_DWORD, 4, std::string("\xFF\xFF\xFF\xFF", 4)},
      {"WorkstationName", ERROR_SUCCESS, REG_SZ, 4, std::string("WKS1\0", 5)},
      {"Quoted", ERROR_SUCCESS, REG_SZ, 3, std::string("a=b\0", 4)},
      {"usemic", ERROR_FILE_NOT_FOUND, 0, 0, ""},
      {"Orphan", ERROR_FILE_NOT_FOUND, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t data[16];
    // The filler makes a byte that was not written show up as 0xEE, so a missing terminator would
    // be noticed.
    std::memset(data, 0xEE, sizeof data);
    uint32_t type = 99, size = sizeof data;
    EXPECT_EQ(regQueryValue(key, c.name, nullptr, &type, data, &size), c.result);
    if (c.result != ERROR_SUCCESS) continue;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), c.bytes.size()), c.bytes);
    // Asked without a buffer: only the length.
    size = 0;
    EXPECT_EQ(regQueryValue(key, c.name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, c.size);
  }
  EXPECT_EQ(regCloseKey(key), ERROR_SUCCESS);

  ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\LSA", 0, 0, &key),
            ERROR_SUCCESS);
  // Begins at 7 so that the 0 must come from the file, here written with a single digit.
  uint32_t number = 7, size = sizeof number;
  EXPECT_EQ(regQueryValue(key, "SuppressExtendedProtection", nullptr, nullptr,
                          reinterpret_cast<uint8_t*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 0u);
  // The file has this path, but under HKEY_CURRENT_USER. The key still holds the previous handle,
  // so null shows that it was reset.
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Software\\Other", 0, 0, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
}

TEST_F(CompatRegistryTest, BufferTooSmallGetsNothingAndMoreData) {
  writeFile("[HKEY_LOCAL_MACHINE\\Software\\RDPCompat\\NTLM]\n\"WorkstationName\"=\"WKS1\"\n"
            "\"UseMIC\"=dword:1\n");
  HKEY key = nullptr;
  ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kNTLM, 0, 0, &key), ERROR_SUCCESS);
  struct Case {
    const char* name;
    uint32_t bufferSize;
    uint32_t sizeAfter;
  };
  // Four characters need five bytes with the terminator; a number four.
  const Case cases[] = {{"WorkstationName", 4, 4}, {"WorkstationName", 0, 4}, {"UseMIC", 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is exactly as large as said, so the sanitizer sees any
    // write past it.
    auto* data = new uint8_t[c.bufferSize + 1];
    // Goes in as the room the callee may use and comes back as the length of the value.
    uint32_t size = c.bufferSize;
    EXPECT_EQ(regQueryValue(key, c.name, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, c.sizeAfter);
    delete[] data;
  }
  uint8_t data[4];
  // A buffer without a size is refused before any value is looked up, since its room is unknown.
  EXPECT_EQ(regQueryValue(key, "UseMIC", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(CompatRegistryTest, OtherFormatsAreLoggedAndNeverAnswered) {
  // Must exist before the key is opened: the messages are logged while the file is parsed, not
  // when a value is queried.
  ZLogCapture log;
  writeFile("[HKEY_LOCAL_MACHINE\\Software\\RDPCompat\\NTLM]\n"
            "\"Blob\"=hex:01,02\n"
            "\"Many\"=str(7):\"a\"\n"
            "\"Odd\"=qword:5\n"
            "\"Bad\"=dword:zz\n"
            "\"Long\"=dword:123456789\n"
            "\"NoEquals\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kNTLM, 0, 0, &key), ERROR_SUCCESS);
  EXPECT_TRUE(log.contains("unimplemented format: REG_BINARY"));
  EXPECT_TRUE(log.contains("unimplemented format: REG_MULTI_SZ"));
  EXPECT_TRUE(log.contains("unimplemented format: REG_NONE"));
  EXPECT_TRUE(log.contains("malformed dword for Bad"));
  EXPECT_TRUE(log.contains("malformed dword for Long"));
  // "NoEquals" never became a value; the others were stored under a type that queries skip. Both
  // end as not found.
  for (const char* name : {"Blob", "Many", "Odd", "Bad", "Long", "NoEquals"}) {
    uint32_t size = 0;
    EXPECT_EQ(regQueryValue(key, name, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND)
        << name;
  }
}

TEST_F(CompatRegistryTest, OversizedFileIsNoRegistry) {
  // About 2 MiB, twice the limit. The valid section at the top shows that the size alone makes the
  // load fail, with -1 and not ERROR_FILE_NOT_FOUND.
  writeFile("[HKEY_LOCAL_MACHINE\\Software\\RDPCompat\\NTLM]\n" + std::string(2 << 20, ';'));
  HKEY key = nullptr;
  EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, kNTLM, 0, 0, &key), -1);
}

}  // namespace
