/*
 * Checks the message coding from both ends: what the client writes must be readable by the fake
 * agent, and what it receives must decode or fail with the right code. Three tests walk the table
 * from rows(), building and encoding each sample message, then reading it whole, cut short or
 * damaged. The others use hand-written bytes, records made with the fake TaggedWriter, or messages
 * made by type number. Expected results for cut records come from the fake agent's own reader, so
 * the two implementations check each other. Each test builds its own messages, so their order does
 * not matter.
 */
#include "hvp/core/HVPChannelMessage.h"

#include <gtest/gtest.h>

#include <random>

#include "hvp/core/HVPMessageTesting.h"

namespace {

using namespace hvpmsgtest;

// Every class: its bytes read as the agent reads them, then back through
// the receive path into the same class, which writes the same bytes again
// (a field the decode misses would come back as its default).
TEST(HVPChannelMessageTest, EveryMessageRoundTripsAndReadsAsTheAgentReadsIt) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    ZSmartPtr<HVPChannelMessage> original = row.build();
    const Bytes bytes = encode(original);
    const std::string seen = fake::describeMessage(fakeChannel(row.channel), bytes);
    // With position 0, rfind can match only at the very start, so this rejects a description that
    // begins with the marker but allows the same characters further in.
    EXPECT_NE(seen.rfind("! ", 0), 0u) << seen;
    for (const std::string& fragment : row.shows)
      EXPECT_NE(seen.find(fragment), std::string::npos) << fragment << " not in: " << seen;

    ZSmartPtr<HVPChannelMessage> back;
    // Starts at a value the comparison below would expose if read never filled it in.
    uint8_t type = 0xFF;
    ASSERT_EQ(HVPChannelMessage::read(row.channel, bytes.data(), bytes.size(), back, &type),
              kZResultOK);
    EXPECT_EQ(type, original->type());
    EXPECT_STREQ(back->className(), original->className());
    // Where a row supplies this step, it is applied to the decoded message before that is encoded
    // again.
    if (row.resend) row.resend(back);
    // A row that names an unread field cannot match byte for byte, so the agent's descriptions are
    // compared with that field removed from both sides.
    if (row.unread) {
      EXPECT_EQ(withoutField(fake::describeMessage(fakeChannel(row.channel), encode(back)),
                             row.unread),
                withoutField(seen, row.unread));
    } else {
      EXPECT_EQ(encode(back), bytes);
    }
  }
}

// Worked byte examples: the exact records a few messages make.
TEST(HVPChannelMessageTest, WritesTheWorkedExamplesByteForByte) {
  struct Example {
    const char* name;
    std::function<ZSmartPtr<HVPChannelMessage>()> build;
    Bytes bytes;
  };
  // Integers and lengths are zig-zag coded, which doubles a non-negative value: version 3 is
  // written as 0x06, and the two characters of "ab" have the length byte 0x04. The first byte pair
  // of each record is field 0 with the type number, so 0x12 stands for type 9.
  const std::vector<Example> examples = {
      {"shortcut ab",
       [] { return made<HVPInputMessageShortcut>([](auto& m) { m.name = str("ab"); }); },
       {0x00, 0x12, 0x18, 0x04, 0x61, 0x62}},
      {"input client caps", [] { return made<HVPInputMessageClientCaps>([](auto&) {}); },
       {0x00, 0x00}},
      {"video client hello",
       [] { return made<HVPVideoMessageClientHello>([](auto& m) { m.version = 3; }); },
       {0x00, 0x00, 0x10, 0x06}},
      {"sound client hello",
       [] { return made<HVPSoundMessageClientHello>([](auto& m) { m.version = 2; }); },
       {0x00, 0x00, 0x10, 0x04}},
      {"beep", [] { return made<HVPVideoMessageBeep>([](auto&) {}); }, {0x00, 0x26}},
      {"empty capabilities",
       [] {
         // An empty dictionary adds no fields, leaving only the type. The bytes equal those of the
         // input client caps above; only the channel tells the two apart.
         return made<HVPClipboardMessageClientCaps>(
             [](auto& m) { ZMutableDictionary::createEmpty(m.caps); });
       },
       {0x00, 0x00}},
      {"key release without string",
       [] {
         // 1.0 is stored as a little-endian double ending in 0xF0, 0x3F. The keysym 0x61 is 97,
         // doubled to 194, which needs two varint bytes: 0xC2, 0x01. The unset string leaves no
         // field at all.
         return made<HVPInputMessageKeyboard>([](auto& m) {
           m.time = 1.0;
           m.keysym = 0x61;
         });
       },
       {0x00, 0x06, 0x14, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x20, 0xC2, 0x01, 0x40, 0x00}},
      // 2^63 as the device identifier: its 64-bit pattern, ten bytes.
      {"tablet point of device 2^63",
       [] {
         // As a signed number this pattern is the smallest int64, which zig-zag turns into 2^64 -
         // 1: nine bytes of 0xFF for 63 bits, then 0x01 for the last.
         return made<HVPInputMessageTabletPoint>([](auto& m) { m.deviceId = 1ull << 63; });
       },
       {0x00, 0x18, 0x12, 0, 0, 0, 0, 0x22, 0, 0, 0, 0, 0x34, 0, 0, 0, 0, 0, 0, 0, 0,
        0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
        0x50, 0x00, 0x60, 0x00, 0x70, 0x00, 0x80, 0x01, 0x00}},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(encode(e.build()), e.bytes);
  }
}

