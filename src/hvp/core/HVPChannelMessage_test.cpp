#include "hvp/core/HVPChannelMessage.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/ZNumber.h"
#include "hvp/core/HVPMessageTesting.h"
#include "media/core/ZSampleWindowList.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

namespace {

using namespace hvpmsgtest;

// One message of every class with a value in each field that is not its
// default, and what the agent's own reading of the bytes must show.
struct Row {
  const char* name;
  HVPChannelKind channel;
  std::function<ZSmartPtr<HVPChannelMessage>()> build;
  std::vector<std::string> shows;
  // A field the message writes but never reads back.
  const char* unread = nullptr;
  // What a sender sets before writing a received message again.
  std::function<void(HVPChannelMessage*)> resend = nullptr;
};

// The agent's line without the unread field's value.
std::string withoutField(std::string line, const char* field) {
  if (!field) return line;
  const size_t at = line.find(std::string(" ") + field + "=");
  if (at == std::string::npos) return line;
  const size_t end = line.find(' ', at + 1);
  return line.erase(at, end == std::string::npos ? std::string::npos : end - at);
}

const std::vector<Row>& rows() {
  using K = HVPChannelKind;
  static const std::vector<Row> table = {
      {"input client caps", K::kInput, [] { return made<HVPInputMessageClientCaps>([](auto&) {}); },
       {"INPUT 0 ClientCaps"}},
      {"input server caps", K::kInput,
       [] {
         return made<HVPInputMessageServerCaps>([](auto& m) {
           m.capsFlag = true;
           m.shortcutNames->addObject(str("ctrl-alt-del"));
           m.shortcutNames->addObject(str("lock"));
           m.messageTypes = {12, 13, 14};
           m.controlAllowed = false;
         });
       },
       {"capsFlag=1", "shortcutNames=\"ctrl-alt-del\" shortcutNames=\"lock\"",
        "messageTypes=12 messageTypes=13 messageTypes=14", "controlAllowed=0"}},
      {"mouse", K::kInput,
       [] {
         return made<HVPInputMessageMouse>([](auto& m) {
           m.time = 788918400.25;
           m.x = 100.5;
           m.y = 200.25;
           m.buttons = 5;
           m.pointerFlag = 1;
           m.deltaX = -3;
           m.deltaY = 4;
         });
       },
       {"time=788918400.25", "x=100.5", "y=200.25", "buttons=5", "pointerFlag=1", "deltaX=-3.0",
        "deltaY=4.0"}},
      {"key with string", K::kInput,
       [] {
         return made<HVPInputMessageKeyboard>([](auto& m) {
           m.time = 2;
           m.keysym = 0xff0d;
           m.keyString = str("\r");
           m.down = true;
         });
       },
       {"keysym=65293", "keyString=\".\"", "down=1"}},
      {"unicode", K::kInput,
       [] {
         return made<HVPInputMessageUnicode>([](auto& m) {
           m.time = 3;
           m.text = str("Grüße");
         });
       },
       {"INPUT 4 Unicode time=3.0", "text=\"Gr....e\""}},
      {"wheel", K::kInput,
       [] {
         return made<HVPInputMessageWheel>([](auto& m) {
           m.time = 4;
           m.deltaX = 0.5;
           m.deltaY = -1.5;
           m.x = 10;
           m.y = 20;
           m.precise = true;
         });
       },
       {"deltaX=0.5", "deltaY=-1.5", "x=10.0", "y=20.0", "precise=1"}},
      {"set display", K::kInput,
       [] { return made<HVPInputMessageSetDisplay>([](auto& m) { m.displayId = 0x80000001u; }); },
       {"displayId=2147483649"}},
      {"input error", K::kInput,
       [] {
         return made<HVPInputMessageError>([](auto& m) {
           m.code = 0xFFFFFFF6u;
           m.message = str("no control");
         });
       },
       {"code=4294967286", "message=\"no control\""}},
      {"shortcut", K::kInput,
       [] { return made<HVPInputMessageShortcut>([](auto& m) { m.name = str("lock"); }); },
       {"name=\"lock\""}},
      {"tablet point, every field", K::kInput,
       [] {
         return made<HVPInputMessageTabletPoint>([](auto& m) {
           m.x = 1;
           m.y = 2;
           m.time = 5;
           m.deviceId = 0x8000000000000000ull;
           m.fieldMask = 511;
           m.pointerType = 2;
           m.tipDown = 1;
           m.buttons = 3;
           m.tiltX = 0.25;
           m.tiltY = -0.25;
           m.pressure = 0.75;
           m.tangentialPressure = -7;
           m.rotation = 90;
           m.absoluteX = 40000;
           m.absoluteY = -2;
           m.absoluteZ = 9;
           m.vendor1 = 1;
           m.vendor2 = -2;
           m.vendor3 = 3;
         });
       },
       {"deviceId=9223372036854775808", "fieldMask=511", "tiltX=0.25", "tiltY=-0.25",
        "pressure=0.75", "tangentialPressure=-7", "rotation=90.0", "absoluteX=40000",
        "absoluteY=-2", "absoluteZ=9", "vendor1=1 vendor2=-2 vendor3=3"}},
      {"tablet proximity", K::kInput,
       [] {
         return made<HVPInputMessageTabletProximity>([](auto& m) {
           m.entering = true;
           m.time = 6;
           m.deviceId = ~0ull;
           m.fieldMask = 0x1FF;
           m.pointerType = 2;
           m.x = 7;
           m.y = 8;
           m.absoluteX = 9;
           m.absoluteY = 10;
           m.tiltX = 0.5;
           m.tiltY = 0.125;
           m.vendorId = 0x56a;
           m.tabletId = 2;
           m.pointerId = 3;
           m.systemTabletId = 4;
           m.vendorPointerType = 0x822;
           m.pointerSerialNumber = 0xDEADBEEF;
           m.uniqueId = 0x8000000000000005ull;
         });
       },
       {"entering=1", "deviceId=18446744073709551615", "pointerSerialNumber=3735928559",
        "uniqueId=9223372036854775813", "vendorPointerType=2082"}},
      {"video client hello", K::kVideo,
       [] { return made<HVPVideoMessageClientHello>([](auto& m) { m.version = 3; }); },
       {"VIDEO 0 ClientHello version=3"}},
      {"video server info", K::kVideo,
       [] {
         return made<HVPVideoMessageServerInfo>([](auto& m) {
           m.infoValue = -4;
           m.infoList1 = {1, 2};
           m.infoList2 = {3};
           m.infoList3 = {-5, 6};
         });
       },
       {"infoValue=-4", "infoList1=1 infoList1=2 infoList2=3 infoList3=-5 infoList3=6"}},
      {"video client info", K::kVideo,
       [] {
         return made<HVPVideoMessageClientInfo>([](auto& m) {
           m.codecs = {2, 5, 1};
           m.limits = {100, 52, 4096, 2304, 1, 153, 8192, 4320, 36864, 139264};
           m.encoderHints = {2, 4};
           m.clientValue = 32;
         });
       },
       {"codecs=2 codecs=5 codecs=1", "h264Profile=100", "h264Level=52", "h264MaxWidth=4096",
        "h264MaxHeight=2304", "encoderHints=2 encoderHints=4", "clientValue=32",
        "hevcProfile=1", "hevcLevel=153", "hevcMaxWidth=8192", "hevcMaxHeight=4320",
        "h264MaxMacroblocks=36864", "hevcMaxMacroblocks=139264"}},
      {"display info", K::kVideo,
       [] {
         return made<HVPVideoMessageDisplayInfo>([](auto& m) {
           m.mainDisplayId = 7;
           m.physicalRect = ZIntRect{{0, 0}, {3840, 1080}};
           m.logicalRect = ZIntRect{{0, 0}, {3200, 900}};
           ZSmartPtr<HVDisplayMode> a(
               new HVDisplayMode(1, 1920, 1080, 1600, 900, 59.94, 32, 1.2, true));
           ZSmartPtr<HVDisplayMode> b(new HVDisplayMode(2, 1280, 720, 1280, 720, 60, 24, 1, false));
           ZSmartPtr<ZArray> modes;
           ZArray::arrayWithObjects(modes, a.get(), b.get());
           ZSmartPtr<HVDisplayInfo> left(new HVDisplayInfo(
               7, 1, modes, ZIntRect{{0, 0}, {1920, 1080}}, ZIntRect{{0, 0}, {1600, 900}}));
           ZSmartPtr<HVDisplayInfo> right(new HVDisplayInfo(
               9, 0, nullptr, ZIntRect{{1920, 0}, {1920, 1080}}, ZIntRect{{1600, 0}, {1600, 900}}));
           ZSmartPtr<ZArray> list;
           ZArray::arrayWithObjects(list, left.get(), right.get());
           m.setDisplays(list);
           m.hasCustom = true;
         });
       },
       {"mainDisplayId=7", "physicalRect={x=0 y=0 width=3840 height=1080}",
        "displays={id=7 physical={x=0 y=0 width=1920 height=1080}",
        "mode 1 {width=1920 height=1080} scale=1.2", "mode 2 {width=1280 height=720}",
        "displays={id=9 physical={x=1920 y=0 width=1920 height=1080} logical={x=1600",
        "hasCustom=1 reserved=0"}},
      {"start video", K::kVideo,
       [] {
         return made<HVPVideoMessageStartVideo>([](auto& m) {
           m.displayId = 0x1234;
           m.logicalRect = ZIntRect{{-1920, 0}, {1920, 1080}};
           m.physicalSize = ZIntSize{3840, 2160};
           m.qualityLevel = 2;
           m.codecs = {2, 1};
           m.limits = {100, 52, 4096, 2304, 1, 153, 8192, 4320, 36864, 139264};
         });
       },
       {"displayId=4660", "logicalRect={x=-1920 y=0 width=1920 height=1080}",
        "physicalSize={width=3840 height=2160}", "qualityLevel=2", "codecs=2 codecs=1",
        "h264Profile=100", "hevcMaxHeight=4320", "hevcMaxMacroblocks=139264"}},
      {"media type", K::kVideo,
       [] {
         return made<HVPVideoMessageMediaType>([](auto& m) {
           m.typeValue = 3;
           m.mediaType = avc(1920, 1080);
         });
       },
       {"typeValue=3", "mediaType={major=2 format=400", "1=1920", "2=1080"},
       "typeValue"},
      {"frame data with figures", K::kVideo,
       [] {
         return made<HVPVideoMessageFrameData>([](auto& m) {
           m.frameTag = 77;
           m.sample = sample(std::string(300, 'f'), 12.5);
           m.ackRequested = true;
           m.hasFrameInfo = true;
           m.captureDelay = 1500;
           m.encodingDelay = 2500;
           m.hasQuality = true;
           m.quality = 0.875;
           m.encoderName = str("x264");
           m.encoderFrameDelay = 3;
           m.inputName = str("screen 1");
           m.hasRate = true;
           m.rate = 5000000;
           m.extraValue = -9;
         });
       },
       {"frameTag=77", "reserved=0", "sample={flags=8 time=12.5", "bytes=300}", "ackRequested=1",
        "captureDelay=1500", "encodingDelay=2500", "quality=0.875", "encoderName=\"x264\"",
        "encoderFrameDelay=3", "inputName=\"screen 1\"", "rate=5000000", "extraValue=-9"},
       "frameTag",
       [](HVPChannelMessage* m) {
         zCast<HVPVideoMessageFrameData>(static_cast<ZObject*>(m))->hasFrameInfo = true;
       }},
      {"frame ack", K::kVideo,
       [] {
         return made<HVPVideoMessageFrameAck>([](auto& m) {
           m.sampleTime = -1;
           m.receivedTime = 1234.5;
           m.clientDelay = 0.004;
         });
       },
       {"sampleTime=-1.0", "receivedTime=1234.5", "clientDelay=0.004"}},
      {"video error", K::kVideo,
       [] {
         return made<HVPVideoMessageError>([](auto& m) {
           m.code = 12;
           m.message = str("encoder lost");
         });
       },
       {"code=12", "message=\"encoder lost\""}},
      {"window list", K::kVideo,
       [] {
         return made<HVPVideoMessageWindowList>([](auto& m) {
           ZSmartPtr<ZSampleWindowInfo> w(new ZSampleWindowInfo);
           w->windowId = 42;
           w->frame = ZRect{{1, 2}, {3, 4}};
           w->order = 1;
           ZSmartPtr<ZArray> list;
           ZArray::arrayWithObjects(list, w.get());
           m.windows = new ZSampleWindowList;
           m.windows->setWindows(list);
         });
       },
       {"windows={window 42}"}},
      {"lock screen", K::kVideo,
       [] {
         return made<HVPVideoLockScreen>([](auto& m) {
           m.lock = 1;
           m.text = str("back soon");
         });
       },
       {"VIDEO 12 LockScreen lock=1 text=\"back soon\""}},
      {"lock screen status", K::kVideo,
       [] {
         return made<HVPVideoLockScreenStatus>([](auto& m) {
           m.state = 1;
           m.available = true;
         });
       },
       {"state=1 available=1"}},
      {"frame marker", K::kVideo,
       [] { return made<HVPVideoMessageFrameMarker>([](auto& m) { m.marker = true; }); },
       {"marker=1"}},
      {"cursor location", K::kVideo,
       [] {
         return made<HVPVideoMessageCursorLocation>([](auto& m) {
           m.x = 640.5;
           m.y = -2;
         });
       },
       {"x=640.5", "y=-2.0"}},
      {"new cursor image", K::kVideo,
       [] {
         return made<HVPVideoMessageNewCursorImage>([](auto& m) {
           m.image = bitmap(kZBitmapFormatBGRA32, 3, 2);
           m.hotSpotX = 1;
           m.hotSpotY = 2;
           m.cacheIndex = 4;
           m.scale = 2;
         });
       },
       {"image={width=3 height=2 format=2 bytes=24}", "hotSpotX=1", "hotSpotY=2", "cacheIndex=4",
        "scale=2.0"}},
      {"use cached cursor", K::kVideo,
       [] { return made<HVPVideoMessageUseCachedCursor>([](auto& m) { m.cacheIndex = 4; }); },
       {"cacheIndex=4"}},
      {"cursor visibility", K::kVideo,
       [] { return made<HVPVideoMessageCursorVisibility>([](auto& m) { m.visible = true; }); },
       {"visible=1"}},
      {"beep", K::kVideo, [] { return made<HVPVideoMessageBeep>([](auto&) {}); },
       {"VIDEO 19 Beep"}},
      {"state change", K::kVideo,
       [] { return made<HVPVideoStateChange>([](auto& m) { m.flag = true; }); }, {"flag=1"}},
      {"set screen size", K::kVideo,
       [] {
         return made<HVPVideoSetScreenSize>([](auto& m) {
           m.width = 2560;
           m.height = 1440;
         });
       },
       {"width=2560 height=1440"}},
      {"set display mode", K::kVideo,
       [] {
         return made<HVPVideoMessageSetDisplayMode>([](auto& m) {
           m.displayId = 7;
           m.modeId = 0x20;
           m.modeScale = 1.5;
           m.modeSize = ZIntSize{1, 2};
         });
       },
       {"displayId=7", "modeId=32", "modeScale=1.5", "modeSize={width=1 height=2}"}},
      {"clipboard client caps", K::kClipboard,
       [] {
         return made<HVPClipboardMessageClientCaps>([](auto& m) {
           ZMutableDictionary::createEmpty(m.caps);
           ZSmartPtr<ZNumber> yes, no;
           ZNumber::trueNumber(yes);
           ZNumber::falseNumber(no);
           m.caps->setObjectForKey(yes, str("fileContract"));
           m.caps->setObjectForKey(no, str("files"));
         });
       },
       {"CLIPBOARD 0 ClientCaps", "fileContract=1", "files=0"}},
      {"clipboard server caps", K::kClipboard,
       [] {
         return made<HVPClipboardMessageServerCaps>([](auto& m) {
           ZMutableDictionary::createEmpty(m.caps);
           ZSmartPtr<ZNumber> size;
           ZNumber::numberWithLongLong(size, 1 << 24);
           m.caps->setObjectForKey(size, str("maxSize"));
         });
       },
       {"maxSize=16777216"}},
      {"promises", K::kClipboard,
       [] {
         return made<HVPClipboardMessagePromises>([](auto& m) {
           m.serial = 5;
           m.content = clipboard({{"public.utf8-plain-text", ""}, {"public.png", ""}});
           m.contractId = 3;
         });
       },
       {"serial=5", "content={\"public.utf8-plain-text\":0 \"public.png\":0}", "contractId=3"}},
      {"data request", K::kClipboard,
       [] {
         return made<HVPClipboardMessageDataRequest>([](auto& m) {
           m.serial = 6;
           m.content = clipboard({{"public.html", ""}});
         });
       },
       {"serial=6 content={\"public.html\":0}"}},
      {"data", K::kClipboard,
       [] {
         return made<HVPClipboardMessageData>([](auto& m) {
           m.serial = 7;
           m.content = clipboard({{"public.utf8-plain-text", "hello"}, {"public.rtf", ""},
                                  {"public.html", "<b>hi</b>"}});
         });
       },
       {"content={\"public.utf8-plain-text\":5 \"public.rtf\":0 \"public.html\":9}"}},
      {"status", K::kClipboard,
       [] {
         return made<HVPClipboardMessageStatus>([](auto& m) {
           m.serial = 8;
           m.status = 2;
         });
       },
       {"serial=8 status=2"}},
      {"file block", K::kClipboard,
       [] {
         return made<HVPClipboardMessageFileContractBlock>([](auto& m) {
           m.requestTag = 11;
           m.contractId = 3;
           m.fileId = 1;
           m.status = 0;
           m.offset = 0x100000000;
           m.data = dataOf(std::string(1000, 'z'));
         });
       },
       {"requestTag=11", "contractId=3", "fileId=1", "status=0", "offset=4294967296",
        "data=<1000 bytes>"}},
      {"file block request", K::kClipboard,
       [] {
         return made<HVPClipboardMessageFileContractBlockRequest>([](auto& m) {
           m.requestTag = 12;
           m.contractId = 3;
           m.fileId = 2;
           m.length = 100;
           m.offset = 9900;
         });
       },
       {"requestTag=12", "length=100", "offset=9900"}},
      {"file contract close", K::kClipboard,
       [] {
         return made<HVPClipboardMessageFileContractClose>([](auto& m) { m.contractId = 3; });
       },
       {"contractId=3"}},
      {"proposal new", K::kClipboard,
       [] { return made<HVPClipboardMessageFileContractProposalNew>([](auto&) {}); },
       {"CLIPBOARD 9 FileContractProposalNew"}},
      {"proposal accept", K::kClipboard,
       [] { return made<HVPClipboardMessageFileContractProposalAccept>([](auto&) {}); },
       {"CLIPBOARD 10 FileContractProposalAccept"}},
      {"proposal cancel", K::kClipboard,
       [] { return made<HVPClipboardMessageFileContractProposalCancel>([](auto&) {}); },
       {"CLIPBOARD 11 FileContractProposalCancel"}},
      {"sound client hello", K::kSound,
       [] { return made<HVPSoundMessageClientHello>([](auto& m) { m.version = 2; }); },
       {"SOUND 0 ClientHello version=2"}},
      {"sound server formats", K::kSound,
       [] {
         return made<HVPSoundMessageServerFormats>([](auto& m) {
           m.formatsValue = 1;
           ZSmartPtr<ZMediaType> pcm, opus;
           ZMediaType::createPCM(pcm, 2, 48000, 16);
           ZMediaType::createAudio(opus, kZMediaFormatOpus);
           m.formats->addObject(pcm);
           m.formats->addObject(opus);
           m.formatsList = {4, 5};
         });
       },
       {"formatsValue=1", "formats={major=1 format=1000", "formats={major=1 format=1106",
        "formatsList=4 formatsList=5"}},
      {"sound client formats", K::kSound,
       [] {
         return made<HVPSoundMessageClientFormats>([](auto& m) {
           ZSmartPtr<ZMediaType> pcm;
           ZMediaType::createPCM(pcm, 1, 44100, 16);
           m.formats->addObject(pcm);
         });
       },
       {"formatsValue=0", "formats={major=1 format=1000"}},
      {"sound sample", K::kSound,
       [] {
         return made<HVPSoundMessageSample>([](auto& m) {
           m.formatIndex = 1;
           m.sample = sample(std::string(960, 's'), 0.02);
           m.sampleValue = 40000;
           m.sampleText = str("opus");
         });
       },
       {"formatIndex=1", "sample={flags=8 time=0.02", "bytes=960}", "sampleValue=40000",
        "sampleText=\"opus\""}},
      {"sound sample ack", K::kSound,
       [] {
         return made<HVPSoundMessageSampleAck>([](auto& m) {
           m.sampleTime = 0.02;
           m.outputTime = 123456789012;
         });
       },
       {"sampleTime=0.02", "outputTime=123456789012"}},
      {"training", K::kSound,
       [] {
         return made<HVPSoundMessageTraining>([](auto& m) {
           m.trainingId = 9;
           m.payload = dataOf(std::string(64, '\0'));
         });
       },
       {"trainingId=9", "payload=<64 bytes>"}},
      {"training ack", K::kSound,
       [] {
         return made<HVPSoundMessageTrainingAck>([](auto& m) {
           m.trainingId = 9;
           m.receivedBytes = 64;
         });
       },
       {"trainingId=9 receivedBytes=64"}},
      {"sound error", K::kSound,
       [] {
         return made<HVPSoundMessageError>([](auto& m) {
           m.code = -50;
           m.message = str("no device");
         });
       },
       {"code=-50", "message=\"no device\""}},
      {"sound reinit", K::kSound, [] { return made<HVPSoundMessageReinit>([](auto&) {}); },
       {"SOUND 8 Reinit"}},
  };
  return table;
}

// Every class: its bytes read as the agent reads them, then back through
// the receive path into the same class, which writes the same bytes again
// (a field the decode misses would come back as its default).
TEST(HVPChannelMessageTest, EveryMessageRoundTripsAndReadsAsTheAgentReadsIt) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    ZSmartPtr<HVPChannelMessage> original = row.build();
    const Bytes bytes = encode(original);
    const std::string seen = fake::describeMessage(fakeChannel(row.channel), bytes);
    EXPECT_NE(seen.rfind("! ", 0), 0u) << seen;
    for (const std::string& fragment : row.shows)
      EXPECT_NE(seen.find(fragment), std::string::npos) << fragment << " not in: " << seen;

