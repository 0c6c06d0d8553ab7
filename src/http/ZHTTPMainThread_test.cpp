// The HTTP classes whose rule is "main thread only" stop a caller on another
// thread in debug builds, before touching any state.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "foundation/ZThread.h"
#include "http/ZDownloadQueue.h"
#include "http/ZHTTPConnectionApple.h"
#include "http/ZHTTPConnectionGeneric.h"
#include "http/ZHTTPURLLoader.h"
#include "http/ZUpdater.h"

namespace {

TEST(ZHTTPMainThreadTest, MainThreadClassesStopACallerOnAnotherThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  // Made on the main thread, as their rule asks; only the call strays.
  ZSmartPtr<ZHTTPConnectionGeneric> generic = new ZHTTPConnectionGeneric;
  ZSmartPtr<ZHTTPConnectionApple> apple = new ZHTTPConnectionApple;
  ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
  ZSmartPtr<ZUpdater> updater = new ZUpdater;
  ZSmartPtr<ZHTTPURLLoader> loader;
  ZHTTPURLLoader::create(loader, nullptr);

  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"ZHTTPConnectionGeneric", [&] { generic->setTimeout(5); }},
      {"ZHTTPConnectionApple", [&] { apple->setTimeout(5); }},
      {"ZDownloadQueue", [&] { queue->setCookieManager(nullptr); }},
      {"ZUpdater", [&] { updater->setCheckInterval(3600); }},
      {"ZHTTPURLLoader", [&] { loader->cancel(); }},
  };
  // Earlier tests leave threads parked; forking among them is unsafe.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();  // the main thread passes
    EXPECT_DEATH(std::thread(c.call).join(), "called off the main thread");
  }
#endif
}

}  // namespace