// Every prefix of every row's record: cut inside a field the record does
// not index (-1); cut between fields it reads as the agent does: complete
// when the agent finds every required field, else "not found" (-9), or -1
// for capability pairs of unequal counts.
TEST(HVPChannelMessageTest, TruncatedRecordsFailWithTheStatedCodes) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = encode(row.build());
    // The second byte is the doubled type number, so at most 2 means type 0 or 1, the capability
    // messages. Their decode compares key and value counts and fails with -1 rather than "not
    // found".
    const bool pairs = row.channel == HVPChannelKind::kClipboard && bytes[1] <= 2;
    // Starts with the empty prefix and stops one byte short of the whole record, which the
    // round-trip test covers.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      Bytes prefix(bytes.begin(), bytes.begin() + cut);
      ZSmartPtr<HVPChannelMessage> message;
      const ZResult r = HVPChannelMessage::read(row.channel, prefix.data(), prefix.size(), message);
      fake::TaggedReader reader;
      const bool indexes = reader.parse(prefix.data(), prefix.size());
      ZResult expected = kZResultFail;
      // The index takes a fixed-width value cut off by the end; its read
      // finds none.
      if (!indexes && reader.why().find("cut-off number") != std::string::npos)
        expected = kZResultNotFound;
      // An empty prefix has no type to read, so it keeps kZResultFail. For the rest, the agent's
      // own check decides whether the fields that survived the cut make a full message.
      if (indexes && cut > 0)
        expected = fake::messageIsValid(fakeChannel(row.channel), prefix)
                       ? kZResultOK
                       : (pairs ? kZResultFail : kZResultNotFound);
      EXPECT_EQ(r, expected) << "cut at " << cut << ": "
                             << fake::describeMessage(fakeChannel(row.channel), prefix);
      // A message must come back exactly when the read succeeded, never a partial one beside an
      // error.
      EXPECT_EQ(message != nullptr, r == kZResultOK);
    }
  }
}

// Flipped and random bytes never crash the receive path; a record that
// reads at all is a message of the channel.
TEST(HVPChannelMessageTest, DamagedRecordsNeverCrashTheReceivePath) {
  // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
  std::mt19937 random(88);
  for (const Row& row : rows()) {
    const Bytes bytes = encode(row.build());
    for (int round = 0; round < 200; ++round) {
      Bytes damaged = bytes;
      const int flips = 1 + static_cast<int>(random() % 4);
      // The mask is 1 to 255, never 0, so each flip changes its byte, though a second flip on the
      // same position may undo the first.
      for (int k = 0; k < flips; ++k)
        damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      ZSmartPtr<HVPChannelMessage> message;
      const ZResult r = HVPChannelMessage::read(row.channel, damaged.data(), damaged.size(), message);
      // No particular error code is expected, since a damaged record may fail anywhere or still be
      // valid.
      if (r == kZResultOK) {
        ASSERT_NE(message, nullptr);
        // Encoding again walks the decoded fields, which would bring out a bad pointer or length
        // left behind by the decode.
        HVPMessageBuffer again;
        // A damaged message may still be refused on the way out.
        ignoreResult(again.encode(message), "only reading it safely matters here");
      }
    }
  }
}

