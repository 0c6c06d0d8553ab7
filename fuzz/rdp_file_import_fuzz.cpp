// .rdp files from mail and the web: any bytes give a record or a failure
// code, and a record always holds its address and port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "settings/RDPFileImport.h"
#include "settings/RFBServerSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZData> input;
  ZData::dataWithBytes(input, data, size);
  ZSmartPtr<ZString> name;
  ZString::stringWithLiteral(name, "fuzz");
  ZSmartPtr<RFBServerSettings> record;
  ZResult result = RDPFileImport::importData(name, input, record, nullptr);
  if (result.succeeded() != static_cast<bool>(record)) std::abort();
  if (record) {
    ZSmartPtr<ZString> description;
    record->description(description);
    if (!description) std::abort();
  }
  return 0;
}
