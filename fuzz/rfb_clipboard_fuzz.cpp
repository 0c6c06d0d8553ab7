// The VNC clipboard payloads a hostile server controls: an UltraVNC
// extended-clipboard provide (a zlib stream of sized items) read from the
// stream, the Apple scrap of a clipboard or drag reply, and a drag reply
// admitted by the session's drag object. The first byte is the provide's
// format flags; the rest is the payload.
#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBNetworkSource.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t flags = RFBClipboard::kUltraProvide | (data[0] & 0x0F);
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, data + 1, size - 1);
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(input);
  ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, false);
  clipboard->readUltraProvide(flags, source, static_cast<uint32_t>(size - 1));

  ZSmartPtr<ZData> scrap;
  ZData::dataWithBytes(scrap, data + 1, size - 1);
  ZSmartPtr<RFBClipboard> apple = new RFBClipboard(true, false);
  apple->setFromAppleScrapData(scrap);
  ZSmartPtr<ZMutableData> back;
  apple->appleScrapData(back);

  ZSmartPtr<HVAppleDrag> drag = new HVAppleDrag;
  drag->processServerDragReply(drag->startDragSession(), scrap);
  return 0;
}
