/*
 * Checks the texts and timing that HVRemoteConnectionInfo produces. The formatters are driven with
 * values at and around each unit change. The statistics text is driven with dictionaries built by
 * small helpers, which let a test leave out, mistype or overstate single figures and compare the
 * whole text, so an extra line or a changed order fails as well. The last tests create an info
 * without a connection, to see its empty answers and to measure its duration against the monotonic
 * clock.
 */
#include "connection/HVRemoteConnectionInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "foundation/ZDictionary.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

// Gives a null string its own text, so a comparison with "" also proves that the formatter handed
// out an object.
std::string text(const ZSmartPtr<ZString>& value) { return value ? value->stdString() : "<null>"; }

TEST(HVRemoteConnectionInfoTest, SizesRatesAndDurationsAsTexts) {
  // The unit is chosen before rounding: 1048575 is below 1024 * 1024, so it stays in KB, and
  // 1023.999 rounds to "1024.0 KB". KB and MB have one decimal, GB has two. GB is the last unit,
  // so INT64_MAX, about 2^63, gives 2^63 / 2^30 = 8589934592.
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {INT64_MAX, "8589934592.00 GB"},
  };
  for (const auto& [bytes, expected] : sizes) {
    ZSmartPtr<ZString> out;
    HVRemoteConnectionInfo::sizeString(out, bytes);
    EXPECT_EQ(text(out), expected) << bytes;
  }
  // Whole bytes up to 1023, one decimal for KB and two for MB. A negative rate is below the first
  // limit too and keeps its sign.
  const std::pair<float, const char*> rates[] = {
      {0, "0 B/s"},           {1023, "1023 B/s"}, {1024, "1.0 KB/s"}, {1048575, "1024.0 KB/s"},
      {1048576, "1.00 MB/s"}, {-5, "-5 B/s"},
  };
  for (const auto& [rate, expected] : rates) {
    ZSmartPtr<ZString> out;
    HVRemoteConnectionInfo::rateString(out, rate);
    EXPECT_EQ(text(out), expected) << rate;
  }
  // Hours appear from 3600 seconds on and do not roll over into days: 90061 = 25 * 3600 + 1 * 60 +
  // 1. A negative duration is shown as zero.
  const std::pair<int64_t, const char*> durations[] = {
      {0, "Duration: 00:00"},       {59, "Duration: 00:59"},       {3599, "Duration: 59:59"},
      {3600, "Duration: 01:00:00"}, {90061, "Duration: 25:01:01"}, {-3, "Duration: 00:00"},
  };
  for (const auto& [seconds, expected] : durations) {
    ZSmartPtr<ZString> out;
    HVRemoteConnectionInfo::durationString(out, seconds);
    EXPECT_EQ(text(out), expected) << seconds;
  }
}

ZSmartPtr<ZString> key(const std::string& name) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, name);
  return out;
}

// Stores a whole number. The class of the value matters, because the text skips values that are
// not of the class it expects.
void put(ZMutableDictionary* dict, const std::string& name, int64_t value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithLongLong(number, value);
  dict->setObjectForKey(number, key(name));
}

void putDouble(ZMutableDictionary* dict, const std::string& name, double value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, value);
  dict->setObjectForKey(number, key(name));
}

// A display with both resolution sides and all four delays, which is what the latency line needs.
// The delays are all different, so two swapped lines would show.
ZSmartPtr<ZMutableDictionary> display(int64_t width) {
  ZSmartPtr<ZMutableDictionary> dict;
  ZMutableDictionary::createEmpty(dict);
  put(dict, "kRemoteConnectionPhysWidth", width);
  put(dict, "kRemoteConnectionPhysHeight", 1080);
  put(dict, "kRemoteConnectionHVPVideoCaptureDelay", 3);
  put(dict, "kRemoteConnectionHVPVideoEncodingDelay", 4);
  put(dict, "kRemoteConnectionHVPVideoBufferDelay", 5);
  put(dict, "kRemoteConnectionHVPVideoDecodingDelay", 6);
  putDouble(dict, "kRemoteConnectionHVPVideoFPS", 29.5);
  put(dict, "kRemoteConnectionHVPVideoRate", 4096);
  dict->setObjectForKey(key("h264"), key("kRemoteConnectionHVPVideoEncoderName"));
  return dict;
}

