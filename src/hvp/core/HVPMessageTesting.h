// Helpers of the channel message tests: building messages and their
// contents, encoding through the send buffer, reading through the receive
// path, and the fake agent's own reading of the bytes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/core/HVPChannelMessage.h"
#include "hvp/core/HVPClipboardMessages.h"
#include "hvp/core/HVPInputMessages.h"
#include "hvp/core/HVPSoundMessages.h"
#include "hvp/core/HVPVideoMessages.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "support/hvp/FakeHVPMessages.h"

namespace hvpmsgtest {

namespace fake = wztest::hvp;
using Bytes = std::vector<uint8_t>;

inline fake::Channel fakeChannel(HVPChannelKind kind) {
  switch (kind) {
    case HVPChannelKind::kInput: return fake::Channel::kInput;
    case HVPChannelKind::kVideo: return fake::Channel::kVideo;
    case HVPChannelKind::kClipboard: return fake::Channel::kClipboard;
    case HVPChannelKind::kSound: return fake::Channel::kSound;
  }
  return fake::Channel::kInput;
}

inline Bytes encode(HVPChannelMessage* message, ZResult expected = kZResultOK) {
  HVPMessageBuffer buffer;
  EXPECT_EQ(buffer.encode(message), expected) << message->className();
  return Bytes(buffer.bytes(), buffer.bytes() + buffer.length());
}

template <class T>
ZSmartPtr<T> readAs(HVPChannelKind kind, const Bytes& bytes) {
  ZSmartPtr<HVPChannelMessage> message;
  EXPECT_EQ(HVPChannelMessage::read(kind, bytes.data(), bytes.size(), message), kZResultOK)
      << fake::describeMessage(fakeChannel(kind), bytes);
  return ZSmartPtr<T>(message ? zCast<T>(static_cast<ZObject*>(message.get())) : nullptr);
}

inline ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

inline ZSmartPtr<ZData> dataOf(const std::string& bytes) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, bytes.data(), bytes.size());
  return d;
}

inline std::vector<int> topFields(const Bytes& bytes) {
  fake::TaggedReader r;
  EXPECT_TRUE(r.parse(bytes.data(), bytes.size()));
  std::vector<int> numbers;
  for (const auto& f : r.fields()) numbers.push_back(f.number);
  return numbers;
}

inline ZSmartPtr<ZMediaType> avc(int32_t width, int32_t height) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatH264);
  type->setIntAttribute(kZMediaTypeWidth, width);
  type->setIntAttribute(kZMediaTypeHeight, height);
  return ZSmartPtr<ZMediaType>(type.get());
}

inline ZSmartPtr<ZMediaSample> sample(const std::string& bytes, double time) {
  ZSmartPtr<ZMediaSample> s;
  ZMediaSample::createWithBytes(s, nullptr, bytes.data(), bytes.size(), 0, nullptr, time);
  return s;
}

inline ZSmartPtr<HVClipboard> clipboard(std::vector<std::pair<const char*, std::string>> items) {
  ZSmartPtr<HVClipboard> c;
  HVClipboard::create(c);
  for (auto& [type, bytes] : items) {
    ZSmartPtr<ZMutableDictionary> content;
    c->setDataForType(content, str(type), bytes.empty() ? nullptr : dataOf(bytes).get());
  }
  return c;
}

inline ZSmartPtr<ZBitmap> bitmap(int32_t format, int32_t width, int32_t height) {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, format);
  if (width && height) EXPECT_EQ(b->setSize(width, height), kZResultOK);
  for (int32_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width * b->bytesPerPixel(); ++x)
      b->rowPointer(y)[x] = static_cast<uint8_t>(17 * y + x);
  return ZSmartPtr<ZBitmap>(b.get());
}

template <class T>
ZSmartPtr<HVPChannelMessage> made(std::function<void(T&)> fill) {
  ZSmartPtr<T> m(new T);
  fill(*m);
  return ZSmartPtr<HVPChannelMessage>(m.get());
}

}  // namespace hvpmsgtest
