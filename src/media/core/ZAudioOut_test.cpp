/*
 * Tests the defaults of the audio output base and the filtering of device lists, using fakes in
 * place of hardware. SilentOut reaches the output defaults, and FakeDevices feeds three known
 * devices through the inherited filter.
 */
#include "media/core/ZAudioOut.h"

#include <gtest/gtest.h>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "media/core/ZAudioDevices.h"
#include "media/core/ZMediaType.h"

namespace {

// Overrides just the pure virtual methods, so volume, setVolume, setDevice and inputTypes run the
// base's code.
class SilentOut : public ZAudioOut {
 public:
  ZResult setInputType(ZMediaType*) override { return kZResultOK; }
  ZResult putSample(ZMediaSample*) override { return kZResultOK; }
  double bufferedDuration() override { return 0; }
  int32_t state() override { return kStopped; }
  ZResult setState(int32_t) override { return kZResultOK; }
};

class FakeDevice : public ZAudioDevice {
 public:
  // Keeps the label's pointer and not its text, so the label must outlive the device; string
  // literals do.
  FakeDevice(const char* label, bool in, bool out) : m_label(label), m_in(in), m_out(out) {}
  void name(ZSmartPtr<ZString>& out) override { ZString::stringWithUTF8String(out, m_label); }
  bool hasInput() override { return m_in; }
  bool hasOutput() override { return m_out; }
  void formats(ZSmartPtr<ZArray>& out) override { out = nullptr; }
  const char* m_label;
  bool m_in, m_out;
};

class FakeDevices : public ZAudioDevices {
 public:
  void devices(ZSmartPtr<ZArray>& out) override {
    ZSmartPtr<ZMutableArray> all;
    ZMutableArray::create(all);
    // One input, one output and one device with both. The output list must be a, b and the input
    // list mic, b, so b has to appear in each.
    for (ZAudioDevice* d : {static_cast<ZAudioDevice*>(new FakeDevice("mic", true, false)),
                            static_cast<ZAudioDevice*>(new FakeDevice("a", false, true)),
                            static_cast<ZAudioDevice*>(new FakeDevice("b", true, true))})
      all->addObject(d);
    out = all.get();
  }
};

// Returns a std::string so that the text outlives the local ZString. The index must be in range
// and hold a device, as the cast's result is used unchecked.
std::string nameOf(ZArray* list, uint64_t i) {
  ZSmartPtr<ZString> name;
  zCast<ZAudioDevice>(list->objectAtIndexUnretained(i))->name(name);
  return name->UTF8String();
}

TEST(ZAudioOutTest, BaseAnswersForWhatAnOutputLeavesOut) {
  ZSmartPtr<ZAudioOut> out(new SilentOut);
  EXPECT_EQ(out->volume(), -1.0f);
  EXPECT_EQ(out->setVolume(0.5f), kZResultFail);
  EXPECT_EQ(out->setDevice(nullptr), kZResultNotImplemented);
  ZSmartPtr<ZArray> types;
  out->inputTypes(types);
  ASSERT_TRUE(types);
  ASSERT_EQ(types->count(), 1u);
  ZSmartPtr<ZMediaType> pcm;
  ZMediaType::createPCM(pcm, 2, 44100, 16);
  EXPECT_TRUE(pcm->isEqual(types->objectAtIndexUnretained(0)));
  // Starts from a plain ZObject pointer, so the interface has to be found at run time through the
  // class declaration.
  EXPECT_NE(zCast<MMediaDest>(static_cast<ZObject*>(out.get())), nullptr);
}

TEST(ZAudioDevicesTest, OutputAndInputListsKeepOrder) {
  ZSmartPtr<ZAudioDevices> devices(new FakeDevices);
  ZSmartPtr<ZArray> outputs, inputs;
  devices->outputDevices(outputs);
  devices->inputDevices(inputs);
  ASSERT_EQ(outputs->count(), 2u);
  EXPECT_EQ(nameOf(outputs, 0), "a");
  EXPECT_EQ(nameOf(outputs, 1), "b");
  ASSERT_EQ(inputs->count(), 2u);
  EXPECT_EQ(nameOf(inputs, 0), "mic");
  ZSmartPtr<ZString> text;
  zCast<ZAudioDevice>(inputs->objectAtIndexUnretained(0))->description(text);
  // The text ends in mic and not in the base's literal name, which shows that description calls
  // the overridden name.
  EXPECT_STREQ(text->UTF8String(), "ZAudioDevice: name: mic");
}

}  // namespace
