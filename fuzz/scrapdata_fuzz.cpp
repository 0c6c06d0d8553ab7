// Apple ScrapData from a VNC server: whatever reads must write back as a
// block that reads again without error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZData> block;
  ZData::dataWithBytes(block, data, size);
  ZSmartPtr<HVClipboard> clipboard;
  HVClipboard::create(clipboard);
  if (clipboard->setFromAppleScrapData(block) != kZResultOK) return 0;
  ZSmartPtr<ZMutableData> written;
  clipboard->appleScrapData(written);
  ZSmartPtr<HVClipboard> again;
  HVClipboard::create(again);
  if (!written || again->setFromAppleScrapData(written) != kZResultOK) std::abort();
  if (again->types()->count() != clipboard->types()->count()) std::abort();
  return 0;
}
