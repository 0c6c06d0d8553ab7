// codec_tool mode over media types, media samples and sample buffers (see
// media_crosscheck.py).
//
//   codec_tool media   a program in, one operation a line; queries answer
//                      one or more lines.
//
// Bytes are written in hex ("-" for none). Values are "KIND TEXT" with KIND
// int (decimal), float or double (hex of the little-endian bits), data or
// str (hex), other.
//
// Types: tdec HEX (decode into a type holding major 7, format 77 and
// attribute 5 = 55), tnew MAJOR FORMAT, tpcm CH RATE BITS, tint ID V,
// tll ID V, tflt ID BITS, tdbl ID BITS, tdata ID HEX, tstr ID HEX, tarr ID
// (an array, which the coding cannot write), tdel ID;
// tdump; tpush (files the current type); tcmp I J (isEqual and isSameFormat
// both ways).
// Samples: att (starts an attachment dictionary), aput KEYHEX KIND VALUE,
// noatt; snew HOW FLAGS TIMEBITS HEX with HOW 0 create over a buffer,
// 1 createWithBytes, 2 mutable create over a buffer, 3 mutable create
// without one; sdec HEX (decode into a new mutable sample of the PCM type
// 2 x 48000 x 16); sdump.
// Buffers: pnew; pget S; prel S; plen S N; papp S N; pdrop (the pool's last
// outside reference); pq S ("buf S ID LENGTH CAPACITY", ID numbering the
// buffer objects in order of first sight); pfree. bnew HEX, bempty, bset HEX,
// bapp HEX, blen N, bq (a plain buffer's length, capacity and bytes).
// Pixel buffers: cv W H (lock counts around length, bytes and destruction).
// Interfaces: ifaces (the bases' default answers).
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZBinaryEncoder.h"
#include "media/core/ZAudioDevices.h"
#include "media/core/ZAudioOut.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBufferCVPB.h"
#include "media/core/ZMediaSampleBufferPool.h"
#include "media/core/ZMediaTransform.h"
#include "media/core/ZMediaType.h"
#include "platform/corevideo/CVPixelBuffer.h"
#include "ToolBytes.h"

