// Builders of the field descriptions that the protocol attachments hand to
// the settings editor ("type", "promptValue", "values", "friendlyValues"),
// and the small value helpers the attachments share.
//
// Threading: any thread; every call makes new objects.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "foundation/ZObject.h"

class ZArray;
class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

// A description with "type" and, when prompt is given, "promptValue".
void hvFieldDescription(ZSmartPtr<ZDictionary>& out, const char* type,
                        const char* prompt = nullptr);
// A description with "type" and the given prompt object (a UI text).
void hvFieldDescriptionWithPrompt(ZSmartPtr<ZDictionary>& out, const char* type,
                                  ZString* prompt);
// A "select" description; friendlyValues may be null.
void hvSelectDescription(ZSmartPtr<ZDictionary>& out, ZArray* values, ZArray* friendlyValues);

// Arrays of constant texts, of integer numbers, and of UI texts looked up
// by (English text, context) pairs.
void hvTextArray(ZSmartPtr<ZMutableArray>& out, std::initializer_list<const char*> texts);
void hvNumberArray(ZSmartPtr<ZMutableArray>& out, std::initializer_list<int64_t> numbers);
void hvLocalizedArray(ZSmartPtr<ZMutableArray>& out,
                      std::initializer_list<std::pair<const char*, const char*>> texts);
void hvAppendKeys(ZMutableArray* keys, std::initializer_list<const char*> names);

// The integer value of a URL parameter: a number as it is, a text read as a
// decimal integer (0 when it is not one); false for any other value or none.
bool hvIntegerFromValue(const ZObject* value, int64_t* out);
// "width" and "height" of a display entry, 0 when absent or not numbers.
void hvDisplaySize(const ZObject* entry, int32_t* width, int32_t* height);
// One entry of an attachment's table of defaults.
struct HVKeyDefault {
  enum Kind { kBool, kText, kInt, kUnsigned };
  const char* key;
  Kind kind;
  int64_t number;
  const char* text;
};
// The default of key from the table as a new object; false when the table
// has no entry for it.
bool hvDefaultFromTable(ZSmartPtr<ZObject>& out, std::span<const HVKeyDefault> table,
                        const ZString* key);
// The class a stored value of key must have by the table, or null.
const char* hvValueClassFromTable(std::span<const HVKeyDefault> table, const ZString* key);

// True for 1 ... 65535.
inline bool hvIsValidPort(int64_t port) { return port >= 1 && port <= 65535; }
