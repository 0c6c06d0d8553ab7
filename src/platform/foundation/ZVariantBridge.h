// Foundation objects and GLib's GVariant, the desktop's own value type (GTK
// actions and menus, GSettings, D-Bus), converted deeply both ways: the
// elements of arrays, sets and dictionaries one by one.
//
//   ZDictionary  a{sv}  (keys other than strings are left out)
//   ZArray       av
//   ZString      s      (o and g read as strings too)
//   ZNumber      b i x u t d  (a float goes out as a double)
//   ZData        ay
//   ZNull        ()
//   ZDate, ZSet, ZValue  (sv): the class name and ( d | av | (say) )
// Anything else gives null either way, and a container leaves out what
// converts to null. The objects' toNative() answers variantFromObject().
//
// Threading: any thread; only the objects given are touched.
#pragma once

#include "foundation/ZObject.h"

typedef struct _GVariant GVariant;

class ZArray;
class ZData;
class ZDate;
class ZDictionary;
class ZNull;
class ZNumber;
class ZSet;
class ZValue;

// A new variant (a full reference the caller unrefs), or null.
GVariant* variantFromObject(const ZObject* object);
// A new foundation object of the variant's kind, or null (also for null).
void objectFromVariant(ZSmartPtr<ZObject>& out, GVariant* variant);

// The kind converters behind them: from a variant of another kind each
// gives null.
void arrayFromVariant(ZSmartPtr<ZArray>& out, GVariant* variant);
GVariant* variantFromArray(const ZArray* array);
void dictionaryFromVariant(ZSmartPtr<ZDictionary>& out, GVariant* variant);
GVariant* variantFromDictionary(const ZDictionary* dictionary);
void setFromVariant(ZSmartPtr<ZSet>& out, GVariant* variant);
GVariant* variantFromSet(const ZSet* set);
void numberFromVariant(ZSmartPtr<ZNumber>& out, GVariant* variant);
GVariant* variantFromNumber(const ZNumber* number);
void dateFromVariant(ZSmartPtr<ZDate>& out, GVariant* variant);
GVariant* variantFromDate(const ZDate* date);
void dataFromVariant(ZSmartPtr<ZData>& out, GVariant* variant);
GVariant* variantFromData(const ZData* data);
void valueFromVariant(ZSmartPtr<ZValue>& out, GVariant* variant);
GVariant* variantFromValue(const ZValue* value);
GVariant* variantFromNull(const ZNull* null);