TEST(HVRemoteConnectionInfoTest, StatisticsLinesForOneAndTwoDisplays) {
  ZSmartPtr<ZString> out;
  // Null must give an empty string object, not a null pointer.
  HVRemoteConnectionInfo::statisticsText(out, nullptr, 0, 0);
  EXPECT_EQ(text(out), "");

  ZSmartPtr<ZMutableDictionary> stats;
  ZMutableDictionary::createEmpty(stats);
  put(stats, "kRemoteConnectionTotalBytesIn", 2048);
  put(stats, "kRemoteConnectionTotalBytesOut", 1048576);
  // Makes the latency 28 ms: the delays 3 + 4 + 5 + 6 give 18, and the remaining 10 is half of
  // this round-trip time.
  put(stats, "kRemoteConnectionHVPRTT", 20);
  stats->setObjectForKey(display(1920), key("kRemoteConnectionHVPVideoDisplay0"));
  stats->setObjectForKey(key("UDP"), key("kRemoteConnectionTransport"));
  // Seconds, while the text shows whole milliseconds: 12.5 comes out as 12.
  putDouble(stats, "kRemoteConnectionHVPAudioJitter", 0.0125);
  // The two rates are passed in and not taken from the dictionary: 1024 becomes "1.0 KB/s" and 100
  // stays "100 B/s".
  HVRemoteConnectionInfo::statisticsText(out, stats, 1024, 100);
  EXPECT_EQ(text(out),
            "Phys resolution: 1920x1080\n"
            "Capture delay: 3 ms\nEncoding: 4 ms\nBuffer delay: 5 ms\nDecoding: 6 ms\n"
            "Latency: 28 ms\nFPS: 29.50\nRate: 4 KB/s\nVE: h264\n"
            "Bytes in/out: 2.0 KB / 1.0 MB\nRate in/out: 1.0 KB/s / 100 B/s\n"
            "RTT: 20 ms\nTransport: UDP\nAJ: 12 ms");

  // A second display prefixes every display line; the tenth is not shown.
  ZSmartPtr<ZMutableDictionary> two;
  ZMutableDictionary::createEmpty(two);
  ZSmartPtr<ZMutableDictionary> first;
  ZMutableDictionary::createEmpty(first);
  put(first, "kRemoteConnectionPhysWidth", 800);
  put(first, "kRemoteConnectionPhysHeight", 600);
  // One delay of the four gives its own line but no latency.
  put(first, "kRemoteConnectionHVPVideoCaptureDelay", 1);
  first->setObjectForKey(key("vp9"), key("kRemoteConnectionHVPVideoEncoderName"));
  // The same dictionary stands under three display numbers, so the blocks can differ in nothing
  // but their prefix.
  two->setObjectForKey(first, key("kRemoteConnectionHVPVideoDisplay0"));
  two->setObjectForKey(first, key("kRemoteConnectionHVPVideoDisplay1"));
  two->setObjectForKey(first, key("kRemoteConnectionHVPVideoDisplay9"));
  // Without byte totals the traffic line is missing, and the rate line with it, although rates are
  // passed.
  HVRemoteConnectionInfo::statisticsText(out, two, 0, 0);
  EXPECT_EQ(text(out),
            "D0 Phys resolution: 800x600\nD0 Capture delay: 1 ms\nD0 VE: vp9\n"
            "D1 Phys resolution: 800x600\nD1 Capture delay: 1 ms\nD1 VE: vp9");
}