    ZSmartPtr<HVPChannelMessage> back;
    uint8_t type = 0xFF;
    ASSERT_EQ(HVPChannelMessage::read(row.channel, bytes.data(), bytes.size(), back, &type),
              kZResultOK);
    EXPECT_EQ(type, original->type());
    EXPECT_STREQ(back->className(), original->className());
    if (row.resend) row.resend(back);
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
         return made<HVPClipboardMessageClientCaps>(
             [](auto& m) { ZMutableDictionary::createEmpty(m.caps); });
       },
       {0x00, 0x00}},
      {"key release without string",
       [] {
         return made<HVPInputMessageKeyboard>([](auto& m) {
           m.time = 1.0;
           m.keysym = 0x61;
         });
       },
       {0x00, 0x06, 0x14, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x20, 0xC2, 0x01, 0x40, 0x00}},
      // 2^63 as the device identifier: its 64-bit pattern, ten bytes.
      {"tablet point of device 2^63",
       [] {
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
    const bool pairs = row.channel == HVPChannelKind::kClipboard && bytes[1] <= 2;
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
      if (indexes && cut > 0)
        expected = fake::messageIsValid(fakeChannel(row.channel), prefix)
                       ? kZResultOK
                       : (pairs ? kZResultFail : kZResultNotFound);
      EXPECT_EQ(r, expected) << "cut at " << cut << ": "
                             << fake::describeMessage(fakeChannel(row.channel), prefix);
      EXPECT_EQ(message != nullptr, r == kZResultOK);
    }
  }
}

