/*
 * Builds a text output's convenience writes on the pure virtual ones a subclass supplies. The
 * variadic format calls pack their arguments for the V forms, which run the formatter into an
 * OutputSink on the stack; the sink turns each piece of formatted text back into a write on the
 * same output. The sink can hold one high surrogate between calls, so finish() has to run once the
 * formatter is done. Format writes answer kZResultOK whatever the single writes answered.
 */
#include "foundation/MTextOutput.h"

#include "foundation/ZStringFormat.h"

Z_CLASS_NAME_DEF(MTextOutput);

namespace {

// The formatter's sink over a text output; write results are not looked at.
// A high surrogate from a single-unit conversion ("%C") waits for the next
// write: an output that takes characters (UTF-8) would refuse each half of
// a pair written alone.
class OutputSink final : public ZFormatSink {
 public:
  explicit OutputSink(MTextOutput& out) : m_out(out) {}
  void appendCharacters(const char16_t* units, uint64_t count) override {
    // The waiting surrogate came earlier in the text, so it goes out before the new units.
    finish();
    ignoreResult(m_out.writeCharacters(units, count),
                 "a formatted line has nowhere to report a short write");
  }
  void appendUTF8Bytes(const uint8_t* bytes, uint64_t length) override {
    finish();
    ignoreResult(m_out.writeUTF8Bytes(bytes, length),
                 "a formatted line has nowhere to report a short write");
  }
  void appendCharacter(char16_t unit) override {
    // A low surrogate completes the waiting half: 0xD83D followed by 0xDE00 goes out as one write
    // of two units.
    if (m_high && unit >= 0xDC00 && unit <= 0xDFFF) {
      const char16_t pair[2] = {m_high, unit};
      m_high = 0;
      ignoreResult(m_out.writeCharacters(pair, 2),
                   "a formatted line has nowhere to report a short write");
      return;
    }
    // No low surrogate followed the waiting one, so it goes out alone. With two high ones in a row
    // this empties m_high before the second takes its place.
    finish();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      m_high = unit;
      return;
    }
    ignoreResult(m_out.writeCharacter(unit),
                 "a formatted line has nowhere to report a short write");
  }
  void appendCString(const char* text, ZStringEncoding encoding) override {
    finish();
    ignoreResult(m_out.writeCString(text, encoding),
                 "a formatted line has nowhere to report a short write");
  }
  void appendString(const ZString* string) override {
    finish();
    ignoreResult(m_out.writeString(string), "a formatted line has nowhere to report a short write");
  }
  bool takesUTF8() const override { return m_out.takesUTF8(); }
  void appendCharacterRepeated(char16_t unit, uint64_t count) override {
    finish();
    ignoreResult(m_out.writeCharacterRepeated(unit, count),
                 "a formatted line has nowhere to report a short write");
  }
  // Writes a high surrogate still waiting, as the lone unit it is.
  void finish() {
    if (!m_high) return;
    ignoreResult(m_out.writeCharacter(m_high),
                 "a formatted line has nowhere to report a short write");
    m_high = 0;
  }

 private:
  MTextOutput& m_out;
  char16_t m_high = 0;
};

}  // namespace

ZResult MTextOutput::writeUTF8String(const char* text) {
  return writeCString(text, kZStringEncodingUTF8);
}

ZResult MTextOutput::writeFormat(const ZString* format, ...) {
  va_list args;
  va_start(args, format);
  ZResult r = writeFormatV(format, args);
  va_end(args);
  return r;
}

ZResult MTextOutput::writeCFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZResult r = writeCFormatV(format, args);
  va_end(args);
  return r;
}

ZResult MTextOutput::writeFormatV(const ZString* format, va_list args) {
  OutputSink sink(*this);
  zFormatV(sink, format, args);
  // Text ending in a high surrogate from "%C" would lose it without this call, since no later
  // write follows to push it out.
  sink.finish();
  return kZResultOK;
}

ZResult MTextOutput::writeCFormatV(const char* format, va_list args) {
  OutputSink sink(*this);
  zCFormatV(sink, format, args);
  sink.finish();
  return kZResultOK;
}

ZResult MTextOutput::writeCharacter(char16_t unit) { return writeCharacters(&unit, 1); }

ZResult MTextOutput::writeCharacterRepeated(char16_t unit, uint64_t count) {
  ZResult r = kZResultOK;
  for (uint64_t i = 0; i < count; ++i) {
    r = writeCharacters(&unit, 1);
    if (r.failed()) break;
  }
  return r;
}