// Delays come partly from the server: values beyond the int range or NaN
// are shown at the range's ends or as 0.
TEST(HVRemoteConnectionInfoTest, FiguresBeyondTheIntRangeAreBounded) {
  // A fraction is dropped, not rounded: 12.7 gives 12. 3e9 fits an unsigned 32-bit number but not
  // an int, so it stops at 2147483647.
  const std::pair<double, const char*> cases[] = {
      {1e300, "2147483647"},
      {-1e300, "-2147483648"},
      {std::numeric_limits<double>::infinity(), "2147483647"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {3e9, "2147483647"},
      {12.7, "12"},
  };
  for (const auto& [value, shown] : cases) {
    SCOPED_TRACE(value);
    ZSmartPtr<ZMutableDictionary> figures;
    ZMutableDictionary::createEmpty(figures);
    // Only the capture delay gets the value under test. The other three are 0 but must be present,
    // or the latency line would be missing. The latency then equals the capture delay, which shows
    // that the sum is bounded as well.
    for (const char* name :
         {"kRemoteConnectionHVPVideoCaptureDelay", "kRemoteConnectionHVPVideoEncodingDelay",
          "kRemoteConnectionHVPVideoBufferDelay", "kRemoteConnectionHVPVideoDecodingDelay"})
      putDouble(figures, name, std::string(name).find("Capture") != std::string::npos ? value : 0);
    ZSmartPtr<ZMutableDictionary> stats;
    ZMutableDictionary::createEmpty(stats);
    stats->setObjectForKey(figures, key("kRemoteConnectionHVPVideoDisplay0"));
    ZSmartPtr<ZString> out;
    HVRemoteConnectionInfo::statisticsText(out, stats, 0, 0);
    EXPECT_EQ(text(out), std::string("Capture delay: ") + shown +
                             " ms\nEncoding: 0 ms\nBuffer delay: 0 ms\nDecoding: 0 ms\nLatency: " +
                             shown + " ms");
  }
}

// Values of the wrong class are skipped, not misread.
TEST(HVRemoteConnectionInfoTest, MistypedValuesAreLeftOut) {
  ZSmartPtr<ZMutableDictionary> stats;
  ZMutableDictionary::createEmpty(stats);
  // A text where a number belongs, then a number where a text belongs, and a number in place of a
  // display's dictionary.
  stats->setObjectForKey(key("20"), key("kRemoteConnectionHVPRTT"));
  put(stats, "kRemoteConnectionTransport", 1);
  put(stats, "kRemoteConnectionHVPVideoDisplay0", 1);
  // This one has the right class, but the traffic line needs both totals, so a lone inbound total
  // shows nothing either.
  put(stats, "kRemoteConnectionTotalBytesIn", 1);
  ZSmartPtr<ZString> out;
  HVRemoteConnectionInfo::statisticsText(out, stats, 0, 0);
  EXPECT_EQ(text(out), "");
}

// Texts reported by the server come out whole however long they are, also
// where a cut would fall inside a multi-byte character.
TEST(HVRemoteConnectionInfoTest, LongReportedTextsAreKeptWhole) {
  // 700 bytes here and 300 characters of two bytes below, 600 in all: both are well beyond the
  // size of a usual line buffer.
  const std::string ascii(700, 'y');
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";  // U+00E9
  ZSmartPtr<ZMutableDictionary> stats;
  ZMutableDictionary::createEmpty(stats);
  stats->setObjectForKey(key(ascii), key("kRemoteConnectionEncryption"));
  stats->setObjectForKey(key(wide), key("kRemoteConnectionTransport"));
  ZSmartPtr<ZString> out;
  HVRemoteConnectionInfo::statisticsText(out, stats, 0, 0);
  EXPECT_EQ(text(out), "Encryption: " + ascii + "\nTransport: " + wide);
}

// A display shows the figures it reports and nothing for the missing ones;
// the latency needs all four delays. Phys resolution needs both sides.
TEST(HVRemoteConnectionInfoTest, DisplayFiguresShowOnlyWhatIsReported) {
  ZSmartPtr<ZMutableDictionary> figures;
  ZMutableDictionary::createEmpty(figures);
  // A width without a height, in the display and again in the statistics themselves. The two must
  // not be combined into one resolution.
  put(figures, "kRemoteConnectionPhysWidth", 1280);
  put(figures, "kRemoteConnectionHVPVideoEncodingDelay", 4);
  put(figures, "kRemoteConnectionHVPVideoBufferDelay", 5);
  put(figures, "kRemoteConnectionHVPVideoDecodingDelay", 6);
  putDouble(figures, "kRemoteConnectionHVPVideoQuality", 0.25);
  // 5000 / 1024 is 4.88; the display's rate is cut to whole KB, so "4 KB/s".
  put(figures, "kRemoteConnectionHVPVideoRate", 5000);
  put(figures, "kRemoteConnectionHVPVideoEncoderFrameDelay", 2);
  figures->setObjectForKey(key("vt"), key("kRemoteConnectionHVPVideoDecoderName"));
  figures->setObjectForKey(key("nv12"), key("kRemoteConnectionHVPVideoInName"));
  figures->setObjectForKey(key("q=3"), key("kRemoteConnectionHVPVideoEncoderDebugInfo"));
  ZSmartPtr<ZMutableDictionary> stats;
  ZMutableDictionary::createEmpty(stats);
  put(stats, "kRemoteConnectionPhysWidth", 2560);
  put(stats, "kRemoteConnectionHVPRTT", 30);
  stats->setObjectForKey(figures, key("kRemoteConnectionHVPVideoDisplay0"));
  ZSmartPtr<ZString> out;
  HVRemoteConnectionInfo::statisticsText(out, stats, 0, 0);
  EXPECT_EQ(text(out),
            "Encoding: 4 ms\nBuffer delay: 5 ms\nDecoding: 6 ms\nQuality: 0.25\nRate: 4 KB/s\n"
            "Frame delay: 2\nVD: vt\nVI: nv12\nDBG: q=3\nRTT: 30 ms");

  // Completes the pair in the statistics themselves, while the display still has only its width.
  // The resolution line now comes first, with 2560 and not the display's 1280.
  put(stats, "kRemoteConnectionPhysHeight", 1440);
  HVRemoteConnectionInfo::statisticsText(out, stats, 0, 0);
  EXPECT_EQ(text(out).substr(0, text(out).find('\n')), "Phys resolution: 2560x1440");
}

TEST(HVRemoteConnectionInfoTest, AudioFiguresAreShownWhenReported) {
  ZSmartPtr<ZMutableDictionary> stats;
  ZMutableDictionary::createEmpty(stats);
  // Audio lines need no display and no jitter: each one depends on its own key alone, and their
  // order is fixed by the text and not by the dictionary.
  put(stats, "kRemoteConnectionHVPAudioEncodingDelay", 12);
  stats->setObjectForKey(key("opus"), key("kRemoteConnectionHVPAudioEncoderName"));
  stats->setObjectForKey(key("opus-dec"), key("kRemoteConnectionHVPAudioDecoderName"));
  put(stats, "kRemoteConnectionHVPAudioBufferedTime", 80);
  ZSmartPtr<ZString> out;
  HVRemoteConnectionInfo::statisticsText(out, stats, 0, 0);
  EXPECT_EQ(text(out), "AET: 12 ms\nAEN: opus\nADN: opus-dec\nABT: 80 ms");
}

// The audio jitter is seconds from the server; a value a million seconds
// away or not a number is left out rather than overflowing the "%d".
TEST(HVRemoteConnectionInfoTest, AudioJitterBeyondAMillionSecondsIsLeftOut) {
  // The limit itself is already out: 1e6 is dropped while 999999 stays, whose 999999000 ms fit an
  // int. NaN fails every comparison, so a range check has to be written in a way that drops it
  // too.
  const std::pair<double, const char*> cases[] = {
      {0.0125, "AJ: 12 ms"},
      {-0.002, "AJ: -2 ms"},
      {999999.0, "AJ: 999999000 ms"},
      {1e6, ""},
      {-1e6, ""},
      {std::numeric_limits<double>::infinity(), ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const auto& [jitter, shown] : cases) {
    SCOPED_TRACE(jitter);
    ZSmartPtr<ZMutableDictionary> stats;
    ZMutableDictionary::createEmpty(stats);
    putDouble(stats, "kRemoteConnectionHVPAudioJitter", jitter);
    ZSmartPtr<ZString> out;
    HVRemoteConnectionInfo::statisticsText(out, stats, 0, 0);
    EXPECT_EQ(text(out), shown);
  }
}

// An info whose connection is gone, or one that reports no statistics,
// still answers with empty texts.
TEST(HVRemoteConnectionInfoTest, WithoutAConnectionTheTextsAreEmpty) {
  ZSmartPtr<HVRemoteConnectionInfo> info;
  // Creating an info for a null connection must work; the calls below then have to do without one.
  HVRemoteConnectionInfo::create(info, nullptr);
  ZSmartPtr<ZString> out;
  info->title(out);
  EXPECT_EQ(text(out), "");
  info->subtitle(out);
  EXPECT_EQ(text(out), "");
  // Starts the duration. The text is asked for well within the first second, hence 00:00, and
  // without a connection there is no desktop size, hence 0x0.
  info->framebufferFetched();
  info->sampleRates();
  info->infoText(out);
  EXPECT_EQ(text(out), "Duration: 00:00\nResolution: 0x0");
}

// The duration counts from the first framebuffer (a reconnect fetches one
// again) and leaves out every reconnect. Each call is bracketed by clock
// readings, so the bounds hold however slow the machine is.
TEST(HVRemoteConnectionInfoTest, DurationLeavesOutTheReconnects) {
  // Microseconds of the monotonic clock as seconds, the unit in which duration() answers.
  auto seconds = [] { return static_cast<double>(monotonicMicroseconds()) / 1e6; };
  ZSmartPtr<HVRemoteConnectionInfo> info;
  HVRemoteConnectionInfo::create(info, nullptr);
  const double beforeStart = seconds();
  info->framebufferFetched();
  const double afterStart = seconds();
  // The info reads the clock somewhere inside each call, so the time away is only known between
  // two bounds. Both are summed over the two reconnects.
  double awayAtLeast = 0;
  double awayAtMost = 0;
  for (int i = 0; i < 2; ++i) {
    const double beforeGone = seconds();
    info->reconnectStarted();
    const double afterGone = seconds();
    // Two pauses of 30 ms make about 60 ms away. A duration that still contained them would go
    // beyond the upper bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double beforeBack = seconds();
    info->reconnectFinished();
    const double afterBack = seconds();
    // The shortest possible absence runs from the end of the first call to the start of the
    // second, the longest from the start of the first to the end of the second.
    awayAtLeast += beforeBack - afterGone;
    awayAtMost += afterBack - beforeGone;
    info->framebufferFetched();
  }
  const double beforeAsk = seconds();
  const double duration = info->duration();
  const double afterAsk = seconds();
  // The smallest duration takes the earliest asking time, the latest start and the longest
  // absence; the largest takes the opposite ends. The extra microsecond allows for rounding in the
  // sums.
  EXPECT_GE(duration, beforeAsk - afterStart - awayAtMost - 1e-6);
  EXPECT_LE(duration, afterAsk - beforeStart - awayAtLeast + 1e-6);
}

}  // namespace