// Flipped and random bytes never crash the receive path; a record that
// reads at all is a message of the channel.
TEST(HVPChannelMessageTest, DamagedRecordsNeverCrashTheReceivePath) {
  std::mt19937 random(88);
  for (const Row& row : rows()) {
    const Bytes bytes = encode(row.build());
    for (int round = 0; round < 200; ++round) {
      Bytes damaged = bytes;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < flips; ++k)
        damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      ZSmartPtr<HVPChannelMessage> message;
      const ZResult r = HVPChannelMessage::read(row.channel, damaged.data(), damaged.size(), message);
      if (r == kZResultOK) {
        ASSERT_NE(message, nullptr);
        HVPMessageBuffer again;
        again.encode(message);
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
  auto displays = [&](size_t n, size_t modes) {
    W display = repeated(W().u(0, 1).nested(1, fake::rectRecord(0, 0, 8, 8))
                             .nested(2, fake::rectRecord(0, 0, 8, 8)).u(3, 1),
                         modes, [](W& w) {
                           w.nested(4, W().u(0, 1).nested(1, fake::sizeRecord(8, 8))
                                           .nested(2, fake::sizeRecord(8, 8)).f64(3, 1));
                         });
    W top = W().u(0, 3).u(1, 1).nested(2, fake::rectRecord(0, 0, 8, 8))
                .nested(3, fake::rectRecord(0, 0, 8, 8));
    return repeated(top, n, [&](W& w) { w.nested(4, display); }).i(5, 0).i(6, 0);
  };
  auto items = [&](size_t n) {
    W list = repeated(W(), n, [](W& w) { w.text(0, "t").bytes(1, {}); });
    return W().u(0, 2).u(1, 1).nested(2, list);
  };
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
  const char* bases[] = {HVPInputMessage::kClassName, HVPVideoMessage::kClassName,
                         HVPClipboardMessage::kClassName};
  for (const Case& c : cases) {
    ZSmartPtr<HVPChannelMessage> m;
    HVPChannelMessage::create(c.channel, c.type, m);
    ASSERT_NE(m, nullptr);
    SCOPED_TRACE(m->className());
    for (const char* base : bases)
      EXPECT_EQ(m->castTo(base) != nullptr, c.base && std::string(c.base) == base) << base;
    EXPECT_EQ(m->castTo(m->className()), m.get());
    EXPECT_NE(m->castTo(ZObject::kClassName), nullptr);
    auto* coding = static_cast<MDataCoding*>(m->castTo(MDataCoding::kClassName));
    ASSERT_NE(coding, nullptr);
    EXPECT_EQ(coding->object(), static_cast<ZObject*>(m.get()));
    EXPECT_EQ(m->castTo(HVPChannelMessage::kClassName), nullptr);
  }
}

}  // namespace