namespace {

// Zero length gives "-" before the pointer is read, so a null pointer is fine there and the field
// never vanishes from a line split at spaces. The bytes 0a ff give "0aff".
std::string hexOf(const void* bytes, uint64_t length) {
  if (length == 0) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint64_t i = 0; i < length; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::string unhex(const std::string& text) { return crosscheck::bytesFromHex(text, "-"); }

// Floats and doubles print as their raw bytes rather than as decimals, so negative zero and
// different NaNs stay apart in the comparison. On a little-endian host the float 1.0 gives "float
// 0000803f".
std::string valueText(const ZObject* value) {
  if (const ZNumber* n = zCast<ZNumber>(value)) {
    if (n->kind() == ZNumber::kFloat) {
      const float f = n->floatValue();
      return "float " + hexOf(&f, 4);
    }
    if (n->kind() == ZNumber::kDouble) {
      const double d = n->doubleValue();
      return "double " + hexOf(&d, 8);
    }
    return "int " + std::to_string(n->longLongValue());
  }
  if (const ZData* d = zCast<ZData>(value)) return "data " + hexOf(d->bytes(), d->length());
  if (const ZString* s = zCast<ZString>(value)) {
    const std::string text = s->stdString();
    return "str " + hexOf(text.data(), text.size());
  }
  return "other";
}

// A value from "KIND TEXT" of the program.
ZSmartPtr<ZObject> makeValue(const std::string& kind, const std::string& text) {
  // Stays null for an unknown kind or a bit pattern of the wrong length. Passed on to
  // setAttribute, such a null makes the same call as the tdel operation.
  ZSmartPtr<ZObject> out;
  if (kind == "int" || kind == "ll") {
    ZSmartPtr<ZNumber> n;
    // The int form parses 64 bits and keeps the low 32, so 4294967295 becomes -1 instead of making
    // stoi throw.
    if (kind == "int")
      ZNumber::numberWithInt(n, static_cast<int32_t>(std::stoll(text)));
    else
      ZNumber::numberWithLongLong(n, std::stoll(text));
    out = n.get();
  } else if (kind == "float" || kind == "double") {
    const std::string bits = unhex(text);
    ZSmartPtr<ZNumber> n;
    // The length is checked before each memcpy, so exactly 4 or 8 bytes are read. The branch goes
    // by length as well as by kind: eight bytes make a double whichever of the two kinds was
    // named.
    if (kind == "float" && bits.size() == 4) {
      float f;
      std::memcpy(&f, bits.data(), 4);
      ZNumber::numberWithFloat(n, f);
    } else if (bits.size() == 8) {
      double d;
      std::memcpy(&d, bits.data(), 8);
      ZNumber::numberWithDouble(n, d);
    }
    out = n.get();
  } else if (kind == "data") {
    const std::string bytes = unhex(text);
    ZSmartPtr<ZData> d;
    ZData::dataWithBytes(d, bytes.data(), bytes.size());
    out = d.get();
  } else if (kind == "str") {
    const std::string bytes = unhex(text);
    ZSmartPtr<ZString> s;
    ZString::stringWithBytes(s, bytes.data(), bytes.size(), kZStringEncodingUTF8);
    out = s.get();
  }
  return out;
}

// Gives the result code and then whatever the encoder holds. The bytes are printed after a failure
// too, so the comparison also covers what a failed encode left behind.
std::string encoded(MDataCoding* object) {
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  const ZResult r = object->encode(encoder);
  return std::to_string(static_cast<int>(r)) + " " + hexOf(encoder->bytes(), encoder->length());
}

// If the decoder refuses the record, its error is returned and decode is not called on the object,
// which then keeps what it held. Otherwise the result is that of the object's own decode.
ZResult decoded(MDataCoding* object, const std::string& record) {
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  const ZResult r = decoder->setData(record.data(), record.size());
  if (r.failed()) return r;
  return object->decode(decoder);
}

// Two different absences stay distinct: "(null)" when there is no object, "(none)" when the
// object's description set no string.
std::string descriptionOf(const ZObject* object) {
  if (!object) return "(null)";
  ZSmartPtr<ZString> text;
  object->description(text);
  return text ? text->stdString() : "(none)";
}

// "KEY VALUE; ..." of a dictionary in its enumeration order.
std::string entries(const ZDictionary* dictionary, bool hexKeys) {
  std::string out;
  ZDictionaryIterator it(dictionary, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    if (hexKeys) {
      // A key that is not a string is replaced by "?", which then goes through hexOf and shows as
      // 3f. An entry with key "ab" and the integer 5 prints as "6162 int 5;".
      const ZString* s = zCast<ZString>(key.get());
      const std::string text = s ? s->stdString() : std::string("?");
      out += hexOf(text.data(), text.size());
    } else {
      const ZNumber* n = zCast<ZNumber>(key.get());
      out += n ? std::to_string(n->longLongValue()) : std::string("?");
    }
    out += " " + valueText(value) + ";";
  }
  return out;
}

// Writes the type's own state first, then that of a mutable copy. The one change made here goes to
// the copy, so the same type can be dumped again, edited or filed afterwards.
void dumpType(ZMediaType* type, std::string& out) {
  out += "type " + std::to_string(type->majorType()) + " " + std::to_string(type->format()) + "\n";
  ZSmartPtr<ZObject> copy;
  type->mutableCopy(copy);
  ZMutableMediaType* twin = zCast<ZMutableMediaType>(copy.get());
  std::string attrs;
  // Attributes are found by probing, so an id outside 0 to 64 does not show in this line. After
  // the value comes int64Attribute's answer for the same id, which shows what the integer getter
  // makes of values that are not integers.
  for (int32_t id = 0; id <= 64; ++id) {
    if (!type->hasAttribute(id)) continue;
    ZSmartPtr<ZObject> value;
    type->attribute(value, id);
    attrs += std::to_string(id) + " " + valueText(value) + " " +
             std::to_string(type->int64Attribute(id)) + ";";
  }
  out += "attrs " + attrs + "\n";
  out += "desc " + descriptionOf(type) + "\n";
  out += "enc " + encoded(type) + "\n";
  // Equality is asked from both sides because the two objects may be of different classes, each
  // with its own isEqual. A yes from one side alone prints "ne".
  out += "twin " + std::string(twin ? "1" : "0") +
         (twin && twin->isEqual(type) && type->isEqual(twin) ? " eq" : " ne") + "\n";
  if (twin) {
    // A change to the copy must not reach the original.
    ZSmartPtr<ZNumber> marker;
    ZNumber::numberWithInt(marker, 7);
    // Must be taken before the marker is set, or "twinenc" would hold attribute 99 and could no
    // longer be compared with the "enc" line above.
    const std::string before = encoded(twin);
    twin->setAttribute(99, marker);
    out += std::string("twinenc ") + before + "\n" + "apart " +
           (type->hasAttribute(99) ? "0" : "1") + "\n";
  }
  // Reports just whether copy produced an object; its contents are not looked at.
  ZSmartPtr<ZObject> plainCopy;
  type->copy(plainCopy);
  out += std::string("copy ") + (plainCopy ? "object" : "null") + "\n";
}

// Prints the sample's fields, then compares it with its mutable copy by pointer: "sametype" means
// that both refer to one media type object, "ownbuffer" that the copy has a buffer object of its
// own.
void dumpSample(ZMediaSample* sample, std::string& out) {
  ZMediaSampleBuffer* buffer = sample->buffer();
  out += "flags " + std::to_string(sample->flags()) + "\n";
  const double t = sample->time();
  out += "time " + hexOf(&t, 8) + "\n";
  // "none" means that the sample has no buffer, while a buffer of length zero prints "-" through
  // hexOf.
  out += "buf " + (buffer ? hexOf(buffer->bytes(), buffer->length()) : std::string("none")) + "\n";
  ZSmartPtr<ZMutableDictionary> attachments;
  sample->attachments(attachments);
  out += "att " + (attachments ? std::to_string(attachments->count()) + " " +
                                     entries(attachments, true)
                               : std::string("none")) +
         "\n";
  out += "desc " + descriptionOf(sample) + "\n";
  out += "enc " + encoded(sample) + "\n";
  ZSmartPtr<ZObject> copy;
  sample->mutableCopy(copy);
  // If the copy is not a media sample, the line reads "none", "othertype" and "sharedbuffer". A
  // copy of a sample without a buffer also prints "sharedbuffer", since two null pointers compare
  // equal.
  ZMediaSample* twin = zCast<ZMediaSample>(copy.get());
  out += std::string("twin ") + (twin ? twin->className() : "none") + " " +
         (twin ? encoded(twin) : std::string()) + " " +
         (twin && twin->mediaType() == sample->mediaType() ? "sametype" : "othertype") + " " +
         (twin && twin->buffer() != sample->buffer() ? "ownbuffer" : "sharedbuffer") + "\n";
}

// Overrides nothing that interfaces() reports. inputTypes, volume, setVolume, device and setDevice
// are left to the base, so that its answers are the ones printed; overriding one of them here
// would hide the default under test.
class DefaultOut : public ZAudioOut {
 public:
  ZResult setInputType(ZMediaType*) override { return kZResultOK; }
  ZResult putSample(ZMediaSample*) override { return kZResultOK; }
  double bufferedDuration() override { return 0; }
  int32_t state() override { return kStopped; }
  ZResult setState(int32_t) override { return kZResultOK; }
};

// Has a settable direction and nothing else of interest: uid, makeDefaultInput and
// makeDefaultOutput stay with the base, where interfaces() reads their defaults.
class Device : public ZAudioDevice {
 public:
  Device(bool in, bool out) : m_in(in), m_out(out) {}
  bool hasInput() override { return m_in; }
  bool hasOutput() override { return m_out; }
  void formats(ZSmartPtr<ZArray>& out) override { out = nullptr; }

 private:
  bool m_in, m_out;
};

// Supplies the full list and leaves inputDevices and outputDevices to the base, whose selection
// interfaces() then prints as positions in this list.
class Devices : public ZAudioDevices {
 public:
  void devices(ZSmartPtr<ZArray>& out) override {
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    // The order is part of the test data: hasInput is true at positions 0, 2 and 5, hasOutput at
    // 1, 2 and 4, and position 3 has neither. Reordering the rows changes the printed positions.
    const bool kinds[][2] = {{true, false}, {false, true}, {true, true}, {false, false},
                             {false, true}, {true, false}};
    for (const auto& k : kinds) {
      ZSmartPtr<ZAudioDevice> d(new Device(k[0], k[1]));
      list->addObject(d);
    }
    // The first list is kept and handed out on every call; lists built later are dropped.
    // positions() matches devices by pointer, so a fresh set of objects per call would match
    // nothing in the list fetched earlier.
    if (!m_all) m_all = list.get();
    out = m_all;
  }
  ZSmartPtr<ZArray> m_all;
};

// Implements just enough to be created. flush, setOutputType, outputTypes and outputType come from
// the base and are what interfaces() prints.
class Transform : public ZMediaTransform {
 public:
  ZResult setInputType(ZMediaType*) override { return kZResultOK; }
  ZResult putSample(ZMediaSample*) override { return kZResultOK; }
  void takeOutput(ZSmartPtr<ZMediaSample>& out) override { out = nullptr; }
};

// Gives, in the order of the list, the index in "all" of each object, matched by identity. Entries
// 0, 2 and 5 print as "025". The digits run together, so this stays readable for fewer than ten
// devices. An empty list gives an empty string, a missing one "null".
std::string positions(ZArray* list, ZArray* all) {
  if (!list) return "null";
  std::string out;
  for (uint64_t i = 0; i < list->count(); ++i)
    for (uint64_t j = 0; j < all->count(); ++j)
      if (list->objectAtIndexUnretained(i) == all->objectAtIndexUnretained(j))
        out += std::to_string(j);
  return out;
}

void interfaces(std::string& out) {
  ZSmartPtr<DefaultOut> audio(new DefaultOut);
  ZSmartPtr<ZArray> types;
  audio->inputTypes(types);
  out += "inputTypes " + std::to_string(types ? types->count() : 0) + " " +
         descriptionOf(types ? types->objectAtIndexUnretained(0) : nullptr) + "\n";
  ZSmartPtr<ZAudioDevice> device;
  audio->device(device);
  out += "volume " + std::to_string(audio->volume()) + " setVolume " +
         std::to_string(static_cast<int>(audio->setVolume(0.5f))) + " setDevice " +
         std::to_string(static_cast<int>(audio->setDevice(nullptr))) + " device " +
         (device ? "object" : "null") + "\n";
  ZSmartPtr<Devices> devices(new Devices);
  ZSmartPtr<ZArray> all, ins, outs;
  // Fetched before the two selections, as the reference list in which their entries are looked up.
  devices->devices(all);
  devices->inputDevices(ins);
  devices->outputDevices(outs);
  out += "inputs " + positions(ins, all) + " outputs " + positions(outs, all) + "\n";
  ZSmartPtr<ZAudioDevice> one(new Device(true, true));
  ZSmartPtr<ZString> uid;
  one->uid(uid);
  out += "device " + descriptionOf(one) + "|" + (uid ? "uid" : "nouid") + " " +
         std::to_string(static_cast<int>(one->makeDefaultInput())) + " " +
         std::to_string(static_cast<int>(one->makeDefaultOutput())) + "\n";
  ZSmartPtr<Transform> transform(new Transform);
  ZSmartPtr<ZArray> offered;
  transform->outputTypes(offered);
  ZSmartPtr<ZMediaType> chosen;
  transform->outputType(chosen);
  out += "transform " + std::to_string(static_cast<int>(transform->flush())) + " " +
         std::to_string(static_cast<int>(transform->setOutputType(nullptr))) + " " +
         (offered ? "types" : "null") + " " + (chosen ? "type" : "null") + "\n";
}

}  // namespace

// Runs the program line by line over state that lasts from one line to the next. An operation that
// is unknown, or whose object does not exist yet, matches no branch and is skipped without an
// answer, for example tint before any tnew. A number that cannot be parsed throws out of stoi and
// its relatives.
ZResult mediaProgram(const std::string& in, std::string& out) {
  ZSmartPtr<ZMediaType> type;
  // A second, non-owning view of the object held by "type", null when that object was not made as
  // a mutable one. Each branch that replaces "type" must set this too, or the edit operations
  // would write to a type that is no longer current or has been freed.
  ZMutableMediaType* mutableType = nullptr;
  // Holds references, not copies: an edit made after tpush also changes the filed type, until
  // tnew, tdec or tpcm makes another one current.
  std::vector<ZSmartPtr<ZMediaType>> filed;
  ZSmartPtr<ZMutableDictionary> attachments;
  ZSmartPtr<ZMediaSample> sample;
  ZSmartPtr<ZMediaSampleBufferPool> pool;
  std::map<int, ZSmartPtr<ZMediaSampleBufferPooled>> slots;
  // Keyed by address without holding a reference, so a buffer that the pool hands out again keeps
  // its number. That is how reuse shows in the pq answers.
  std::map<const void*, int> ids;
  ZSmartPtr<ZMediaSampleBuffer> plain;

  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string op, a, b, c, d;
    // Words missing from the line leave their strings empty. Values are in hex, so none contains a
    // space that would split it.
    w >> op >> a >> b >> c >> d;
    if (op == "tdec") {
      ZSmartPtr<ZMutableMediaType> t(new ZMutableMediaType(7, 77, nullptr));
      t->setIntAttribute(5, 55);
      const ZResult r = decoded(t.get(), unhex(a));
      out += "rc " + std::to_string(static_cast<int>(r)) + "\n";
      // Made current even when decoding failed, so that a following tdump shows what the failed
      // decode left in the prefilled type.
      mutableType = t.get();
      type = t.get();
    } else if (op == "tnew") {
      ZSmartPtr<ZMutableMediaType> t;
      ZMutableMediaType::create(t, std::stoi(a), std::stoi(b));
      mutableType = t.get();
      type = t.get();
    } else if (op == "tpcm") {
      ZMediaType::createPCM(type, std::stoi(a), std::stoi(b), std::stoi(c));
      // createPCM hands back a plain ZMediaType, so the edit operations are skipped until tnew or
      // tdec.
      mutableType = nullptr;
    } else if (op == "tint" && mutableType) {
      mutableType->setIntAttribute(std::stoi(a), static_cast<int32_t>(std::stoll(b)));
    } else if ((op == "tll" || op == "tflt" || op == "tdbl" || op == "tdata" || op == "tstr") &&
               mutableType) {
      // Turns the operation into the kind name makeValue expects. The condition above admits
      // exactly these five keys, so at() cannot throw; a new operation has to be added in both
      // places.
      static const std::map<std::string, std::string> kKinds = {
          {"tll", "ll"}, {"tflt", "float"}, {"tdbl", "double"}, {"tdata", "data"},
          {"tstr", "str"}};
      mutableType->setAttribute(std::stoi(a), makeValue(kKinds.at(op), b));
    } else if (op == "tarr" && mutableType) {
      // A value the coding cannot write.
      ZSmartPtr<ZMutableArray> list;
      ZMutableArray::create(list);
      mutableType->setAttribute(std::stoi(a), list);
    } else if (op == "tdel" && mutableType) {
      mutableType->setAttribute(std::stoi(a), nullptr);
    } else if (op == "tdump" && type) {
      dumpType(type, out);
    } else if (op == "tpush" && type) {
      filed.push_back(type);
    } else if (op == "tcmp") {
      const size_t i = std::stoul(a), j = std::stoul(b);
      // An index past the end becomes null instead of an error. With two types filed, "tcmp 0 9"
      // compares type 0 against null and prints 0 for both answers from the missing side.
      ZMediaType* x = i < filed.size() ? filed[i].get() : nullptr;
      ZMediaType* y = j < filed.size() ? filed[j].get() : nullptr;
      out += std::string("cmp ") + (x && x->isEqual(y) ? "1" : "0") +
             (y && y->isEqual(x) ? "1" : "0") + " " + (x && x->isSameFormat(y) ? "1" : "0") +
             (y && y->isSameFormat(x) ? "1" : "0") + "\n";
    } else if (op == "att") {
      ZMutableDictionary::createEmpty(attachments);
    } else if (op == "noatt") {
      attachments = nullptr;
    } else if (op == "aput" && attachments) {
      ZSmartPtr<ZObject> key = makeValue("str", a);
      attachments->setObjectForKey(makeValue(b, c), key);
    } else if (op == "snew") {
      const int how = std::stoi(a);
      const uint64_t flags = std::stoull(b);
      // The time arrives as the bytes of a double, so no rounding happens in decimal text. On a
      // little-endian host 000000000000f03f is 1.0.
      double time;
      const std::string bits = unhex(c);
      std::memcpy(&time, bits.data(), 8);
      const std::string bytes = unhex(d);
      ZSmartPtr<ZMediaType> pcm;
      ZMediaType::createPCM(pcm, 2, 48000, 16);
      // Built for every HOW, though 0 and 2 alone pass it on. The "shared" answer below then tells
      // whether the sample kept this very object; for 1 and 3 it is 0, as the sample never saw it.
      ZSmartPtr<ZMediaSampleBuffer> buffer(new ZMediaSampleBuffer(bytes.data(), bytes.size()));
      if (how == 0) {
        ZMediaSample::create(sample, pcm, buffer, flags, attachments, time);
      } else if (how == 1) {
        ZMediaSample::createWithBytes(sample, pcm, bytes.data(), bytes.size(), flags, attachments,
                                      time);
      } else {
        ZSmartPtr<ZMutableMediaSample> m;
        // The mutable create takes no attachments, so a dictionary started with att has no effect
        // on HOW 2 and 3.
        ZMutableMediaSample::create(m, pcm, how == 2 ? buffer.get() : nullptr, flags, time);
        sample = m.get();
      }
      out += std::string("shared ") + (sample->buffer() == buffer.get() ? "1" : "0") + "\n";
    } else if (op == "sdec") {
      ZSmartPtr<ZMutableMediaSample> m(new ZMutableMediaSample);
      ZSmartPtr<ZMediaType> pcm;
      ZMediaType::createPCM(pcm, 2, 48000, 16);
      m->setMediaType(pcm);
      const ZResult r = decoded(m.get(), unhex(a));
      out += "rc " + std::to_string(static_cast<int>(r)) + "\n";
      // Kept whatever the result code was, so sdump can show the state after a failed decode.
      sample = m.get();
    } else if (op == "sdump" && sample) {
      dumpSample(sample, out);
    } else if (op == "pnew") {
      ZMediaSampleBufferPool::create(pool);
      // Numbering restarts at 0 with each pool. The slots are not emptied, so buffers of the
      // previous pool live on until prel and are numbered afresh when next queried.
      ids.clear();
    } else if (op == "pget" && pool) {
      // Indexing creates the slot on first use and getBuffer fills it in place. On a slot already
      // in use, the call receives the pointer to the buffer still held there.
      pool->getBuffer(slots[std::stoi(a)]);
    } else if (op == "prel") {
      // Drops the slot's reference to the buffer; pfree and the numbers from pq then show whether
      // the pool got it back.
      slots.erase(std::stoi(a));
    } else if ((op == "plen" || op == "papp") && slots.count(std::stoi(a))) {
      ZMediaSampleBufferPooled* buffer = slots[std::stoi(a)].get();
      const uint64_t n = std::stoull(b);
      if (op == "plen") {
        buffer->setLength(n);
      } else {
        // The content does not matter, because pq reports length and capacity and never the bytes.
        const std::string fill(n, 'x');
        buffer->appendBytes(fill.data(), n);
      }
    } else if (op == "pq" && slots.count(std::stoi(a))) {
      ZMediaSampleBufferPooled* buffer = slots[std::stoi(a)].get();
      // emplace leaves a known address alone, so its first number stands. The size is read before
      // the insertion: the first buffer gets 0, the next new one 1, and the first one seen again
      // is still 0.
      const auto found = ids.emplace(buffer, static_cast<int>(ids.size())).first;
      out += "buf " + a + " " + std::to_string(found->second) + " " +
             std::to_string(buffer->length()) + " " + std::to_string(buffer->capacity()) + "\n";
    } else if (op == "pfree" && pool) {
      out += "free " + std::to_string(pool->freeCount()) + "\n";
    } else if (op == "pdrop") {
      // Buffers in the slots stay held, so a later prel releases a buffer after the program has
      // let go of its pool. pget and pfree are skipped until the next pnew.
      pool = nullptr;
    } else if (op == "bnew") {
      const std::string bytes = unhex(a);
      plain = new ZMediaSampleBuffer(bytes.data(), bytes.size());
    } else if (op == "bempty") {
      // Kept apart from "bnew -", which goes through the constructor taking a pointer and a
      // length, with length zero.
      plain = new ZMediaSampleBuffer;
    } else if ((op == "bset" || op == "bapp") && plain) {
      const std::string bytes = unhex(a);
      if (op == "bset")
        plain->setBytes(bytes.data(), bytes.size());
      else
        plain->appendBytes(bytes.data(), bytes.size());
    } else if (op == "blen" && plain) {
      plain->setLength(std::stoull(a));
    } else if (op == "bq" && plain) {
      out += "plain " + std::to_string(plain->length()) + " " + std::to_string(plain->capacity()) +
             " " + hexOf(plain->bytes(), plain->length()) + "\n";
    } else if (op == "cv") {
      ZSmartPtr<CVPixelBuffer> pixels;
      CVPixelBuffer::create(pixels, std::stoll(a), std::stoll(b), 0x42475241, 4 * std::stoll(a));
      // The one failing return: it ends the whole program, and the remaining lines are not run.
      // Answers already written stay in "out".
      if (!pixels) return kZResultFail;
      std::string line2 = "cv";
      {
        // Lives in an inner scope so that its destructor has run by the time the last lock count
        // is read below. "pixels" holds its own reference and is still valid there.
        ZSmartPtr<ZMediaSampleBufferCVPB> wrapped(new ZMediaSampleBufferCVPB(pixels));
        line2 += " " + std::to_string(pixels->lockCount());
        // Read into a local first, so that the lock count printed after it surely includes the
        // effect of this call.
        const uint64_t length = wrapped->length();
        line2 += " " + std::to_string(length) + " " + std::to_string(pixels->lockCount());
        const bool same = wrapped->bytes() == pixels->baseAddress();
        // A second call on purpose: the count that follows shows whether asking for the bytes
        // again takes another lock.
        wrapped->bytes();
        line2 += std::string(same ? " base " : " other ") + std::to_string(pixels->lockCount()) +
                 (wrapped->mutableBytes() ? " mutable" : " nomutable");
      }
      out += line2 + " " + std::to_string(pixels->lockCount()) + "\n";
    } else if (op == "ifaces") {
      interfaces(out);
    }
  }
  // Skipped operations do not affect the result, so success does not mean that each line was
  // carried out; a missing answer is the sign.
  return kZResultOK;
}
