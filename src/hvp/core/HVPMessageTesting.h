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
#include "foundation/ZNumber.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/core/HVPChannelMessage.h"
#include "hvp/core/HVPClipboardMessages.h"
#include "hvp/core/HVPInputMessages.h"
#include "hvp/core/HVPSoundMessages.h"
#include "hvp/core/HVPVideoMessages.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "media/core/ZSampleWindowList.h"
#include "support/hvp/FakeHVPMessages.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

namespace hvpmsgtest {

namespace fake = wztest::hvp;
using Bytes = std::vector<uint8_t>;

// Translates the product's channel kind to the fake agent's own enum by naming each pair, so
// nothing here depends on the two enums sharing numeric values. A channel added to HVPChannelKind
// needs a case here, or its bytes would be described as input.
inline fake::Channel fakeChannel(HVPChannelKind kind) {
  switch (kind) {
    case HVPChannelKind::kInput: return fake::Channel::kInput;
    case HVPChannelKind::kVideo: return fake::Channel::kVideo;
    case HVPChannelKind::kClipboard: return fake::Channel::kClipboard;
    case HVPChannelKind::kSound: return fake::Channel::kSound;
  }
  // Reached only when kind holds a value that none of the cases names. The function must still
  // return something, and input is the fallback.
  return fake::Channel::kInput;
}

// Runs one message through a fresh HVPMessageBuffer and hands back the bytes. A test of a message
// that must be refused passes the error code as expected. The check is non-fatal, so whatever the
// buffer holds is returned even when the result code differs.
inline Bytes encode(HVPChannelMessage* message, ZResult expected = kZResultOK) {
  HVPMessageBuffer buffer;
  EXPECT_EQ(buffer.encode(message), expected) << message->className();
  // The bytes are copied into a vector because the buffer is a local and is gone once the function
  // returns.
  return Bytes(buffer.bytes(), buffer.bytes() + buffer.length());
}

// The reverse of encode: takes bytes through the receive path and returns the message as class T.
// T cannot be deduced from the arguments, so the caller names it. The result can be empty after a
// failed read, so a caller has to check it before using a field.
template <class T>
ZSmartPtr<T> readAs(HVPChannelKind kind, const Bytes& bytes) {
  ZSmartPtr<HVPChannelMessage> message;
  // The channel kind is needed along with the bytes because message numbers repeat between
  // channels: 0 is ClientCaps on input and ClientHello on video. On failure the agent's
  // description of the same bytes is printed. The check is an EXPECT because the fatal ASSERT
  // forms work only in functions returning void.
  EXPECT_EQ(HVPChannelMessage::read(kind, bytes.data(), bytes.size(), message), kZResultOK)
      << fake::describeMessage(fakeChannel(kind), bytes);
  // An empty message gives an empty result without any cast being tried. Otherwise the pointer
  // goes up to ZObject and zCast brings it to T. The returned pointer must hold its own reference,
  // since the local message releases its one on return.
  return ZSmartPtr<T>(message ? zCast<T>(static_cast<ZObject*>(message.get())) : nullptr);
}

// Takes a null-terminated UTF-8 string, so text ends at the first zero byte. Content that may hold
// zero bytes goes through dataOf instead.
inline ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Uses std::string as a counted byte container. The length is passed explicitly, so zero bytes
// survive: std::string(64, '\0') becomes 64 bytes of data, as the training row needs.
inline ZSmartPtr<ZData> dataOf(const std::string& bytes) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, bytes.data(), bytes.size());
  return d;
}

// Lists the field numbers of the outermost level in the order the agent's reader reports them.
// Nothing is sorted or merged, so a test can compare order and repeats as well as presence.
inline std::vector<int> topFields(const Bytes& bytes) {
  fake::TaggedReader r;
  // A parse failure marks the test as failed but does not stop here; the list is then made of
  // whatever fields the reader holds.
  EXPECT_TRUE(r.parse(bytes.data(), bytes.size()));
  std::vector<int> numbers;
  for (const auto& f : r.fields()) numbers.push_back(f.number);
  return numbers;
}

// Builds an H.264 video type that has just a width and a height set by hand. The attributes need
// the mutable class, while the caller receives it as a plain ZMediaType. For 1920 by 1080 the
// agent's line shows them as 1=1920 and 2=1080.
inline ZSmartPtr<ZMediaType> avc(int32_t width, int32_t height) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatH264);
  type->setIntAttribute(kZMediaTypeWidth, width);
  type->setIntAttribute(kZMediaTypeHeight, height);
  return ZSmartPtr<ZMediaType>(type.get());
}

