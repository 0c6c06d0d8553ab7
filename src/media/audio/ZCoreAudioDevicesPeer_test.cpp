/*
 * Checks the device list, the defaults and the event listeners against a PulseAudio server run for
 * the tests, skipping when there is none. A test asks ZCoreAudioDevices for its devices and
 * compares their unique ids with the expected names in order. Changes are made through a device
 * object or through pactl, and the listener function hear() records what it is told in a Heard
 * that the test passes as context. Listeners run on the sound server's thread, so Heard is atomic,
 * and a test removes its listener before the Heard on its stack goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "media/audio/ZCoreAudioDevices.h"
#include "support/PrivatePulseAudio.h"
#include "support/Wait.h"

namespace {

// Declares gPulse in the test's own scope, so it cannot be wrapped in a block. GTEST_SKIP returns
// from the enclosing function, so the macro belongs directly in a test body and before any other
// use of the server.
#define REQUIRE_PULSE()                          \
  wztest::PrivatePulseAudio* gPulse = wztest::programPulseAudio(); \
  if (!gPulse) GTEST_SKIP() << "pulseaudio or pulseaudio-utils missing"

// An object that is no ZAudioDevice, or a device without a unique id, gives an empty string, so a
// wrong entry shows up as a plain difference in the comparison.
std::string uidOf(ZObject* object) {
  auto* device = zCast<ZAudioDevice>(object);
  if (!device) return "";
  ZSmartPtr<ZString> uid;
  device->uid(uid);
  return uid ? uid->UTF8String() : "";
}

// A null list gives an empty vector, the same as a list without devices.
std::vector<std::string> uids(ZArray* list) {
  std::vector<std::string> out;
  for (uint64_t i = 0; list && i < list->count(); ++i)
    out.push_back(uidOf(list->objectAtIndexUnretained(i)));
  return out;
}

// Written by hear() on the server's thread while the test reads it, hence the atomics.
struct Heard {
  std::atomic<int> count{0};
  std::atomic<bool> lastInput{false};
  std::atomic<uint32_t> lastProperty{0};
};

void hear(uint32_t deviceId, uint32_t, bool isInput, uint32_t propertyId, void* context) {
  auto* heard = static_cast<Heard*>(context);
  // The tests register hear() for the system object alone, so another id here means that dispatch
  // mixed up its entries.
  EXPECT_EQ(deviceId, kZAudioSystemObject);
  heard->lastInput = isInput;
  heard->lastProperty = propertyId;
  // Counted last: a test that sees count rise also sees the property and the direction stored
  // before it.
  ++heard->count;
}

TEST(ZCoreAudioDevicesTest, ListsSinksAndSourcesWithTheDefaults) {
  REQUIRE_PULSE();
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                 ZAudioDevices::kClassName, 0);
  ZSmartPtr<ZAudioDevices> list = object.cast<ZAudioDevices>();
  ASSERT_NE(list, nullptr);
  // The registry was asked for the abstract class name; this proves that the sound server's
  // implementation answered.
  ASSERT_NE(zCast<ZCoreAudioDevices>(list.get()), nullptr);

  ZSmartPtr<ZArray> all, inputs, outputs;
  list->devices(all);
  list->inputDevices(inputs);
  list->outputDevices(outputs);
  // Sinks first; the sinks' monitors are no microphones.
  EXPECT_EQ(uids(all), (std::vector<std::string>{"wz_sink_a", "wz_sink_b", "wz_source"}));
  EXPECT_EQ(uids(inputs), (std::vector<std::string>{"wz_source"}));
  EXPECT_EQ(uids(outputs), (std::vector<std::string>{"wz_sink_a", "wz_sink_b"}));

  ASSERT_EQ(inputs->count(), 1u);
  auto* source = zCast<ZAudioDevice>(inputs->objectAtIndexUnretained(0));
  ZSmartPtr<ZString> name;
  source->name(name);
  EXPECT_STREQ(name->UTF8String(), "WZ-Source");
  ZSmartPtr<ZArray> formats;
  source->formats(formats);
  // One format, the one the server runs the source with. Its rate and channels depend on the
  // server's setup, so they are only checked to be above zero.
  ASSERT_EQ(formats->count(), 1u);
  auto* format = zCast<ZMediaType>(formats->objectAtIndexUnretained(0));
  EXPECT_EQ(format->format(), kZMediaFormatPCM);
  EXPECT_EQ(format->intAttribute(kZMediaTypeDepthBits), 16);
  EXPECT_GT(format->intAttribute(kZMediaTypeSampleRate), 0);
  EXPECT_GT(format->intAttribute(kZMediaTypeChannels), 0);
  auto* sink = zCast<ZAudioDevice>(outputs->objectAtIndexUnretained(0));
  // Reuses the pointer that held the source's formats. An output must replace it with an empty
  // array, neither leaving the old one nor giving null.
  sink->formats(formats);
  EXPECT_EQ(formats->count(), 0u);
  ZSmartPtr<ZString> text;
  sink->description(text);
  // The id between the two checked pieces is given out by the server, so the text is matched
  // around it.
  EXPECT_NE(std::string(text->UTF8String()).find("name: WZ-Sink-A, ID: "), std::string::npos);
  EXPECT_NE(std::string(text->UTF8String()).find(", UID: wz_sink_a\n"), std::string::npos);

  ZSmartPtr<ZAudioDevice> defaultOut, defaultIn;
  list->defaultOutputDevice(defaultOut);
  list->defaultInputDevice(defaultIn);
  EXPECT_EQ(uidOf(defaultOut), "wz_sink_a");
  EXPECT_EQ(uidOf(defaultIn), "wz_source");
}

TEST(ZCoreAudioDevicesTest, DeviceBecomesTheDefaultAndListenersHearIt) {
  REQUIRE_PULSE();
  ZSmartPtr<ZCoreAudioEvents> events;
  ZCoreAudioEvents::shared(events);
  ASSERT_NE(events, nullptr);
  Heard heard;
  ASSERT_EQ(events->addListener(kZAudioSystemObject, kZAudioPropertyDefaultOutput, hear, &heard),
            kZResultOK);
  ZSmartPtr<ZString> uid;
  ZString::stringWithUTF8String(uid, "wz_sink_b");
  ZSmartPtr<ZCoreAudioDevice> sinkB;
  ZCoreAudioDevices::deviceWithUID(sinkB, uid);
  ASSERT_NE(sinkB, nullptr);
  // A sink has no input, so this must fail and leave the default source alone.
  EXPECT_EQ(sinkB->makeDefaultInput(), kZResultFail);
  ASSERT_EQ(sinkB->makeDefaultOutput(), kZResultOK);
  std::string info;
  // Asks the server through a separate client, so the check does not rest on this process's own
  // view of the default.
  ASSERT_EQ(gPulse->pactl({"info"}, &info), 0);
  EXPECT_NE(info.find("Default Sink: wz_sink_b"), std::string::npos) << info;
  // The event arrives on the server's thread some time after makeDefaultOutput() returns, hence
  // the wait.
  EXPECT_TRUE(wztest::waitUntil([&] { return heard.count >= 1; }, 10, 0.01));
  EXPECT_EQ(heard.lastProperty, kZAudioPropertyDefaultOutput);
  EXPECT_FALSE(heard.lastInput);

  // Has to come before the default changes again below: the final count of 1 shows both that the
  // first change raised a single event and that a removed listener hears nothing of the second.
  events->removeListener(kZAudioSystemObject, kZAudioPropertyDefaultOutput, hear, &heard);
  ZSmartPtr<ZAudioDevice> sinkA;
  ZSmartPtr<ZCoreAudioDevices> list(new ZCoreAudioDevices);
  ZSmartPtr<ZArray> outputs;
  list->outputDevices(outputs);
  // The list begins with wz_sink_a, so this also restores the default that the first test expects.
  ASSERT_EQ(zCast<ZAudioDevice>(outputs->objectAtIndexUnretained(0))->makeDefaultOutput(),
            kZResultOK);
  list->defaultOutputDevice(sinkA);
  EXPECT_EQ(uidOf(sinkA), "wz_sink_a");
  EXPECT_EQ(heard.count, 1);
}

TEST(ZCoreAudioDevicesTest, DeviceLoadedDuringTheRunRaisesTheEvent) {
  REQUIRE_PULSE();
  ZSmartPtr<ZCoreAudioEvents> events;
  ZCoreAudioEvents::shared(events);
  Heard first, second;
  ASSERT_EQ(events->addListener(kZAudioSystemObject, kZAudioPropertyDevices, hear, &first),
            kZResultOK);
  // Same function and property but another context, so this is a second listener and not a repeat
  // of the first.
  ASSERT_EQ(events->addListener(kZAudioSystemObject, kZAudioPropertyDevices, hear, &second),
            kZResultOK);
  // Removing what was never added changes nothing.
  events->removeListener(kZAudioSystemObject, kZAudioPropertyDevices, hear, nullptr);
  // Function and context match here but the device id does not, while the call above differs in
  // the context. Both listeners must survive the two calls.
  events->removeListener(7, kZAudioPropertyDevices, hear, &first);

  std::string module;
  // pactl prints the index of the loaded module, which is needed to unload it later.
  ASSERT_EQ(gPulse->pactl({"load-module", "module-null-sink", "sink_name=wz_sink_c"}, &module), 0);
  ZSmartPtr<ZCoreAudioDevices> list(new ZCoreAudioDevices);
  ZSmartPtr<ZArray> outputs;
  list->outputDevices(outputs);
  EXPECT_EQ(uids(outputs), (std::vector<std::string>{"wz_sink_a", "wz_sink_b", "wz_sink_c"}));
  // The server tells this connection of the sink before it answers the
  // list, so the event has been heard by now.
  EXPECT_GE(first.count, 1);
  // An event goes to both pairs of the entry, so the counts agree. Their value is left open, since
  // a null sink brings a monitor source along and may raise more than one event.
  EXPECT_EQ(second.count.load(), first.count.load());

  events->removeListener(kZAudioSystemObject, kZAudioPropertyDevices, hear, &first);
  // Taken after the first listener is gone: from here its count must stand still while the second
  // one's grows.
  const int firstHeard = first.count, secondHeard = second.count;
  while (!module.empty() && (module.back() == '\n')) module.pop_back();
  // The index goes back as an argument of its own, so the line end printed by pactl had to be cut
  // off first.
  ASSERT_EQ(gPulse->pactl({"unload-module", module}), 0);
  // Asking for the list serves as the meeting point again: the removal has been reported by the
  // time the answer is here.
  list->outputDevices(outputs);
  EXPECT_EQ(uids(outputs), (std::vector<std::string>{"wz_sink_a", "wz_sink_b"}));
  EXPECT_EQ(first.count, firstHeard);
  EXPECT_GT(second.count, secondHeard);
  // The listener holds a pointer to a local variable, so it must go before the test returns.
  events->removeListener(kZAudioSystemObject, kZAudioPropertyDevices, hear, &second);
}

}  // namespace
