/*
 * Turns clipboard channel messages into numbered fields and back. Each encode() puts the message's
 * type number in field 0 and its content from field 1 on. A received message takes the other way:
 * createClipboardMessage() makes an empty object for a type number, and that object's decode()
 * fills it, without reading field 0 again. Field numbers and value kinds must therefore match
 * between the two methods of a class. Steps are chained so that the first failure skips the rest
 * and becomes the result.
 */
#include "hvp/core/HVPClipboardMessages.h"

using namespace HVPMessageCoding;

// Each of the twelve classes that createClipboardMessage() can make has its entry here.
Z_CLASS_NAME_DEF(HVPClipboardMessageClientCaps);
Z_CLASS_NAME_DEF(HVPClipboardMessageServerCaps);
Z_CLASS_NAME_DEF(HVPClipboardMessagePromises);
Z_CLASS_NAME_DEF(HVPClipboardMessageDataRequest);
Z_CLASS_NAME_DEF(HVPClipboardMessageData);
Z_CLASS_NAME_DEF(HVPClipboardMessageStatus);
Z_CLASS_NAME_DEF(HVPClipboardMessageFileContractBlock);
Z_CLASS_NAME_DEF(HVPClipboardMessageFileContractBlockRequest);
Z_CLASS_NAME_DEF(HVPClipboardMessageFileContractClose);
Z_CLASS_NAME_DEF(HVPClipboardMessageFileContractProposalNew);
Z_CLASS_NAME_DEF(HVPClipboardMessageFileContractProposalAccept);
Z_CLASS_NAME_DEF(HVPClipboardMessageFileContractProposalCancel);

// The number chosen here has to agree with the type number the class writes in encode(), or a
// message would be decoded with another one's layout.
void createClipboardMessage(uint8_t type, ZSmartPtr<HVPChannelMessage>& out) {
  switch (type) {
    case 0: out = new HVPClipboardMessageClientCaps; return;
    case 1: out = new HVPClipboardMessageServerCaps; return;
    case 2: out = new HVPClipboardMessagePromises; return;
    case 3: out = new HVPClipboardMessageDataRequest; return;
    case 4: out = new HVPClipboardMessageData; return;
    case 5: out = new HVPClipboardMessageStatus; return;
    case 6: out = new HVPClipboardMessageFileContractBlock; return;
    case 7: out = new HVPClipboardMessageFileContractBlockRequest; return;
    case 8: out = new HVPClipboardMessageFileContractClose; return;
    case 9: out = new HVPClipboardMessageFileContractProposalNew; return;
    case 10: out = new HVPClipboardMessageFileContractProposalAccept; return;
    case 11: out = new HVPClipboardMessageFileContractProposalCancel; return;
    // An unknown type is signalled only by a null pointer, which also replaces whatever out held
    // before. Callers have to test for it before decoding.
    default: out = nullptr;
  }
}

namespace {

// Shared by both capability messages, which differ only in their type number. The type goes
// through encodeBool() although it is a number, here and in the other messages alike.
ZResult encodeCaps(MDataEncoder* encoder, uint8_t type, const ZDictionary* caps) {
  ZResult r = encoder->encodeBool(type, 0);
  if (r.succeeded()) r = encodePairs(encoder, caps);
  return r;
}

// Types 2 to 4: the serial, then the item list.
ZResult encodeContent(MDataEncoder* encoder, uint8_t type, uint32_t serial, HVClipboard* content) {
  ZResult r = encoder->encodeBool(type, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(serial, 1);
  // The items go in at field 2, behind the type in 0 and the serial in 1.
  if (r.succeeded()) r = encodeClipboard(encoder, content, 2);
  return r;
}

// The reading side of encodeContent(). It starts at field 1, and the content is not touched when
// the serial cannot be read.
ZResult decodeContent(MDataDecoder* decoder, uint32_t* serial, ZSmartPtr<HVClipboard>& content) {
  ZResult r = decoder->decodeUInt32(serial, 1, 0);
  if (r.succeeded()) r = decodeClipboard(decoder, content, 2);
  return r;
}

}  // namespace

ZResult HVPClipboardMessageClientCaps::encode(MDataEncoder* encoder) {
  return encodeCaps(encoder, kType, caps);
}
ZResult HVPClipboardMessageClientCaps::decode(MDataDecoder* decoder) {
  // Takes no field number, just as encodePairs() takes none, so the place of the pairs is settled
  // by that pair of helpers.
  return decodePairs(decoder, caps);
}
ZResult HVPClipboardMessageServerCaps::encode(MDataEncoder* encoder) {
  return encodeCaps(encoder, kType, caps);
}
ZResult HVPClipboardMessageServerCaps::decode(MDataDecoder* decoder) {
  return decodePairs(decoder, caps);
}

ZResult HVPClipboardMessagePromises::encode(MDataEncoder* encoder) {
  ZResult r = encodeContent(encoder, kType, serial, content);
  // Field 3 follows the shared content and is written even when the id is -1, so a message made
  // here carries it in all cases.
  if (r.succeeded()) r = encoder->encodeInt32(contractId, 3);
  return r;
}

ZResult HVPClipboardMessagePromises::decode(MDataDecoder* decoder) {
  ZResult r = decodeContent(decoder, &serial, content);
  if (r.failed()) return r;
  // Field 3 is optional when reading. The id is set to -1 first, so a message without the field
  // does not keep an id from earlier use of the object, and it still decodes successfully.
  contractId = -1;
  if (decoder->countOfField(3) > 0) r = decoder->decodeInt32(&contractId, 3, 0);
  return r;
}

ZResult HVPClipboardMessageDataRequest::encode(MDataEncoder* encoder) {
  // A data request and the data itself have the same layout; only the type number in field 0 tells
  // them apart.
  return encodeContent(encoder, kType, serial, content);
}
ZResult HVPClipboardMessageDataRequest::decode(MDataDecoder* decoder) {
  return decodeContent(decoder, &serial, content);
}
ZResult HVPClipboardMessageData::encode(MDataEncoder* encoder) {
  return encodeContent(encoder, kType, serial, content);
}
ZResult HVPClipboardMessageData::decode(MDataDecoder* decoder) {
  return decodeContent(decoder, &serial, content);
}

ZResult HVPClipboardMessageStatus::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(serial, 1);
  // The status travels as the same kind of value as the type number and has to be read back with
  // decodeBool(). The file block's status below uses the Int8 calls instead.
  if (r.succeeded()) r = encoder->encodeBool(status, 2);
  return r;
}