// Makes a sample from counted bytes and a time, with no media type or other extras supplied. The
// byte count shows up in the agent's line, so 300 characters of input appear as bytes=300.
inline ZSmartPtr<ZMediaSample> sample(const std::string& bytes, double time) {
  ZSmartPtr<ZMediaSample> s;
  ZMediaSample::createWithBytes(s, nullptr, bytes.data(), bytes.size(), 0, nullptr, time);
  return s;
}

// Builds a clipboard from pairs of type name and bytes. An empty byte string means the type is
// offered without data, which is how the promise and request rows name types alone. A type with
// present but zero-length data therefore cannot be made with this helper.
inline ZSmartPtr<HVClipboard> clipboard(std::vector<std::pair<const char*, std::string>> items) {
  ZSmartPtr<HVClipboard> c;
  HVClipboard::create(c);
  for (auto& [type, bytes] : items) {
    ZSmartPtr<ZMutableDictionary> content;
    // Both temporaries, the type string and the data object, live until the end of this whole
    // statement, so the raw pointer from get() is valid during the call. Storing it in a variable
    // first would leave it dangling.
    c->setDataForType(content, str(type), bytes.empty() ? nullptr : dataOf(bytes).get());
  }
  return c;
}

// Makes a bitmap with a predictable pattern, so that swapped rows or shifted bytes can be noticed.
// In the pattern x counts bytes along a row, not pixels. At 3 by 2 with four bytes a pixel, row 0
// holds 0 to 11 and row 1 holds 17 to 28. Values above 255 wrap to one byte.
inline ZSmartPtr<ZBitmap> bitmap(int32_t format, int32_t width, int32_t height) {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, format);
  // With a zero width or height no size is set, and the loops below then touch no row. This gives
  // a way to build a bitmap that has a format but no pixels.
  if (width && height) EXPECT_EQ(b->setSize(width, height), kZResultOK);
  // Rows are reached through rowPointer and not by a computed offset, so the fill makes no
  // assumption about padding between rows. Only the pixel bytes of each row are written.
  for (int32_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width * b->bytesPerPixel(); ++x)
      b->rowPointer(y)[x] = static_cast<uint8_t>(17 * y + x);
  return ZSmartPtr<ZBitmap>(b.get());
}

// Creates a T, lets fill set its fields in place and returns it as the base class, which is what a
// table row must produce. T is named by the caller, because it cannot be deduced from a lambda. It
// also decides what auto& means inside the row lambdas.
template <class T>
ZSmartPtr<HVPChannelMessage> made(std::function<void(T&)> fill) {
  ZSmartPtr<T> m(new T);
  fill(*m);
  // The new pointer must take its own reference to the object, because m gives up its reference
  // when the function returns.
  return ZSmartPtr<HVPChannelMessage>(m.get());
}

// One message of every class with a value in each field that is not its
// default, and what the agent's own reading of the bytes must show.
struct Row {
  // Label that tells the rows apart; it is free text and not the class name.
  const char* name;
  // Has to match the class that build makes, since the receive path picks the message class by
  // channel as well as by number.
  HVPChannelKind channel;
  // A function and not a ready message, so every call gives a fresh object and one test cannot
  // change the message another one sees.
  std::function<ZSmartPtr<HVPChannelMessage>()> build;
  // Fragments of the agent's line, not whole lines. A fragment spanning several fields, such as
  // "serial=8 status=2", also pins their order and that nothing stands between them.
  std::vector<std::string> shows;
  // A field the message writes but never reads back.
  const char* unread = nullptr;
  // What a sender sets before writing a received message again.
  std::function<void(HVPChannelMessage*)> resend = nullptr;
};

// The agent's line without the unread field's value.
inline std::string withoutField(std::string line, const char* field) {
  // Rows without an unread field carry a null name, and their line passes through unchanged.
  if (!field) return line;
  // The leading space and the equals sign make the match cover a whole field name: looking for x
  // finds " x=" but not "deltaX=". A field at the very start of a line would not be found, and
  // only the first match is used.
  const size_t at = line.find(std::string(" ") + field + "=");
  if (at == std::string::npos) return line;
  // The search starts one past the match, which itself begins with a space. The value is taken to
  // end at the next space, so this suits only values that contain none, such as numbers.
  const size_t end = line.find(' ', at + 1);
  // Cuts the field with its leading space and keeps the space after it: "A frameTag=77 reserved=0"
  // becomes "A reserved=0". When the field is the last one there is no next space, and the cut
  // runs to the end of the line.
  return line.erase(at, end == std::string::npos ? std::string::npos : end - at);
}

