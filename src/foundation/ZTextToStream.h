// The text output that writes UTF-8 into an output stream. Strings and
// units are converted as they come: whole runs of units in chunks of up to
// 170, single characters through a small buffer; each piece is one write
// of the stream, whose result the call answers.
//
// Threading: one thread at a time, or the caller serialises the writes;
// the shared output over standard output may be created from any thread.
#pragma once

#include "foundation/MTextOutput.h"
#include "foundation/ZOutputStream.h"

class ZTextToStream : public ZObject, public MTextOutput {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTextToStream, ZObject, MTextOutput)

 public:
  // The process-wide text output over descriptor 1, made on first use and
  // kept for the life of the process.
  static void standardOutput(ZSmartPtr<MTextOutput>& out);

  ZTextToStream() = default;
  explicit ZTextToStream(ZOutputStream* stream) : m_stream(stream) {}

  // Retains the new target and releases the old one.
  void setStream(ZOutputStream* stream) { m_stream = stream; }
  ZOutputStream* stream() const { return m_stream; }

  // -120 without a stream, -7 for any encoding but UTF-8.
  ZResult writeBytes(const void* bytes, uint64_t length, ZStringEncoding encoding);
  ZResult writeCString(const char* text, ZStringEncoding encoding) override;
  ZResult writeString(const ZString* string) override;
  // -1 for a lone surrogate, after writing the characters before it.
  ZResult writeSubstring(const ZString* string, uint64_t location, uint64_t length) override;
  ZResult writeCharacters(const char16_t* units, uint64_t count) override;
  ZResult writeUTF8Bytes(const void* bytes, uint64_t length) override;
  bool takesUTF8() const override { return true; }
  ZResult writeCharacter(char16_t unit) override;
  ZResult writeCharacterRepeated(char16_t unit, uint64_t count) override;

 private:
  ZSmartPtr<ZOutputStream> m_stream;
};