TEST(HVPChannelMessageTest, ReceivePathRefusesWhatNoChannelDefines) {
  struct Case {
    const char* name;
    HVPChannelKind channel;
    Bytes bytes;
    ZResult result;
  };
  // Type bytes are doubled by zig-zag: 0x0C is 6 and 0x2C is 22. All but the last two rows fail
  // inside read, before any message decodes. The last two have a known type, so the class is made
  // and its own decode reports the missing field, a result read passes on unchanged.
  const std::vector<Case> cases = {
      {"empty payload", HVPChannelKind::kVideo, {}, kZResultFail},
      {"type as a string", HVPChannelKind::kVideo, {0x08, 0x02, 'x'}, kZResultFail},
      {"cut-off varint", HVPChannelKind::kInput, {0x00, 0x80}, kZResultFail},
      {"wire type 7", HVPChannelKind::kSound, {0x00, 0x00, 0x0F}, kZResultFail},
      {"input type 6", HVPChannelKind::kInput, {0x00, 0x0C}, kZResultFail},
      {"video type 5", HVPChannelKind::kVideo, {0x00, 0x0A}, kZResultFail},
      {"video type 22", HVPChannelKind::kVideo, {0x00, 0x2C}, kZResultFail},
      {"clipboard type 12", HVPChannelKind::kClipboard, {0x00, 0x18}, kZResultFail},
      {"sound type 9", HVPChannelKind::kSound, {0x00, 0x12}, kZResultFail},
      {"set display without its field", HVPChannelKind::kInput, {0x00, 0x0E}, kZResultNotFound},
      {"sound error without text", HVPChannelKind::kSound, {0x00, 0x0E, 0x10, 0x02},
       kZResultNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVPChannelMessage> message;
    EXPECT_EQ(HVPChannelMessage::read(c.channel, c.bytes.data(), c.bytes.size(), message),
              c.result);
    EXPECT_EQ(message, nullptr);
  }
}

// A list longer than its cap fails the message with -4 before any element
// is made; a list at its cap reads.
TEST(HVPChannelMessageTest, ListsOverTheirCapsFailWithOverflow) {
  using W = fake::TaggedWriter;
  // The record is taken by value, so the caller's copy stays as it was and one base record can
  // serve several cases.
  auto repeated = [](W w, size_t n, const std::function<void(W&)>& one) {
    for (size_t k = 0; k < n; ++k) one(w);
    return w;
  };
  auto typesList = [&](size_t n) {
    return repeated(W().u(0, 1).u(1, 1), n, [](W& w) { w.i(3, 14); });
  };
  auto namesList = [&](size_t n) {
    return repeated(W().u(0, 1).u(1, 1), n, [](W& w) { w.text(2, "x"); });
  };
  // Each display and mode is complete, so the case at the limit can succeed and the ones above it
  // can fail only because of their number.
  auto displays = [&](size_t n, size_t modes) {
    W display = repeated(W().u(0, 1).nested(1, fake::rectRecord(0, 0, 8, 8))
                             .nested(2, fake::rectRecord(0, 0, 8, 8)).u(3, 1),
                         modes, [](W& w) {
                           w.nested(4, W().u(0, 1).nested(1, fake::sizeRecord(8, 8))
                                           .nested(2, fake::sizeRecord(8, 8)).f64(3, 1));
                         });
    W top = W().u(0, 3).u(1, 1).nested(2, fake::rectRecord(0, 0, 8, 8))
                .nested(3, fake::rectRecord(0, 0, 8, 8));
    // The last two fields are added after the displays to keep the field numbers ascending.
    return repeated(top, n, [&](W& w) { w.nested(4, display); }).i(5, 0).i(6, 0);
  };
  // Each item is a type with an empty bytes field, the pairing decodeClipboard expects.
  auto items = [&](size_t n) {
    W list = repeated(W(), n, [](W& w) { w.text(0, "t").bytes(1, {}); });
    return W().u(0, 2).u(1, 1).nested(2, list);
  };
  // The same key is repeated on purpose: the cap counts occurrences in the record, not distinct
  // keys.
  auto pairs = [&](size_t n) {
    return repeated(W().u(0, 1), n, [](W& w) { w.text(1, "k").i(2, 1); });
  };
  auto formats = [&](size_t n) {
    return repeated(W().u(0, 1).i(1, 0), n,
                    [](W& w) { w.nested(2, fake::mediaTypeRecord(1, 1000, {})); });
  };
  struct Case {
    const char* name;
    HVPChannelKind channel;
    W record;
    ZResult result;
  };
  // kZResultOverflow, rather than kZResultFail or kZResultNotFound, shows that the cap itself
  // stopped the read. Displays and modes have tighter caps than the general 4096: 65 displays or
  // 1025 modes are already too many.
  const std::vector<Case> cases = {
      {"message types at the cap", HVPChannelKind::kInput, typesList(4096), kZResultOK},
      {"message types over it", HVPChannelKind::kInput, typesList(4097), kZResultOverflow},
      {"shortcut names over it", HVPChannelKind::kInput, namesList(4097), kZResultOverflow},
      {"64 displays", HVPChannelKind::kVideo, displays(64, 1), kZResultOK},
      {"65 displays", HVPChannelKind::kVideo, displays(65, 0), kZResultOverflow},
      {"1025 modes", HVPChannelKind::kVideo, displays(1, 1025), kZResultOverflow},
      {"clipboard items over the cap", HVPChannelKind::kClipboard, items(4097), kZResultOverflow},
      {"capability pairs over the cap", HVPChannelKind::kClipboard, pairs(4097),
       kZResultOverflow},
      {"sound formats over the cap", HVPChannelKind::kSound, formats(4097), kZResultOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVPChannelMessage> m;
    EXPECT_EQ(HVPChannelMessage::read(c.channel, c.record.data().data(), c.record.data().size(), m),
              c.result);
  }
}

TEST(HVPChannelMessageTest, CastAnswersTheChannelBaseNameWhereThereIsOne) {
  struct Case {
    HVPChannelKind channel;
    uint8_t type;
    const char* base;  // null: none
  };
  // Rows with null are messages that answer to none of the three base names. Sound has no such
  // base class.
  const std::vector<Case> cases = {
      {HVPChannelKind::kInput, 2, "HVPInputMessage"},
      {HVPChannelKind::kInput, 1, "HVPInputMessage"},
      {HVPChannelKind::kInput, 8, nullptr},
      {HVPChannelKind::kVideo, 1, "HVPVideoMessage"},
      {HVPChannelKind::kVideo, 2, "HVPVideoMessage"},
      {HVPChannelKind::kVideo, 15, "HVPVideoMessage"},
      {HVPChannelKind::kVideo, 16, "HVPVideoMessage"},
      {HVPChannelKind::kVideo, 17, "HVPVideoMessage"},
      {HVPChannelKind::kVideo, 18, "HVPVideoMessage"},
      {HVPChannelKind::kVideo, 12, "HVPVideoMessage"},
      {HVPChannelKind::kVideo, 21, "HVPVideoMessage"},
      {HVPChannelKind::kVideo, 0, nullptr},
      {HVPChannelKind::kVideo, 3, nullptr},
      {HVPChannelKind::kVideo, 7, nullptr},
      {HVPChannelKind::kClipboard, 6, "HVPClipboardMessage"},
      {HVPChannelKind::kClipboard, 11, "HVPClipboardMessage"},
      {HVPChannelKind::kSound, 3, nullptr},
  };
  // castTo compares addresses, so the real kClassName pointers are needed here; the literals in
  // the table are only compared as text.
  const char* bases[] = {HVPInputMessage::kClassName, HVPVideoMessage::kClassName,
                         HVPClipboardMessage::kClassName};
  for (const Case& c : cases) {
    ZSmartPtr<HVPChannelMessage> m;
    HVPChannelMessage::create(c.channel, c.type, m);
    ASSERT_NE(m, nullptr);
    SCOPED_TRACE(m->className());
    // Each message is asked for all three names, so it must accept its own base and also refuse
    // the other two.
    for (const char* base : bases)
      EXPECT_EQ(m->castTo(base) != nullptr, c.base && std::string(c.base) == base) << base;
    EXPECT_EQ(m->castTo(m->className()), m.get());
    EXPECT_NE(m->castTo(ZObject::kClassName), nullptr);
    // Casting back from void* is valid only because castTo returned the MDataCoding sub-object
    // itself; object() must then lead back to the same message.
    auto* coding = static_cast<MDataCoding*>(m->castTo(MDataCoding::kClassName));
    ASSERT_NE(coding, nullptr);
    EXPECT_EQ(coding->object(), static_cast<ZObject*>(m.get()));
    // The common base is not offered by name, so code holding a plain object cannot reach it
    // through castTo.
    EXPECT_EQ(m->castTo(HVPChannelMessage::kClassName), nullptr);
  }
}

}  // namespace
