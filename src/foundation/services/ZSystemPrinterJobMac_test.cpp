#include "foundation/services/ZSystemPrinterJobMac.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZSystemPrinterEnumerator.h"
#include "foundation/services/ZSystemPrinterEnumeratorMac.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A port on 127.0.0.1 on which nothing listens: bound, then released.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool anyLineStartsWith(const ZLogCapture& log, const std::string& prefix) {
  for (const std::string& line : log.lines())
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(ZSystemPrinterJobMacTest, RegistryCreatesTheCupsImplementations) {
  ZSmartPtr<ZSystemPrinterJob> job;
  ZSystemPrinterJob::create(job);
  ASSERT_TRUE(job);
  EXPECT_NE(zCast<ZSystemPrinterJobMac>(job.get()), nullptr);

  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                 ZSystemPrinterEnumerator::kClassName, 0);
  EXPECT_NE(zCast<ZSystemPrinterEnumeratorMac>(object.get()), nullptr);
}

TEST(ZSystemPrinterJobMacTest, OpenWithoutAServerFailsAndCloseDoesNothing) {
  int port = closedPort();
  ASSERT_GT(port, 0);
  cupsSetServer(("127.0.0.1:" + std::to_string(port)).c_str());
  {
    ZLogCapture log;
    ZSmartPtr<ZSystemPrinterJobMac> job(new ZSystemPrinterJobMac);
    EXPECT_EQ(job->open(str("title"), str("nowhere")), -1);
    EXPECT_TRUE(anyLineStartsWith(log, "httpConnectEncrypt: ")) << "warning logged";
    EXPECT_EQ(job->jobId(), 0);

    char byte = 'x';
    EXPECT_EQ(job->write(&byte, 1), HTTP_STATUS_ERROR) << "no job to write to";
    job->close();
    job->close();
    EXPECT_FALSE(log.contains("closing")) << "close after a failed open makes no call";
  }
  cupsSetServer(nullptr);
}

TEST(ZSystemPrinterJobMacTest, WriteWithoutAJobIsRefused) {
  ZSmartPtr<ZSystemPrinterJobMac> job(new ZSystemPrinterJobMac);
  const char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(job->write(data, 4), HTTP_STATUS_ERROR);
  EXPECT_EQ(job->write(data, -1), HTTP_STATUS_ERROR);
  EXPECT_EQ(job->write(nullptr, 0), HTTP_STATUS_ERROR);
}

}  // namespace
