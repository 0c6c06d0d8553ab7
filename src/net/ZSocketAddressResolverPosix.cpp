#include "net/ZSocketAddressResolverPosix.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "net/ZSocketAddress.h"

Z_CLASS_NAME_DEF(ZSocketAddressResolverPosix);

namespace {

const char kTag[] = "ZSocketAddressResolver";

// The system resolver's list for the name, or null with its error.
addrinfo* systemLookUp(const std::string& host, int* error) {
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  *error = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  return *error == 0 ? list : nullptr;
}

addrinfo* loggedLookUp(const std::string& host, addrinfo* list, int error) {
  if (error != 0)
    zLog(kTag, nullptr, 3, "getaddrinfo %s error: %s", host.c_str(), gai_strerror(error));
  return list;
}

// The list of the system resolver for the name, or null after logging why.
addrinfo* lookUp(const std::string& host) {
  int error = 0;
  addrinfo* list = systemLookUp(host, &error);
  return loggedLookUp(host, list, error);
}

// One look-up on a thread of its own, which touches nothing but this.
struct DetachedLookUp {
  std::mutex mutex;
  std::condition_variable ended;
  std::string host;
  bool done = false;
  int error = 0;
  addrinfo* list = nullptr;
  ~DetachedLookUp() {
    if (list) freeaddrinfo(list);
  }
};

// As lookUp, but a caller that is cancelled stops waiting: a name server
// that does not answer keeps getaddrinfo for its whole time-out, which
// neither a cancel nor the program's quit (it joins the resolver's thread)
// may wait out. The abandoned look-up ends by itself and frees its list.
addrinfo* lookUpUnlessCancelled(const std::string& host, ZSocketAddressResolver* resolver) {
  auto job = std::make_shared<DetachedLookUp>();
  job->host = host;
  try {
    std::thread([job] {
      int error = 0;
      addrinfo* list = systemLookUp(job->host, &error);
      std::lock_guard<std::mutex> guard(job->mutex);
      job->list = list;
      job->error = error;
      job->done = true;
      job->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return lookUp(host);
  }
  std::unique_lock<std::mutex> lock(job->mutex);
  // Cancels come through the resolver's flag, which has no way to wake
  // this wait: it is looked at every 50 ms.
  while (!job->done) {
    if (resolver->isCancelled() || ZThread::currentThreadIsCancelled()) {
      zLog(kTag, nullptr, 3, "look-up of %s left to end by itself", host.c_str());
      return nullptr;
    }
    job->ended.wait_for(lock, std::chrono::milliseconds(50));
  }
  addrinfo* list = job->list;
  job->list = nullptr;
  return loggedLookUp(host, list, job->error);
}

// The entry as an address, or null for a family other than the two.
void addressOf(ZSmartPtr<ZSocketAddress>& out, const addrinfo* entry) {
  out = nullptr;
  if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
    const auto* form = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
    ZSocketAddress::ipv6(out, form->sin6_addr.s6_addr);
  } else if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
    const auto* form = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    ZSocketAddress::ipv4(out, form->sin_addr.s_addr);
  }
}

}  // namespace

void ZSocketAddressResolverPosix::create(ZSmartPtr<ZSocketAddressResolverPosix>& out) {
  out = new ZSocketAddressResolverPosix;
}

void ZSocketAddressResolverPosix::resolve(ZSmartPtr<ZArray>& out, const ZString* host) {
  out = nullptr;
  if (!host || host->length() == 0) return;
  const std::string text = ZSocketAddress::withoutBrackets(host->stdString());
  addrinfo* list = lookUpUnlessCancelled(text, this);
  if (!list) return;
  ZSmartPtr<ZMutableArray> addresses;
  ZMutableArray::create(addresses);
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    ZSmartPtr<ZSocketAddress> address;
    addressOf(address, entry);
    if (address) addresses->addObject(address);
  }
  freeaddrinfo(list);
  if (addresses->count() > 0) out = addresses.get();
}

void ZSocketAddressResolverPosix::resolveFirst(ZSmartPtr<ZSocketAddress>& out,
                                               const ZString* host) {
  out = nullptr;
  if (!host || host->length() == 0) return;
  addrinfo* list = lookUp(host->UTF8String());
  if (!list) return;
  for (const addrinfo* entry = list; entry && !out; entry = entry->ai_next) addressOf(out, entry);
  freeaddrinfo(list);
}
