/*
 * Turns a session's settings, statistics and timing into the text of an info display: title,
 * subtitle, elapsed time, rates and a multi-line report. Events feed the object's clocks: the
 * first framebufferFetched() starts the duration, and each reconnectStarted() and
 * reconnectFinished() pair adds time that duration() leaves out. sampleRates() compares the
 * connection's byte totals with those of the previous call and stores two rates, which infoText()
 * later prints beside fresh statistics. Methods that use this state check for the main thread
 * instead of taking a lock. The free functions above them build the lines and hold no state.
 */
#include "connection/HVRemoteConnectionInfo.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "connection/HVRemoteConnection.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "settings/RFBServerSettings.h"

Z_CLASS_NAME_DEF(HVRemoteConnectionInfo);

namespace {

const char kTag[] = "ConnectionInfo";
// The translation context passed with most patterns below; the lookup takes it along with the
// text.
const char kFmt[] = "Connection Info - fmt string";
constexpr uint64_t kTitleLength = 40;
// Displays are looked up by index 0 to 8; one with a higher index gets no lines.
constexpr int kShownDisplays = 9;

// Falls back to the text itself when the lookup gives nothing, so callers always have a pattern to
// work with.
std::string localized(const char* text, const char* context) {
  ZSmartPtr<ZString> out;
  localizedString(out, text, context);
  return out ? out->stdString() : std::string(text);
}

// Formats a looked-up format; a translation keeps the placeholders.
std::string format(const char* text, const char* context, ...) {
  // The compiler cannot check arguments against a pattern found at run time, so each caller must
  // pass exactly the type its placeholder names. That is why 64-bit figures are cast to int for
  // "%d".
  const std::string pattern = localized(text, context);
  va_list args;
  va_start(args, context);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy, taken before either
  // runs.
  va_copy(again, args);
  // The pattern comes from our own catalogue, never from a peer. The texts
  // put into it are the peer's and may be long: size the result to fit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = vsnprintf(nullptr, 0, pattern.c_str(), args);
  // A failed or empty measurement gives an empty string and skips the second pass.
  std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size passed counts the terminator, which lands on the null the string already keeps after
  // its last character.
  if (length > 0) vsnprintf(out.data(), out.size() + 1, pattern.c_str(), again);
#pragma GCC diagnostic pop
  va_end(again);
  va_end(args);
  return out;
}

ZSmartPtr<ZString> toString(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// A figure of a statistics report (partly the server's) for "%d": NaN
// gives 0, and values beyond the range stop at its ends.
int toInt(double value) {
  // The tests come before the cast because converting NaN or an out-of-range double to int is
  // undefined in C++.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(value);
}

std::string stringOf(ZSmartPtr<ZString> text) { return text ? text->stdString() : std::string(); }

// Typed lookups over a report that may be null, in which case each one returns false. The pointer
// is borrowed, so the caller must keep the dictionary alive. The number and text readers leave
// their output untouched when the key is missing, so a default set beforehand survives.
class Statistics {
 public:
  explicit Statistics(const ZDictionary* dict) : m_dict(dict) {}

  bool number(const char* key, ZSmartPtr<ZNumber>& out) const {
    return m_dict && m_dict->objectForKeyAs(out, toString(key));
  }
  bool integer(const char* key, int64_t& out) const {
    ZSmartPtr<ZNumber> value;
    if (!number(key, value)) return false;
    out = value->longLongValue();
    return true;
  }
  bool real(const char* key, double& out) const {
    ZSmartPtr<ZNumber> value;
    if (!number(key, value)) return false;
    out = value->doubleValue();
    return true;
  }
  bool text(const char* key, std::string& out) const {
    ZSmartPtr<ZString> value;
    if (!m_dict || !m_dict->objectForKeyAs(value, toString(key))) return false;
    out = value->stdString();
    return true;
  }
  bool dictionary(const std::string& key, ZSmartPtr<ZDictionary>& out) const {
    return m_dict && m_dict->objectForKeyAs(out, toString(key));
  }

 private:
  const ZDictionary* m_dict;
};

// Adds the lines of one display, each starting with the prefix and each left out when its figure
// is missing. rtt is the whole session's round trip in milliseconds, or 0 when unknown.
void displayLines(std::vector<std::string>& lines, const Statistics& display,
                  const std::string& prefix, int64_t rtt) {
  const char* p = prefix.c_str();
  int64_t width = 0;
  int64_t height = 0;
  if (display.integer("kRemoteConnectionPhysWidth", width) &&
      display.integer("kRemoteConnectionPhysHeight", height))
    lines.push_back(format("%sPhys resolution: %dx%d", kFmt, p, static_cast<int>(width),
                           static_cast<int>(height)));
  struct Delay {
    const char* key;
    const char* text;
  };
  static constexpr Delay kDelays[] = {
      {"kRemoteConnectionHVPVideoCaptureDelay", "%sCapture delay: %d ms"},
      {"kRemoteConnectionHVPVideoEncodingDelay", "%sEncoding: %d ms"},
      {"kRemoteConnectionHVPVideoBufferDelay", "%sBuffer delay: %d ms"},
      {"kRemoteConnectionHVPVideoDecodingDelay", "%sDecoding: %d ms"},
  };
  int present = 0;
  // Half the round trip stands for the one-way trip. With an rtt of 30 and delays of 5, 8, 10 and
  // 4, the latency is 15 + 27 = 42 ms.
  double latency = static_cast<double>(rtt) * 0.5;
  for (const Delay& delay : kDelays) {
    double value = 0;
    if (!display.real(delay.key, value)) continue;
    ++present;
    latency += value;
    lines.push_back(format(delay.text, kFmt, p, toInt(value)));
  }
  // A sum with a stage missing would look too good, so the total appears only when all four delays
  // were found. The 4 must follow the number of rows in kDelays.
  if (present == 4) lines.push_back(format("%sLatency: %d ms", kFmt, p, toInt(latency)));
  double value = 0;
  if (display.real("kRemoteConnectionHVPVideoQuality", value))
    lines.push_back(format("%sQuality: %.2f", kFmt, p, value));
  if (display.real("kRemoteConnectionHVPVideoFPS", value))
    lines.push_back(format("%sFPS: %.2f", kFmt, p, value));
  int64_t rate = 0;
  // Whole-number division drops the fraction: 204800 shows as 200 and anything from 0 to 1023
  // shows as 0.
  if (display.integer("kRemoteConnectionHVPVideoRate", rate))
    lines.push_back(format("%sRate: %d KB/s", kFmt, p, static_cast<int>(rate / 1024)));
  std::string text;
  // Names from the report are appended as plain text, not used as a pattern, so a percent sign in
  // them stays as it is.
  if (display.text("kRemoteConnectionHVPVideoEncoderName", text))
    lines.push_back(prefix + "VE: " + text);
  int64_t frameDelay = 0;
  if (display.integer("kRemoteConnectionHVPVideoEncoderFrameDelay", frameDelay))
    lines.push_back(format("%sFrame delay: %d", kFmt, p, static_cast<int>(frameDelay)));
  if (display.text("kRemoteConnectionHVPVideoDecoderName", text))
    lines.push_back(prefix + "VD: " + text);
  if (display.text("kRemoteConnectionHVPVideoInName", text))
    lines.push_back(prefix + "VI: " + text);
  if (display.text("kRemoteConnectionHVPVideoEncoderDebugInfo", text))
    lines.push_back(prefix + "DBG: " + text);
}

// Adds the session's lines first, then those of each display, then traffic, codecs and audio.
// Without a dictionary nothing is added, not even the rates. The rates come from the caller
// because the report is read only for running totals.
void statisticsLines(std::vector<std::string>& lines, const ZDictionary* dict, float rateIn,
                     float rateOut) {
  if (!dict) return;
  Statistics stats(dict);
  ZSmartPtr<ZDictionary> display;
  // Only the presence of display 1 matters here: it decides whether lines carry a "D0 " style
  // prefix. The pointer itself is overwritten in the loop below.
  const bool multi = stats.dictionary("kRemoteConnectionHVPVideoDisplay1", display);
  int64_t width = 0;
  int64_t height = 0;
  if (stats.integer("kRemoteConnectionPhysWidth", width) &&
      stats.integer("kRemoteConnectionPhysHeight", height))
    lines.push_back(format("%sPhys resolution: %dx%d", kFmt, "", static_cast<int>(width),
                           static_cast<int>(height)));
  int64_t rtt = 0;
  // Read before the displays because their latency needs it, though its own line comes later. When
  // missing, rtt stays 0 and the latency covers the delays alone.
  const bool hasRTT = stats.integer("kRemoteConnectionHVPRTT", rtt);
  for (int i = 0; i < kShownDisplays; ++i) {
    // Indexes may have gaps, so a missing display is skipped and the search goes on.
    if (!stats.dictionary("kRemoteConnectionHVPVideoDisplay" + std::to_string(i), display))
      continue;
    displayLines(lines, Statistics(display), multi ? "D" + std::to_string(i) + " " : "", rtt);
  }
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
  if (stats.integer("kRemoteConnectionTotalBytesIn", bytesIn) &&
      stats.integer("kRemoteConnectionTotalBytesOut", bytesOut)) {
    ZSmartPtr<ZString> in, out, rin, rout;
    HVRemoteConnectionInfo::sizeString(in, bytesIn);
    HVRemoteConnectionInfo::sizeString(out, bytesOut);
    HVRemoteConnectionInfo::rateString(rin, rateIn);
    HVRemoteConnectionInfo::rateString(rout, rateOut);
    lines.push_back(localized("Bytes in/out:", "Connection info str") + " " + stringOf(in) + " / " +
                    stringOf(out));
    lines.push_back(localized("Rate in/out:", kFmt) + " " + stringOf(rin) + " / " + stringOf(rout));
  }
  if (hasRTT) lines.push_back(format("RTT: %d ms", kFmt, static_cast<int>(rtt)));
  struct Text {
    const char* key;
    const char* text;
  };
  static constexpr Text kTexts[] = {
      {"kRemoteConnectionVNCEncoding", "Codec: %s"},
      {"kRemoteConnectionEncryption", "Encryption: %s"},
      {"kRemoteConnectionRDPTransportLayer", "RDP transport: %s"},
      {"kRemoteConnectionRDPEGFXCodec", "RDP EGFX: %s"},
      {"kRemoteConnectionTransport", "Transport: %s"},
      {"kRemoteConnectionHVPVideoServerFormats", "TEVO formats: %s"},
  };
  std::string text;
  for (const Text& entry : kTexts)
    if (stats.text(entry.key, text)) lines.push_back(format(entry.text, kFmt, text.c_str()));
  int64_t ms = 0;
  if (stats.integer("kRemoteConnectionHVPAudioEncodingDelay", ms))
    lines.push_back(format("AET: %d ms", kFmt, static_cast<int>(ms)));
  if (stats.text("kRemoteConnectionHVPAudioEncoderName", text)) lines.push_back("AEN: " + text);
  if (stats.text("kRemoteConnectionHVPAudioDecoderName", text)) lines.push_back("ADN: " + text);
  if (stats.integer("kRemoteConnectionHVPAudioBufferedTime", ms))
    lines.push_back(format("ABT: %d ms", kFmt, static_cast<int>(ms)));
  double jitter = 0;
  // The bounds keep the value times 1000 within an int, at most about 1e9, and NaN fails both
  // comparisons, so it gets no line. A jitter of 0.025 shows as 25 ms.
  if (stats.real("kRemoteConnectionHVPAudioJitter", jitter) && jitter < 1e6 && jitter > -1e6)
    lines.push_back(format("AJ: %d ms", kFmt, static_cast<int>(jitter * 1000)));
}

// Puts line breaks between lines only, so there is none at the end and an empty list gives an
// empty string.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

void HVRemoteConnectionInfo::create(ZSmartPtr<HVRemoteConnectionInfo>& out,
                                    HVRemoteConnection* connection) {
  ZAssertMainThread();
  out = new HVRemoteConnectionInfo(connection);
}

HVRemoteConnectionInfo::HVRemoteConnectionInfo(HVRemoteConnection* connection)
    : m_connection(connection) {}

HVRemoteConnectionInfo::~HVRemoteConnectionInfo() { ZAssertMainThread(); }

// Seconds as a fraction, from a monotonic clock, so setting the system time does not disturb
// durations or rates.
double HVRemoteConnectionInfo::now() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

void HVRemoteConnectionInfo::remoteUserPicture(ZSmartPtr<ZObject>& out) {
  ZAssertMainThread();
  out = m_remoteUserPicture;
}

// Gives the settings' name, cut to 40 UTF-16 units plus "..." when longer, or an empty string when
// there is no connection, settings or name.
void HVRemoteConnectionInfo::title(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<RFBServerSettings> settings;
  if (m_connection) m_connection->settings(settings);
  ZSmartPtr<ZString> name;
  if (settings) settings->name(name);
  if (!name) {
    out = toString("");
    return;
  }
  if (name->length() <= kTitleLength) {
    out = name;
    return;
  }
  // Never between the two halves of a surrogate pair, which would leave
  // no text to convert.
  uint64_t cut = kTitleLength;
  const uint16_t last = name->characterAtIndex(cut - 1);
  // A unit from 0xD800 to 0xDBFF is the first half of a pair. If it sits at index 39, the cut
  // moves to 39 and the whole character is dropped.
  if (last >= 0xD800 && last <= 0xDBFF) --cut;
  ZSmartPtr<ZString> head;
  name->substringToIndex(head, cut);
  out = toString(stringOf(head) + "...");
}

// Takes the first available of the remote user's name, the agent machine UID and the display
// address, and ends with an empty string. Setting a null user name brings back the later choices.
void HVRemoteConnectionInfo::subtitle(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  if (m_remoteUserName) {
    out = m_remoteUserName;
    return;
  }
  out = nullptr;
  ZSmartPtr<RFBServerSettings> settings;
  if (m_connection) m_connection->settings(settings);
  if (!settings) {
    out = toString("");
    return;
  }
  settings->agentMachineUID(out);
  if (!out || out->length() == 0) settings->displayAddress(out);
  if (!out) out = toString("");
}

void HVRemoteConnectionInfo::framebufferFetched() {
  ZAssertMainThread();
  const double t = now();
  // Only the first call sets the start, so a framebuffer fetched again later does not restart the
  // duration. The sample time moves on each call, which makes the next rate interval begin here.
  if (m_startTime == 0) m_startTime = t;
  m_lastSampleTime = t;
}

void HVRemoteConnectionInfo::reconnectStarted() {
  ZAssertMainThread();
  m_reconnectStart = now();
}

void HVRemoteConnectionInfo::reconnectFinished() {
  ZAssertMainThread();
  // Needs a reconnectStarted() before it, since the time is measured from the last such call. The
  // total grows only here, so a reconnect still under way counts in duration() until it finishes.
  const double d = now() - m_reconnectStart;
  zLog(kTag, this, 3, "reconnect duration: %.1f.", d);
  m_reconnectTotal += d;
  zLog(kTag, this, 3, "total reconnects duration: %.1f.", m_reconnectTotal);
}

void HVRemoteConnectionInfo::setRemoteUser(ZString* name, ZObject* picture) {
  ZAssertMainThread();
  m_remoteUserName = name;
  m_remoteUserPicture = picture;
}

// Works out average rates since the last sample. If the earlier total was 1000 bytes and it is
// 5000 two seconds later, the rate is 2000 bytes per second. If the total is now 300, those 300
// bytes are the traffic counted.
void HVRemoteConnectionInfo::sampleRates() {
  ZAssertMainThread();
  const double t = now();
  const double dt = t - m_lastSampleTime;
  ZSmartPtr<ZDictionary> stats;
  if (m_connection) m_connection->connectionStatistics(stats, dt);
  int64_t in = 0;
  int64_t out = 0;
  Statistics figures(stats);
  // An interval of zero would divide by zero. In that case, or when either total is missing, the
  // previous rates and totals stay.
  if (dt > 0 && figures.integer("kRemoteConnectionTotalBytesIn", in) &&
      figures.integer("kRemoteConnectionTotalBytesOut", out)) {
    // Totals that went down belong to a new socket (a reconnect): they
    // count from zero.
    const int64_t gotIn = in >= m_lastBytesIn ? in - m_lastBytesIn : in;
    const int64_t gotOut = out >= m_lastBytesOut ? out - m_lastBytesOut : out;
    m_rateIn = static_cast<float>(static_cast<double>(gotIn) / dt);
    m_rateOut = static_cast<float>(static_cast<double>(gotOut) / dt);
    m_lastBytesIn = in;
    m_lastBytesOut = out;
  }
  m_lastSampleTime = t;
}

double HVRemoteConnectionInfo::duration() {
  ZAssertMainThread();
  // Started at 100 s, with 30 s of finished reconnects, a session at 700 s gives 570.
  return now() - m_startTime - m_reconnectTotal;
}

void HVRemoteConnectionInfo::sizeString(ZSmartPtr<ZString>& out, int64_t bytes) {
  const double n = static_cast<double>(bytes);
  // Units are powers of 1024, and the limits are the last byte count below each step: 1048575 is
  // still in KB and 1048576 becomes "1.0 MB" in the untranslated pattern.
  if (bytes <= 1048575)
    out = toString(format("%.1f KB", "Connection Info - size string; size in kilobytes", n / 1024));
  else if (bytes <= 1073741823)
    out = toString(
        format("%.1f MB", "Connection Info - size string; size in megabytes", n / 1048576));
  else
    out = toString(
        format("%.2f GB", "Connection Info - size string; size in gigabytes", n / 1073741824));
}

void HVRemoteConnectionInfo::rateString(ZSmartPtr<ZString>& out, float bytesPerSecond) {
  const double r = bytesPerSecond;
  if (r < 1024)
    out =
        toString(format("%.0f B/s", "Connection Info - rate string; rate in bytes per second", r));
  else if (r < 1048576)
    out = toString(format("%.1f KB/s",
                          "Connection Info - rate string; rate in kilobytes per second", r / 1024));
  else
    out = toString(format(
        "%.2f MB/s", "Connection Info - rate string; rate in megabytes per second", r / 1048576));
}

void HVRemoteConnectionInfo::durationString(ZSmartPtr<ZString>& out, int64_t seconds) {
  // Negative input counts as zero. 3725 seconds splits into 1, 2 and 5 and shows as 01:02:05;
  // below an hour the hours are left out, so 59 shows as 00:59.
  if (seconds < 0) seconds = 0;
  const int h = static_cast<int>(seconds / 3600);
  const int m = static_cast<int>(seconds / 60 % 60);
  const int s = static_cast<int>(seconds % 60);
  if (seconds < 3600)
    out = toString(format("Duration: %02d:%02d", kFmt, m, s));
  else
    out = toString(format("Duration: %02d:%02d:%02d", kFmt, h, m, s));
}

void HVRemoteConnectionInfo::statisticsText(ZSmartPtr<ZString>& out, const ZDictionary* statistics,
                                            float rateIn, float rateOut) {
  std::vector<std::string> lines;
  statisticsLines(lines, statistics, rateIn, rateOut);
  out = toString(join(lines));
}

void HVRemoteConnectionInfo::infoText(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  std::vector<std::string> lines;
  ZSmartPtr<ZString> text;
  const double seconds = duration();
  // The cast to a whole number is made only for values it can hold; negative, huge or NaN
  // durations show as zero.
  durationString(text, seconds > 0 && seconds < 1e15 ? static_cast<int64_t>(seconds) : 0);
  lines.push_back(stringOf(text));
  HVDesktopRect rect;
  ZSmartPtr<MHVPRenderer> renderer;
  if (m_connection) m_connection->delegate(renderer);
  if (renderer) rect = renderer->desktopRect();
  lines.push_back(format("Resolution: %dx%d", kFmt, static_cast<int>(rect.width),
                         static_cast<int>(rect.height)));
  ZSmartPtr<ZDictionary> stats;
  // Passes the time since the last sample but does not move it or the stored totals, so asking for
  // the text does not disturb the next sampleRates().
  if (m_connection) m_connection->connectionStatistics(stats, now() - m_lastSampleTime);
  statisticsLines(lines, stats, m_rateIn, m_rateOut);
  out = toString(join(lines));
}
