/*
 * Brings a connection to encrypted traffic in two steps: chooseKey settles on a key, then
 * wrapStreams or enableOnSocket puts it to work. All three share one test of the key's length. The
 * two that apply the key check it before their other arguments, so an unusable key gives
 * kZResultNotReady even when a stream or the socket is null as well.
 */
#include "hvp/core/HVPStreamEncryption.h"

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/services/ZCryptInputStream.h"
#include "foundation/services/ZCryptOutputStream.h"
#include "net/ZSocketZUDP.h"

namespace {

constexpr const char* kTag = "HVPClient";
constexpr uint64_t kKeyLength = 16;

// A null key fails, and so does one of 15 bytes; 16 bytes or more pass.
bool usable(const ZData* key) { return key && key->length() >= kKeyLength; }

}  // namespace

ZResult HVPStreamEncryption::chooseKey(const ZData* preShared, const ZData* derived,
                                       ZSmartPtr<ZData>& out) {
  // A pre-shared key that is too short counts as absent, so the derived key gets its turn.
  if (usable(preShared)) {
    out = const_cast<ZData*>(preShared);
    return kZResultOK;
  }
  if (usable(derived)) {
    out = const_cast<ZData*>(derived);
    return kZResultOK;
  }
  zLog(kTag, nullptr, 3, "no key for stream encryption");
  return kZResultNotReady;
}

ZResult HVPStreamEncryption::wrapStreams(const ZData* key, ZInputStream* input,
                                         ZOutputStream* output,
                                         ZSmartPtr<ZInputStream>& encryptedInput,
                                         ZSmartPtr<ZOutputStream>& encryptedOutput) {
  if (!usable(key)) return kZResultNotReady;
  if (!input || !output) return kZResultInvalidArguments;
  ZSmartPtr<ZCryptInputStream> in;
  ZCryptInputStream::create(in, input);
  ZSmartPtr<ZCryptOutputStream> out;
  ZCryptOutputStream::create(out, output);
  if (!in || !out) return kZResultFail;
  ZResult result = in->setKey(key);
  if (result.succeeded()) result = out->setKey(key);
  if (result.failed()) return result;
  // The caller's pointers change only once both crypt streams hold the key; a failure leaves them
  // as they were.
  encryptedInput = in.get();
  encryptedOutput = out.get();
  return kZResultOK;
}

ZResult HVPStreamEncryption::enableOnSocket(const ZData* key, ZSocketZUDP* socket) {
  if (!usable(key)) return kZResultNotReady;
  if (!socket) return kZResultInvalidArguments;
  socket->enableReadEncryption(key);
  socket->enableWriteEncryption(key);
  return kZResultOK;
}
