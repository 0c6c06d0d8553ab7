#include "net/ZSocketHostResolver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/ZString.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketHostResolverPosix.h"

namespace {

// Collects what the completions report.
class ZTestListener : public ZObject {
  Z_DECLARE_CLASS(ZTestListener, ZObject)
 public:
  void done(ZSocketHostResolver*, ZSocketAddress* address, ZString* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    m_address = address;
    m_name = name ? name->UTF8String() : "<null>";
    m_changed.notify_all();
  }
  bool waitForCall() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls > 0; });
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_calls = 0;
  ZSocketAddress* m_address = nullptr;
  std::string m_name;
};
Z_CLASS_NAME_DEF(ZTestListener);

// A look-up that waits until the test lets it go.
class ZTestGatedResolver : public ZSocketHostResolver {
  Z_DECLARE_CLASS(ZTestGatedResolver, ZSocketHostResolver)
 public:
  explicit ZTestGatedResolver(ZSocketAddress* address) : ZSocketHostResolver(address) {}
  void hostNameForAddress(ZSmartPtr<ZString>& out, const ZSocketAddress*) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
    if (m_answer) ZString::stringWithUTF8String(out, m_answer);
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_entered; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_open = false;
  const char* m_answer = "gated";
};
Z_CLASS_NAME_DEF(ZTestGatedResolver);

ZSmartPtr<ZSocketAddress> parse(const char* text) {
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::fromCString(address, text);
  return address;
}

TEST(ZSocketHostResolverTest, NamesLoopbackFromHostsFile) {
  ZSmartPtr<ZTestListener> listener = new ZTestListener;
  auto address = parse("127.0.0.1");
  ZSmartPtr<ZSocketHostResolverPosix> resolver;
  ZSocketHostResolverPosix::create(resolver, address);
  resolver->addCompletion(newSelector(listener.get(), &ZTestListener::done));
  resolver->resolveAsync();
  ASSERT_TRUE(listener->waitForCall());
  resolver->join();
  EXPECT_EQ(listener->m_name, "localhost");
  EXPECT_EQ(listener->m_address, address.get());
  EXPECT_EQ(listener->m_calls, 1);
  // The completion's target is no longer held once it has run.
  EXPECT_EQ(listener->retainCount(), 1);
}

TEST(ZSocketHostResolverTest, AddressWithoutNameGivesNull) {
  // Any address outside the hosts file would be asked of a name server, so
  // the look-up is replaced; what matters is that null reaches the callers.
  ZSmartPtr<ZTestListener> listener = new ZTestListener;
  ZSmartPtr<ZTestGatedResolver> resolver = new ZTestGatedResolver(parse("192.0.2.1"));
  resolver->m_answer = nullptr;
  resolver->open();
  resolver->addCompletion(newSelector(listener.get(), &ZTestListener::done));
  resolver->resolveAsync();
  ASSERT_TRUE(listener->waitForCall());
  EXPECT_EQ(listener->m_name, "<null>");
}

TEST(ZSocketHostResolverTest, CancelledResolverCallsNoCompletion) {
  ZSmartPtr<ZTestListener> listener = new ZTestListener;
  ZSmartPtr<ZTestGatedResolver> resolver = new ZTestGatedResolver(parse("127.0.0.1"));
  resolver->addCompletion(newSelector(listener.get(), &ZTestListener::done));
  resolver->resolveAsync();
  resolver->waitEntered();
  // The target stays held while the worker runs, even if its owner lets go.
  EXPECT_EQ(listener->retainCount(), 2);
  resolver->cancel();
  resolver->open();
  resolver->join();
  EXPECT_EQ(listener->m_calls, 0);
  EXPECT_EQ(listener->retainCount(), 1);
  EXPECT_TRUE(resolver->isCancelled());

  // A second start does nothing: one resolver, one resolution.
  resolver->resolveAsync();
  resolver->join();
  EXPECT_EQ(listener->m_calls, 0);
}

}  // namespace
