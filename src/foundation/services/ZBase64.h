// Base64 with the standard alphabet and "=" padding, without line breaks:
// binary data carried through text formats (property lists, HTTP headers,
// stored settings).
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZObject.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// The base64 text of the data's bytes; an empty string for empty or null
// data.
void base64Encode(ZSmartPtr<ZString>& out, const ZData* data);
// The bytes of the text, or null when it is not base64 (rules below).
void base64Decode(ZSmartPtr<ZData>& out, const ZString* text);

// The base64 text of the bytes; an empty string for no bytes.
void base64EncodeBytes(ZSmartPtr<ZString>& out, const void* bytes, size_t length);

// Decodes the text into out (replacing its content). Any number of "=" at
// the end is ignored; any other character outside the alphabet (white space
// and an inner "=" included) answers false. A single character after the
// last full group of four is ignored.
bool base64DecodeBytes(const ZString* text, ZByteStorage& out);
bool base64DecodeUnits(const char16_t* units, size_t count, ZByteStorage& out);