// The shared table of messages. It is built on the first call and lives until the program ends, so
// references to it and its rows stay valid. The messages themselves are not made then, only when a
// row's build is called.
inline const std::vector<Row>& rows() {
  using K = HVPChannelKind;
  // Each row follows the member order of Row: name, channel, build, shows, and then optionally
  // unread and resend. To give a resend function, a row must also fill the unread place before it.
  static const std::vector<Row> table = {
      {"input client caps", K::kInput, [] { return made<HVPInputMessageClientCaps>([](auto&) {}); },
       {"INPUT 0 ClientCaps"}},
      {"input server caps", K::kInput,
       [] {
         return made<HVPInputMessageServerCaps>([](auto& m) {
           m.capsFlag = true;
           // The name list is used without being created first, so the message must come with one
           // in place. The caps dictionaries in the clipboard rows differ and are created by the
           // row.
           m.shortcutNames->addObject(str("ctrl-alt-del"));
           m.shortcutNames->addObject(str("lock"));
           // A list becomes one entry per element in the agent's line, and the single fragment
           // holding all three entries checks their order too.
           m.messageTypes = {12, 13, 14};
           // The expected controlAllowed=0 shows that a false value must appear in the bytes and
           // not be left out.
           m.controlAllowed = false;
         });
       },
       {"capsFlag=1", "shortcutNames=\"ctrl-alt-del\" shortcutNames=\"lock\"",
        "messageTypes=12 messageTypes=13 messageTypes=14", "controlAllowed=0"}},
      {"mouse", K::kInput,
       [] {
         return made<HVPInputMessageMouse>([](auto& m) {
           // A quarter is exact in binary floating point, so the time can be compared as printed
           // text without rounding trouble.
           m.time = 788918400.25;
           m.x = 100.5;
           m.y = 200.25;
           m.buttons = 5;
           m.pointerFlag = 1;
           // Appears as -3.0 in the agent's line: the decimal part marks a floating-point field,
           // while integer fields such as buttons print without one.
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
           // Hexadecimal ff0d is 65293, the decimal form expected below.
           m.keysym = 0xff0d;
           // A carriage return is not printable, so the agent's line shows a dot in its place.
           m.keyString = str("\r");
           m.down = true;
         });
       },
       {"keysym=65293", "keyString=\".\"", "down=1"}},
      {"unicode", K::kInput,
       [] {
         return made<HVPInputMessageUnicode>([](auto& m) {
           m.time = 3;
           // The two non-ASCII letters take two bytes each in UTF-8, and the agent prints a dot
           // for each such byte. This gives the four dots of "Gr....e".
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
           // Has the top bit set, and the expected 4294967286 shows it read as unsigned. A signed
           // 32-bit reading would give -10.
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
           // This is 2 to the power 63, the smallest value that no longer fits a signed 64-bit
           // integer. A signed step anywhere on the way would show it as negative.
           m.deviceId = 0x8000000000000000ull;
           m.fieldMask = 511;
           m.pointerType = 2;
           m.tipDown = 1;
           m.buttons = 3;
           m.tiltX = 0.25;
           m.tiltY = -0.25;
           m.pressure = 0.75;
           // Expected as -7 without a decimal part, so this is an integer field, unlike pressure
           // and rotation beside it.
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
           // All 64 bits set, the largest unsigned value, printed as 18446744073709551615.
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
           // Equals 3735928559, which is above the signed 32-bit range and so catches a signed
           // reading.
           m.pointerSerialNumber = 0xDEADBEEF;
           // Top bit and low bits are both set, so the value also fails to survive a trip through
           // a double, which could not keep the final 5.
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
           // The three lists have different lengths and contents, so that entries landing in the
           // wrong list are noticed. The negative element checks signed values inside a list.
           m.infoList3 = {-5, 6};
         });
       },
       {"infoValue=-4", "infoList1=1 infoList1=2 infoList2=3 infoList3=-5 infoList3=6"}},
      {"video client info", K::kVideo,
       [] {
         return made<HVPVideoMessageClientInfo>([](auto& m) {
           // Deliberately out of numeric order: the expected line has 2, 5, 1, so the order given
           // must be kept.
           m.codecs = {2, 5, 1};
           // The values are positional, so their order matters: H.264 profile, level, maximum
           // width and height, then the same four for HEVC, then the macroblock limits of H.264
           // and HEVC. For H.264, 4096 by 2304 in blocks of 16 by 16 gives 256 times 144, which is
           // 36864.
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
           // The overall rectangles span both displays built below: 1920 plus 1920 is 3840
           // physical, and 1600 plus 1600 is 3200 logical.
           m.physicalRect = ZIntRect{{0, 0}, {3840, 1080}};
           m.logicalRect = ZIntRect{{0, 0}, {3200, 900}};
           // The physical and logical sizes agree with the scale given: 1920 over 1600 and 1080
           // over 900 are both 1.2.
           ZSmartPtr<HVDisplayMode> a(
               new HVDisplayMode(1, 1920, 1080, 1600, 900, 59.94, 32, 1.2, true));
           ZSmartPtr<HVDisplayMode> b(new HVDisplayMode(2, 1280, 720, 1280, 720, 60, 24, 1, false));
           ZSmartPtr<ZArray> modes;
           ZArray::arrayWithObjects(modes, a.get(), b.get());
           // Its id is the mainDisplayId set above, and it carries the two modes.
           ZSmartPtr<HVDisplayInfo> left(new HVDisplayInfo(
               7, 1, modes, ZIntRect{{0, 0}, {1920, 1080}}, ZIntRect{{0, 0}, {1600, 900}}));
           // Starts where the left display ends, at 1920 in physical and 1600 in logical
           // coordinates. It has a null mode list, so the row covers displays both with and
           // without modes.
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
           // A negative origin, as for a display placed left of the main one, checks that
           // coordinates keep their sign.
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
           // Written but not read back, which is why the row ends by naming this field as unread.
           // The agent still sees it in the first encoding.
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
           // Has no fragment of its own in the expected list, and the row's resend function sets
           // it again on a received message. Code that writes such a message again has to do the
           // same.
           m.hasFrameInfo = true;
           m.captureDelay = 1500;
           m.encodingDelay = 2500;
           // Set together with quality, just as hasRate is set with rate below. The flags do not
           // appear among the expected fragments; their values do.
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
         // The function receives the base class, so it must cast to reach the field. The result is
         // used directly, so it may be called only with a message of this row's class.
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
           // The agent's line shows a window by its id alone, so the expected fragment says
           // nothing about the frame or the order.
           ZSmartPtr<ZSampleWindowInfo> w(new ZSampleWindowInfo);
           w->windowId = 42;
           w->frame = ZRect{{1, 2}, {3, 4}};
           w->order = 1;
           ZSmartPtr<ZArray> list;
           ZArray::arrayWithObjects(list, w.get());
           // The list object has to exist before setWindows can be called through it.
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
           // Three by two pixels at four bytes each give the 24 bytes expected in the agent's
           // line.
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
           // The dictionary must be created before keys are set, since this message does not come
           // with one the row can rely on.
           ZMutableDictionary::createEmpty(m.caps);
           ZSmartPtr<ZNumber> yes, no;
           ZNumber::trueNumber(yes);
           ZNumber::falseNumber(no);
           m.caps->setObjectForKey(yes, str("fileContract"));
           // A false entry is still an entry: the agent must show files=0 and not omit the key.
           m.caps->setObjectForKey(no, str("files"));
         });
       },
       {"CLIPBOARD 0 ClientCaps", "fileContract=1", "files=0"}},
      {"clipboard server caps", K::kClipboard,
       [] {
         return made<HVPClipboardMessageServerCaps>([](auto& m) {
           ZMutableDictionary::createEmpty(m.caps);
           ZSmartPtr<ZNumber> size;
           // Shifting 1 by 24 gives 16777216, the number expected below.
           ZNumber::numberWithLongLong(size, 1 << 24);
           m.caps->setObjectForKey(size, str("maxSize"));
         });
       },
       {"maxSize=16777216"}},
      {"promises", K::kClipboard,
       [] {
         return made<HVPClipboardMessagePromises>([](auto& m) {
           m.serial = 5;
           // Empty byte strings make types without data, so a promise lists its types with length
           // 0.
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
           // Mixes types with and without data. The lengths are 5 for "hello", 0 for the type
           // without data and 9 for the HTML text, and the empty type must keep its place between
           // the others.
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
           // A zero that is still expected in the agent's line as status=0.
           m.status = 0;
           // Equals 4294967296, one more than 32 bits can hold, so a truncated offset would show
           // as 0.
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
           // Two formats are added so that the field repeats, and the two differ in the format
           // number expected for each.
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
           // formatsValue is left alone in this row, and the agent must still show it as 0.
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
           // Too large for 32 bits, and expected without a decimal part, so this is a wide integer
           // next to the floating-point sampleTime.
           m.outputTime = 123456789012;
         });
       },
       {"sampleTime=0.02", "outputTime=123456789012"}},
      {"training", K::kSound,
       [] {
         return made<HVPSoundMessageTraining>([](auto& m) {
           m.trainingId = 9;
           // Zero bytes must count like others: the payload is expected as 64 bytes. The
           // acknowledgement row below reports the same id and the same count.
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
           // Expected as -50, so this error code is signed, while the input channel's error code
           // is read as unsigned.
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

}  // namespace hvpmsgtest
