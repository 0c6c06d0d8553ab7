// Feeds arbitrary bytes to the RDP engine's readers of the connection's
// first server PDUs: the PDU framing, the X.224 headers, the negotiation's
// reading of a connection confirm, the MCS confirms and the GCC server data
// blocks. None may read past the input (a copy of exactly its bytes) or
// accept a length the input does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rdp/compat/wStream.h"
#include "rdp/core/rdpGcc.h"
#include "rdp/core/rdpMcs.h"
#include "rdp/core/rdpNego.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTransport.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto* input = static_cast<uint8_t*>(std::malloc(size));
  std::memcpy(input, data, size);
  const int32_t length = rdp_pdu_length(input, size, data[0] & 1);
  check(length <= int32_t(kRdpMaxPduLength));

  ZSmartPtr<wStream> s;
  wStream::fromBuffer(s, input, size, false);
  uint8_t code = 0;
  uint8_t li = 0;
  if (tpdu_read_header(s, &code, &li)) check(s->getPosition() <= size);
  s->setPosition(0);
  if (tpdu_read_connection_confirm(s, &li)) check(s->getPosition() <= size);

  static rdpSessionSettings settings = [] {
    rdpSessionSettings defaults;
    rdpSessionSettings::setDefaults(defaults, nullptr);
    return defaults;
  }();
  settings.standardSecurityFallbackAgreed = size & 2;
  ZSmartPtr<rdpTransport> transport = new rdpTransport(&settings);
  ZSmartPtr<rdpNego> nego = new rdpNego(transport);
  nego->configureFromSettings();
  s->setPosition(0);
  (void)nego->recv(s);
  check(nego->selectedProtocol() != kProtocolExt);

  ZSmartPtr<rdpMcsDomain> mcs = new rdpMcsDomain(transport);
  s->setPosition(0);
  (void)mcs->readAttachUserConfirm(s);
  s->setPosition(0);
  uint16_t channel = 0;
  (void)mcs->readChannelJoinConfirm(s, &channel);
  s->setPosition(0);
  settings.channelDefArray.resize(size % 4);
  if (gcc_read_server_data_blocks(s, mcs, &settings, size)) check(s->getPosition() == size);
  std::free(input);
  return 0;
}
