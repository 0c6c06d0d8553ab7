// The byte rules every HVP component shares for control messages: the
// 15-byte version hello, the choice of framing by the agent's version, and
// the two framings of a control message. The legacy framing is a 16-bit
// type and a 16-bit body length (little-endian) before the body; the "1.3"
// framing is a varint length of the inner part, which is the type as a
// varint followed by the body. Hellos always use the legacy framing.
//
// Lengths come from the peer: a message whose body (legacy) or inner part
// (1.3) is longer than kMaxMessageLength fails with kZResultOverflow, and a
// body is read as its bytes arrive, never reserved by its announced length.
// Failures are logged under the tag "HVPClient".
//
// Threading: stateless; any thread. A stream is read or written by one
// thread at a time, as the stream requires.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZInputStream;
class ZMutableData;
class ZOutputStream;
class ZWriteByteBuffer;
struct ZByteReader;

struct HVPVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;

  // From 1.3 on, every control message after the hellos uses the 1.3 framing.
  bool usesFraming13() const { return major > 1 || (major == 1 && minor > 2); }
};

enum class HVPFraming : uint8_t { kLegacy, kFraming13 };

class HVPControlFraming {
 public:
  static constexpr uint64_t kMaxMessageLength = 1 << 20;
  static constexpr uint64_t kHelloLength = 15;
  static constexpr uint32_t kMaxType = 0xFFFF;
  // What the client always announces.
  static constexpr HVPVersion kClientVersion{1, 4, 0};

  // Appends "HVP%03d.%03d.%03d" and its NUL: 15 bytes. Fails with
  // kZResultInvalidArguments for a number outside 0 .. 999.
  static ZResult encodeHello(ZWriteByteBuffer& out, const HVPVersion& version);
  // Reads a hello body that must be exactly the reader's 15 remaining
  // bytes: kZResultInsufficientData for fewer, kZResultFail for more, a
  // wrong prefix or numbers that do not parse.
  static ZResult decodeHello(ZByteReader& reader, HVPVersion* out);

  // Appends one framed message. kZResultOverflow for a body the framing
  // cannot carry (legacy: over 65535 bytes) or over the cap.
  static ZResult encode(ZWriteByteBuffer& out, HVPFraming framing, uint32_t type,
                        const void* body, uint64_t length);
  // Frames the message and hands it to the stream in one write; the
  // stream's failure when the write fails.
  static ZResult write(ZOutputStream* stream, HVPFraming framing, uint32_t type, const void* body,
                       uint64_t length);

  // Reads one message from a stream (each piece within the stream's
  // time-out) into type and a new body. The stream's failure (the end
  // included); in the 1.3 framing kZResultFail for a length varint still
  // open after ten bytes ("bad varint") or an inner part without a
  // readable type; kZResultOverflow beyond the cap.
  static ZResult read(ZInputStream* stream, HVPFraming framing, uint32_t* type,
                      ZSmartPtr<ZMutableData>& body);

  // One message at the start of buffered bytes: where its body lies and
  // how many bytes it takes. kZResultInsufficientData while it is
  // incomplete (the bytes stay buffered), kZResultOverflow for a length over
  // the cap or a varint over ten bytes, kZResultFail for an unreadable type.
  struct Parsed {
    uint32_t type = 0;
    uint64_t bodyOffset = 0;
    uint64_t bodyLength = 0;
    uint64_t consumed = 0;
  };
  static ZResult parse(const uint8_t* bytes, uint64_t length, HVPFraming framing, Parsed* out);

 private:
  static ZResult readType(const uint8_t* inner, uint64_t length, uint32_t* type,
                          uint64_t* typeLength);
};
