/*
 * Keeps two host suffixes in globals under one mutex and fills in a missing one with its default
 * when either is read.
 */
#include "settings/HVCloudHosts.h"

#include <mutex>

#include "foundation/ZString.h"

namespace {

std::mutex gMutex;
ZSmartPtr<ZString> gCloud;
ZSmartPtr<ZString> gMaker;

// Call with gMutex held. Only null suffixes are filled, so one set before the first read survives.
void loadDefaults() {
  if (!gCloud) ZString::stringWithLiteral(gCloud, ".cloud.halvane.com");
  if (!gMaker) ZString::stringWithLiteral(gMaker, ".halvane.com");
}

}  // namespace

void hvCloudHostSuffix(ZSmartPtr<ZString>& out) {
  std::lock_guard<std::mutex> lock(gMutex);
  loadDefaults();
  out = gCloud;
}

void hvMakerHostSuffix(ZSmartPtr<ZString>& out) {
  std::lock_guard<std::mutex> lock(gMutex);
  loadDefaults();
  out = gMaker;
}

void hvSetHostSuffixes(ZString* cloud, ZString* maker) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (cloud) gCloud = cloud;
  if (maker) gMaker = maker;
}
