// The printf-style formatter behind every formatted text: appendFormat and
// appendCFormat of ZMutableString, the format factories, and the format
// writes of MTextOutput. The format is the UTF-16 text of a ZString or a
// zero-terminated UTF-8 C string; the output goes into a ZFormatSink.
//
// Conversions: %% d i u x X o b p c C s ls S f N O n @, with the flags
// '-', '+', ' ', '0', a width, a precision and the lengths hh h l ll z j t.
// On this 64-bit platform l, ll, z, j and t read 64-bit integers; without
// them an integer argument is read as 32 bits. %N, %O and %n print a
// ZObject's description ("(null)" for null). There are no platform objects
// here: %@ takes a ZObject too and prints it like %N. An unknown conversion
// writes nothing and reads no argument. A precision on an integer is its
// least number of digits, as in C. %f rounds from the exact binary value
// as C does, except that an exact tie rounds half away from zero ("%.2f" of
// 0.125 is "0.13"). Widths are capped at 4096 (256 for %f), precisions at
// 255.
//
// Threading: stateless; it writes only into the sink it is given.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/ZString.h"

class ZFormatSink {
 public:
  virtual ~ZFormatSink() = default;
  virtual void appendCharacters(const char16_t* units, uint64_t count) = 0;
  virtual void appendUTF8Bytes(const uint8_t* bytes, uint64_t length) = 0;
  virtual void appendCharacter(char16_t unit) = 0;
  virtual void appendCString(const char* text, ZStringEncoding encoding) = 0;
  virtual void appendString(const ZString* string) = 0;
  virtual void appendCharacterRepeated(char16_t unit, uint64_t count) = 0;
  // Appends the bytes and answers true when they are valid UTF-8 the sink
  // takes as they are; otherwise appends nothing and answers false, and
  // the caller decodes them. A sink that decodes them may test them as it
  // goes instead of in a pass of their own.
  virtual bool appendIfValidUTF8(const uint8_t* bytes, uint64_t length);
  // True when the sink keeps UTF-8: valid non-ASCII text then reaches it as
  // bytes; otherwise it is decoded once, here.
  virtual bool takesUTF8() const { return false; }
  // Called before an object's description runs, which may free or change
  // text passed in an earlier argument: a sink that only refers to such
  // text copies it here.
  virtual void keepReferredText() {}
};

// Both return the number of conversions performed, "%%" included.
int64_t zFormatV(ZFormatSink& sink, const ZString* format, va_list args);
int64_t zCFormatV(ZFormatSink& sink, const char* format, va_list args);