ZResult HVPClipboardMessageStatus::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeUInt32(&serial, 1, 0);
  if (r.succeeded()) r = decoder->decodeBool(&status, 2, 0);
  return r;
}

ZResult HVPClipboardMessageFileContractBlock::encode(MDataEncoder* encoder) {
  // If a step fails, those before it have already gone to the encoder, so its content is not a
  // whole message and the result must be checked before sending.
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt32(requestTag, 1);
  if (r.succeeded()) r = encoder->encodeInt32(contractId, 2);
  if (r.succeeded()) r = encoder->encodeInt32(fileId, 3);
  if (r.succeeded()) r = encoder->encodeInt8(status, 4);
  if (r.succeeded()) r = encoder->encodeInt64(offset, 5);
  // A null data leaves field 6 out altogether, while an empty but non-null one still goes to the
  // encoder. A block can thus carry just its status.
  if (r.succeeded() && data) r = encoder->encodeBytes(data->bytes(), data->length(), 6);
  return r;
}

ZResult HVPClipboardMessageFileContractBlock::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeInt32(&requestTag, 1, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&contractId, 2, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&fileId, 3, 0);
  if (r.succeeded()) r = decoder->decodeInt8(&status, 4, 0);
  if (r.succeeded()) r = decoder->decodeInt64(&offset, 5, 0);
  // The counterpart of the optional field in encode(): a block without field 6 decodes
  // successfully and data is not assigned.
  if (r.succeeded() && decoder->countOfField(6) > 0) r = decoder->decodeData(data, 6, 0);
  return r;
}

ZResult HVPClipboardMessageFileContractBlockRequest::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt32(requestTag, 1);
  if (r.succeeded()) r = encoder->encodeInt32(contractId, 2);
  if (r.succeeded()) r = encoder->encodeInt32(fileId, 3);
  // Field 4 is the length here but the status in the block message; the offset is field 5 in both.
  // The tag, contract and file ids have the same places too.
  if (r.succeeded()) r = encoder->encodeInt64(length, 4);
  if (r.succeeded()) r = encoder->encodeInt64(offset, 5);
  return r;
}

ZResult HVPClipboardMessageFileContractBlockRequest::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeInt32(&requestTag, 1, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&contractId, 2, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&fileId, 3, 0);
  if (r.succeeded()) r = decoder->decodeInt64(&length, 4, 0);
  if (r.succeeded()) r = decoder->decodeInt64(&offset, 5, 0);
  return r;
}

ZResult HVPClipboardMessageFileContractClose::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt32(contractId, 1);
  return r;
}

// With a single field, the decoder's result is passed straight on.
ZResult HVPClipboardMessageFileContractClose::decode(MDataDecoder* decoder) {
  return decoder->decodeInt32(&contractId, 1, 0);
}

// The three proposal messages consist of their type number alone.
ZResult HVPClipboardMessageFileContractProposalNew::encode(MDataEncoder* encoder) {
  return encoder->encodeBool(kType, 0);
}
// There is nothing to read after the type, so decoding succeeds without looking at the decoder,
// and further fields would go unnoticed.
ZResult HVPClipboardMessageFileContractProposalNew::decode(MDataDecoder*) { return kZResultOK; }
ZResult HVPClipboardMessageFileContractProposalAccept::encode(MDataEncoder* encoder) {
  return encoder->encodeBool(kType, 0);
}
ZResult HVPClipboardMessageFileContractProposalAccept::decode(MDataDecoder*) { return kZResultOK; }
ZResult HVPClipboardMessageFileContractProposalCancel::encode(MDataEncoder* encoder) {
  return encoder->encodeBool(kType, 0);
}
ZResult HVPClipboardMessageFileContractProposalCancel::decode(MDataDecoder*) { return kZResultOK; }
