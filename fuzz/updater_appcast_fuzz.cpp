// The updater's feed from the maker's server: read the item, then its
// version and download facts. Every answer is a value or the updater's
// error code; an accepted download is always HTTPS, of a usable length and
// signed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "http/ZUpdaterAppcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZData> feed;
  ZData::dataWithBytes(feed, data, size);
  ZSmartPtr<ZDictionary> item;
  const int32_t read = zappcast::readItem(item, feed);
  if (read != 0) {
    if (item || (read != kZUpdaterErrorAppcastUnreadable && read != kZUpdaterErrorAppcastNoItem))
      std::abort();
    return 0;
  }
  if (!item) std::abort();
  ZUpdaterEnclosure enclosure;
  const int32_t version = zappcast::readVersion(enclosure, item);
  if (version != 0) {
    if (version != kZUpdaterErrorItemIncomplete) std::abort();
    return 0;
  }
  if (enclosure.build < 0 || !enclosure.shortVersion) std::abort();
  const int32_t download = zappcast::readDownload(enclosure, item);
  if (download != 0) {
    if (download != kZUpdaterErrorItemIncomplete) std::abort();
    return 0;
  }
  if (enclosure.length <= 0 || enclosure.length > zappcast::kMaxArchiveLength ||
      !zappcast::isHTTPSURL(enclosure.url) || !enclosure.signature ||
      enclosure.signature->length() == 0)
    std::abort();
  return 0;
}
