/*
 * Checks how clipboard messages look on the wire and what comes back when they are read. The first
 * test encodes a data message, inspects its tagged fields and decodes it again; the second reads
 * messages built by the agent namespace; the last decodes capability messages, one with lists of
 * unequal length and one with none. Item lists are compared as a single string made by typesOf, so
 * order, type names and data lengths are checked together.
 */
#include "hvp/core/HVPClipboardMessages.h"

#include <gtest/gtest.h>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "hvp/core/HVPMessageTesting.h"

namespace {

using namespace hvpmsgtest;
namespace agent = wztest::hvp::agent;

std::string typesOf(HVClipboard* c) {
  std::string s;
  for (uint64_t i = 0; i < c->types()->count(); ++i) {
    auto* type = zCast<ZString>(c->types()->objectAtIndexUnretained(i));
    ZSmartPtr<ZData> data;
    c->dataForType(data, type);
    s += std::string(type->UTF8String()) + (data ? "=" + std::to_string(data->length()) : "") + ";";
  }
  return s;
}

// Three types, the second a promise: three pairs on the wire, the second
// data empty; read back, the second has no data entry.
TEST(HVPClipboardMessagesTest, ItemListsKeepTypesInOrderAndPromisesWithoutData) {
  ZSmartPtr<HVPClipboardMessageData> m(new HVPClipboardMessageData);
  m->serial = 3;
  m->content = clipboard({{"public.utf8-plain-text", "abc"}, {"public.png", ""},
                          {"public.html", "<p>"}});
  const Bytes bytes = encode(m);
  fake::TaggedReader top;
  ASSERT_TRUE(top.parse(bytes.data(), bytes.size()));
  // Tag 2 holds the item list; inside it tags 0 and 1 each appear once per type. The promise needs
  // its empty field too, or the third data would line up with the second type.
  auto items = top.nested(2);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->count(0), 3u);
  EXPECT_EQ(items->count(1), 3u);
  EXPECT_EQ(items->text(1, 1), std::string());

  auto back = readAs<HVPClipboardMessageData>(HVPChannelKind::kClipboard, bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(typesOf(back->content), "public.utf8-plain-text=3;public.png;public.html=3;");
  ZSmartPtr<ZMutableDictionary> content;
  back->content->contentForType(content, str("public.png"));
  // The promised type is still known to the clipboard, with a dictionary that holds no entries.
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->count(), 0u);

  // A null clipboard writes an empty item list.
  ZSmartPtr<HVPClipboardMessagePromises> empty(new HVPClipboardMessagePromises);
  const std::string seen = fake::describeMessage(fake::Channel::kClipboard, encode(empty));
  EXPECT_NE(seen.find("content={} contractId=-1"), std::string::npos) << seen;
}

TEST(HVPClipboardMessagesTest, MessagesOfTheAgentRead) {
  auto promises = readAs<HVPClipboardMessagePromises>(
      HVPChannelKind::kClipboard,
      agent::clipboardPromises(9, {{"public.utf8-plain-text", {}}}, std::nullopt));
  ASSERT_NE(promises, nullptr);
  EXPECT_EQ(promises->serial, 9u);
  EXPECT_EQ(promises->contractId, -1);
  EXPECT_TRUE(promises->content->isPromise());

  auto request = readAs<HVPClipboardMessageDataRequest>(
      HVPChannelKind::kClipboard, agent::clipboardDataRequest(9, {"public.rtf", "public.html"}));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(typesOf(request->content), "public.rtf;public.html;");

  // Status 1 comes without a block: data must stay null, while the offset is still read.
  auto block = readAs<HVPClipboardMessageFileContractBlock>(
      HVPChannelKind::kClipboard, agent::clipboardBlock(4, 77, 2, 1, 900, std::nullopt));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->status, 1);
  EXPECT_EQ(block->offset, 900);
  EXPECT_EQ(block->data, nullptr);

  auto ask = readAs<HVPClipboardMessageFileContractBlockRequest>(
      HVPChannelKind::kClipboard, agent::clipboardBlockRequest(5, 77, 2, 100, 10000 - 100));
  ASSERT_NE(ask, nullptr);
  // Two different values, 100 and 9900, so that swapped length and offset fields would show.
  EXPECT_EQ(ask->length, 100);
  EXPECT_EQ(ask->offset, 9900);

  auto caps = readAs<HVPClipboardMessageServerCaps>(
      HVPChannelKind::kClipboard,
      agent::clipboardServerCaps({{"maxSize", {int64_t{1} << 33, std::nullopt}},
                                  {"showsDialogForFileSaving", {1, std::nullopt}},
                                  {"note", {std::nullopt, "text"}}}));
  ASSERT_NE(caps, nullptr);
  // 1 << 33 is 8589934592; a value cut to 32 bits would read as 0.
  ZSmartPtr<ZNumber> maxSize;
  dictionaryNumberForKey(maxSize, caps->caps, str("maxSize"));
  ASSERT_NE(maxSize, nullptr);
  EXPECT_EQ(maxSize->longLongValue(), int64_t{1} << 33);
  EXPECT_EQ(caps->caps->count(), 3u);

  auto status = readAs<HVPClipboardMessageStatus>(HVPChannelKind::kClipboard,
                                                  agent::clipboardStatus(9, 1));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status, 1);
}

TEST(HVPClipboardMessagesTest, CapabilityPairsMustMatchInNumber) {
  fake::TaggedWriter w;
  w.u(0, 1).text(1, "a").text(1, "b").text(1, "c").i(2, 1).i(2, 0);
  // Three fields at tag 1 stand against two at tag 2. The message is decoded directly so that the
  // failing result itself can be compared, and caps must stay null instead of holding the pairs
  // that did match.
  ZSmartPtr<HVPClipboardMessageServerCaps> caps(new HVPClipboardMessageServerCaps);
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  ASSERT_EQ(decoder->setData(w.data().data(), w.data().size()), kZResultOK);
  EXPECT_EQ(caps->decode(decoder), kZResultFail);
  EXPECT_EQ(caps->caps, nullptr);

  // A message without pairs yields an empty dictionary, not null.
  auto empty = readAs<HVPClipboardMessageClientCaps>(HVPChannelKind::kClipboard, Bytes{0x00, 0x00});
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty->caps, nullptr);
  EXPECT_EQ(empty->caps->count(), 0u);
}

}  // namespace
