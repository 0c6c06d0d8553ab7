/*
 * Converts foundation objects to GLib variants and back. toVariant() and fromVariant() choose by
 * class or variant type and call the container helpers, which call them again one level deeper;
 * the public entry points start at depth 0. Dates, sets and values have no variant type of their
 * own and travel as a pair of tag and boxed content. Variants returned by the public functions
 * carry one full reference that the caller releases, while variants passed in are only borrowed.
 * What has no counterpart becomes null, and containers leave it out.
 */
#include "platform/foundation/ZVariantBridge.h"

#include <glib.h>

#include <cstring>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZGeometry.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"
#include "foundation/ZValue.h"

namespace {

// Deeper trees are cut off: an array may hold itself, and a variant read
// from a peer may nest as deep as GLib lets it.
constexpr int kMaxDepth = 64;

// Both directions use these texts, so a changed tag makes pairs written under the old one
// unreadable.
const char kDateTag[] = "ZDate";
const char kSetTag[] = "ZSet";
const char kValueTag[] = "ZValue";

GVariant* toVariant(const ZObject* object, int depth);
void fromVariant(ZSmartPtr<ZObject>& out, GVariant* variant, int depth);

// The bytes a value of the encoding holds: the foundation's own geometry
// records hold doubles where their encoding names "f".
int64_t recordSize(const char* encoding) {
  if (std::strcmp(encoding, ZPoint::typeEncoding()) == 0) return sizeof(ZPoint);
  if (std::strcmp(encoding, ZSize::typeEncoding()) == 0) return sizeof(ZSize);
  if (std::strcmp(encoding, ZRect::typeEncoding()) == 0) return sizeof(ZRect);
  // valueFromVariant() refuses the record when this is negative.
  return ZValue::sizeOfEncoding(encoding);
}

// A new reference to a floating or fresh variant.
GVariant* own(GVariant* variant) { return variant ? g_variant_ref_sink(variant) : nullptr; }

// The callers pass floating content, which the new pair takes over. A content that is already
// owned would keep its extra reference and have to be released by the caller.
GVariant* tagged(const char* tag, GVariant* content) {
  return own(g_variant_new("(sv)", tag, content));
}

// Adds each element's variant to an "av" builder; null ones are left out.
template <class Each>
GVariant* variantArray(Each&& each) {
  GVariantBuilder builder;
  // The full type is named up front so that an array without elements can still be ended.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  each([&](GVariant* element) {
    if (!element) return;
    g_variant_builder_add(&builder, "v", element);
    // The builder holds its own reference to the element, so the one received from toVariant() is
    // given back here.
    g_variant_unref(element);
  });
  // The result is still floating; callers sink it through own() or hand it to tagged().
  return g_variant_builder_end(&builder);
}

GVariant* arrayVariant(const ZArray* array, int depth) {
  // Depths 0 to 64 are written. An array that holds itself therefore becomes 65 nested arrays, the
  // innermost one without that element.
  if (!array || depth > kMaxDepth) return nullptr;
  return own(variantArray([&](auto add) {
    for (uint64_t i = 0; i < array->count(); ++i)
      add(toVariant(array->objectAtIndexUnretained(i), depth + 1));
  }));
}

GVariant* dictionaryVariant(const ZDictionary* dictionary, int depth) {
  if (!dictionary || depth > kMaxDepth) return nullptr;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  ZDictionaryIterator entries(dictionary, true);
  ZSmartPtr<ZObject> key, value;
  while (entries.nextKeyAndValue(key, value)) {
    // The type "a{sv}" allows only string keys, so a pair with any other key is dropped whole. Its
    // value is not even converted, which leaves nothing to release on this path.
    const ZString* name = zCast<ZString>(key.get());
    GVariant* element = name ? toVariant(value, depth + 1) : nullptr;
    if (!element) continue;
    g_variant_builder_add(&builder, "{sv}", name->UTF8String(), element);
    g_variant_unref(element);
  }
  return own(g_variant_builder_end(&builder));
}

GVariant* setVariant(const ZSet* set, int depth) {
  if (!set || depth > kMaxDepth) return nullptr;
  ZSmartPtr<ZMutableArray> members;
  set->allObjects(members);
  GVariant* content = variantArray([&](auto add) {
    // If no member array was delivered, the set is written as empty.
    for (uint64_t i = 0; members && i < members->count(); ++i)
      add(toVariant(members->objectAtIndexUnretained(i), depth + 1));
  });
  // The tag tells a set from an array, since the members alone form the same "av" type.
  return tagged(kSetTag, content);
}

// Containers pass the depth on and refuse to go beyond the limit; the other kinds end the
// recursion and ignore it. The order decides for an object that answers to more than one class:
// ZNumber is asked before ZValue, so a number goes out as a plain basic type and not as a tagged
// record.
GVariant* toVariant(const ZObject* object, int depth) {
  if (!object) return nullptr;
  if (auto* d = zCast<ZDictionary>(object)) return dictionaryVariant(d, depth);
  if (auto* n = zCast<ZNumber>(object)) return variantFromNumber(n);
  if (auto* s = zCast<ZString>(object)) return own(g_variant_new_string(s->UTF8String()));
  if (auto* a = zCast<ZArray>(object)) return arrayVariant(a, depth);
  if (auto* d = zCast<ZData>(object)) return variantFromData(d);
  if (auto* d = zCast<ZDate>(object)) return variantFromDate(d);
  if (auto* s = zCast<ZSet>(object)) return setVariant(s, depth);
  if (auto* v = zCast<ZValue>(object)) return variantFromValue(v);
  if (auto* n = zCast<ZNull>(object)) return variantFromNull(n);
  return nullptr;
}

// On success the caller receives a reference to the boxed content and must release it. On failure
// content is left untouched and nothing needs releasing. The name is borrowed from the variant and
// is not freed.
bool isTagged(GVariant* variant, const char* tag, GVariant** content) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(sv)"))) return false;
  const char* name = nullptr;
  GVariant* inner = nullptr;
  g_variant_get(variant, "(&sv)", &name, &inner);
  if (std::strcmp(name, tag) != 0) {
    g_variant_unref(inner);
    return false;
  }
  *content = inner;
  return true;
}

// The converted elements of an array variant, null ones left out.
std::vector<ZSmartPtr<ZObject>> elements(GVariant* array, int depth) {
  std::vector<ZSmartPtr<ZObject>> out;
  const gsize count = g_variant_n_children(array);
  out.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    GVariant* child = g_variant_get_child_value(array, i);
    ZSmartPtr<ZObject> object;
    fromVariant(object, child, depth + 1);
    g_variant_unref(child);
    // Later elements move up when one is left out: of three children whose second is a 16-bit
    // number, two objects remain.
    if (object) out.push_back(object);
  }
  return out;
}

void arrayFrom(ZSmartPtr<ZArray>& out, GVariant* variant, int depth) {
  out = nullptr;
  // To GLib, byte strings and dictionaries are arrays as well. They are refused here because they
  // belong to ZData and ZDictionary; typed arrays such as "as" are accepted along with "av".
  if (!variant || depth > kMaxDepth || !g_variant_is_of_type(variant, G_VARIANT_TYPE_ARRAY) ||
      g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING) ||
      g_variant_is_of_type(variant, G_VARIANT_TYPE("a{?*}")))
    return;
  std::vector<ZSmartPtr<ZObject>> objects = elements(variant, depth);
  std::vector<ZObject*> raw;
  // These pointers are borrowed from objects, which must stay alive until the array has been
  // built.
  for (auto& o : objects) raw.push_back(o.get());
  ZArray::initWithObjects(out, raw.data(), raw.size());
}

void dictionaryFrom(ZSmartPtr<ZDictionary>& out, GVariant* variant, int depth) {
  out = nullptr;
  // Reading is wider than writing: keys of any basic type are accepted, so a peer's dictionary
  // with integer keys gets number keys.
  if (!variant || depth > kMaxDepth || !g_variant_is_of_type(variant, G_VARIANT_TYPE("a{?*}")))
    return;
  ZSmartPtr<ZMutableDictionary> result;
  ZMutableDictionary::dictionary(result);
  const gsize count = g_variant_n_children(variant);
  for (gsize i = 0; i < count; ++i) {
    GVariant* entry = g_variant_get_child_value(variant, i);
    GVariant* k = g_variant_get_child_value(entry, 0);
    GVariant* v = g_variant_get_child_value(entry, 1);
    ZSmartPtr<ZObject> key, value;
    fromVariant(key, k, depth + 1);
    fromVariant(value, v, depth + 1);
    // An equal key replaces the earlier pair.
    if (key && value) result->setObjectForKey(value, key);
    g_variant_unref(v);
    g_variant_unref(k);
    g_variant_unref(entry);
  }
  out = result.get();
}

void setFrom(ZSmartPtr<ZSet>& out, GVariant* variant, int depth) {
  out = nullptr;
  GVariant* content = nullptr;
  // The depth is tested first, so no content reference is held when this returns.
  if (depth > kMaxDepth || !isTagged(variant, kSetTag, &content)) return;
  // A set tag around any other type leaves out null, though the content still has to be released
  // below.
  if (g_variant_is_of_type(content, G_VARIANT_TYPE("av"))) {
    ZSmartPtr<ZMutableSet> result;
    ZMutableSet::set(result);
    for (auto& member : elements(content, depth)) result->addObject(member);
    out = result.get();
  }
  g_variant_unref(content);
}

// The order of the tests matters where types overlap: dictionaries and byte strings are also
// arrays and must be recognised before the general array case. Each branch that recognises the
// type returns, even if its conversion produced null.
void fromVariant(ZSmartPtr<ZObject>& out, GVariant* variant, int depth) {
  out = nullptr;
  if (!variant || depth > kMaxDepth) return;
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(variant);
    // Unboxing counts as a level, so a long chain of boxed variants is bounded too. Each nesting
    // of an "av" array thus uses two levels, one for the box and one for the array.
    fromVariant(out, inner, depth + 1);
    g_variant_unref(inner);
    return;
  }
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE("a{?*}"))) {
    ZSmartPtr<ZDictionary> d;
    dictionaryFrom(d, variant, depth);
    out = d.get();
    return;
  }
  ZSmartPtr<ZNumber> number;
  // Strings are basic types too, but leave number null and so go on to the tests below.
  numberFromVariant(number, variant);
  if (number) {
    out = number.get();
    return;
  }
  // Object paths and signatures become ordinary strings; written out again, they have the plain
  // string type.
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(variant, G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_is_of_type(variant, G_VARIANT_TYPE_SIGNATURE)) {
    gsize length = 0;
    const char* text = g_variant_get_string(variant, &length);
    ZSmartPtr<ZString> s;
    ZString::stringWithBytes(s, text, length, kZStringEncodingUTF8);
    out = s.get();
    return;
  }
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) {
    ZSmartPtr<ZData> d;
    dataFromVariant(d, variant);
    out = d.get();
    return;
  }
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_ARRAY)) {
    ZSmartPtr<ZArray> a;
    arrayFrom(a, variant, depth);
    out = a.get();
    return;
  }
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_UNIT)) {
    ZSmartPtr<ZNull> null;
    ZNull::null(null);
    out = null.get();
    return;
  }
  // The tagged forms share the type "(sv)", so each reader is tried in turn and leaves null when
  // the tag is not its own.
  ZSmartPtr<ZDate> date;
  dateFromVariant(date, variant);
  if (date) {
    out = date.get();
    return;
  }
  ZSmartPtr<ZSet> set;
  setFrom(set, variant, depth);
  if (set) {
    out = set.get();
    return;
  }
  ZSmartPtr<ZValue> value;
  valueFromVariant(value, variant);
  // Still null if no reader recognised the variant, which is how callers learn that it has no
  // counterpart.
  out = value.get();
}

}  // namespace

GVariant* variantFromObject(const ZObject* object) { return toVariant(object, 0); }

void objectFromVariant(ZSmartPtr<ZObject>& out, GVariant* variant) {
  fromVariant(out, variant, 0);
}

void arrayFromVariant(ZSmartPtr<ZArray>& out, GVariant* variant) { arrayFrom(out, variant, 0); }

GVariant* variantFromArray(const ZArray* array) { return arrayVariant(array, 0); }

void dictionaryFromVariant(ZSmartPtr<ZDictionary>& out, GVariant* variant) {
  dictionaryFrom(out, variant, 0);
}

GVariant* variantFromDictionary(const ZDictionary* dictionary) {
  return dictionaryVariant(dictionary, 0);
}

void setFromVariant(ZSmartPtr<ZSet>& out, GVariant* variant) { setFrom(out, variant, 0); }

GVariant* variantFromSet(const ZSet* set) { return setVariant(set, 0); }

void numberFromVariant(ZSmartPtr<ZNumber>& out, GVariant* variant) {
  out = nullptr;
  // g_variant_classify() needs a variant to look at, and containers are turned away before it.
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_BASIC)) return;
  switch (g_variant_classify(variant)) {
    case G_VARIANT_CLASS_BOOLEAN:
      ZNumber::numberWithBool(out, g_variant_get_boolean(variant));
      break;
    case G_VARIANT_CLASS_INT32:
      ZNumber::numberWithInt(out, g_variant_get_int32(variant));
      break;
    case G_VARIANT_CLASS_INT64:
      ZNumber::numberWithLongLong(out, g_variant_get_int64(variant));
      break;
    case G_VARIANT_CLASS_UINT32:
      ZNumber::numberWithUnsignedInt(out, g_variant_get_uint32(variant));
      break;
    case G_VARIANT_CLASS_UINT64:
      ZNumber::numberWithUnsignedLongLong(out, g_variant_get_uint64(variant));
      break;
    case G_VARIANT_CLASS_DOUBLE:
      ZNumber::numberWithDouble(out, g_variant_get_double(variant));
      break;
    default:  // bytes, 16-bit numbers and handles have no kind
      break;
  }
}

GVariant* variantFromNumber(const ZNumber* number) {
  if (!number) return nullptr;
  switch (number->kind()) {
    case ZNumber::kBool:
      return own(g_variant_new_boolean(number->boolValue()));
    case ZNumber::kInt:
      return own(g_variant_new_int32(number->intValue()));
    case ZNumber::kLongLong:
      return own(g_variant_new_int64(number->longLongValue()));
    case ZNumber::kFloat:
    case ZNumber::kDouble:
      // A float is widened, and reading it back goes through numberWithDouble(). The other kinds
      // listed here each have a variant type to themselves.
      return own(g_variant_new_double(number->doubleValue()));
    case ZNumber::kUnsignedInt:
      return own(g_variant_new_uint32(number->unsignedIntValue()));
    case ZNumber::kUnsignedLongLong:
      return own(g_variant_new_uint64(number->unsignedLongLongValue()));
    default:
      return nullptr;
  }
}

void dateFromVariant(ZSmartPtr<ZDate>& out, GVariant* variant) {
  out = nullptr;
  GVariant* content = nullptr;
  if (!isTagged(variant, kDateTag, &content)) return;
  // A date tag around anything but a double gives no date; the content is released in both cases.
  if (g_variant_is_of_type(content, G_VARIANT_TYPE_DOUBLE))
    ZDate::dateWithTimeIntervalSince1970(out, g_variant_get_double(content));
  g_variant_unref(content);
}

GVariant* variantFromDate(const ZDate* date) {
  if (!date) return nullptr;
  // The date is carried as seconds since 1970 in a double, so fractions of a second are kept.
  return tagged(kDateTag, g_variant_new_double(date->timeIntervalSince1970()));
}

void dataFromVariant(ZSmartPtr<ZData>& out, GVariant* variant) {
  out = nullptr;
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) return;
  gsize length = 0;
  // The element size of 1 makes length a count of bytes. The pointer leads into the variant's own
  // memory, is not freed, and may be null for an empty array.
  const void* bytes = g_variant_get_fixed_array(variant, &length, 1);
  ZData::dataWithBytes(out, bytes, length);
}

GVariant* variantFromData(const ZData* data) {
  if (!data) return nullptr;
  // GLib copies the bytes, so the variant does not depend on the data object afterwards.
  return own(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data->bytes(), data->length(), 1));
}

void valueFromVariant(ZSmartPtr<ZValue>& out, GVariant* variant) {
  out = nullptr;
  GVariant* content = nullptr;
  if (!isTagged(variant, kValueTag, &content)) return;
  if (g_variant_is_of_type(content, G_VARIANT_TYPE("(say)"))) {
    const char* encoding = nullptr;
    GVariant* bytes = g_variant_get_child_value(content, 1);
    // The encoding is borrowed from content, which must therefore not be released until the value
    // has been made.
    g_variant_get_child(content, 0, "&s", &encoding);
    gsize length = 0;
    const void* raw = g_variant_get_fixed_array(bytes, &length, 1);
    // Only as many bytes as the encoding names: a record of another size is
    // no value of it.
    const int64_t size = recordSize(encoding);
    // The sign is tested before the cast, because -1 would turn into a huge unsigned number. If
    // the encoding stands for 16 bytes, a record of 15 or 17 leaves out null.
    if (size >= 0 && static_cast<uint64_t>(size) == length)
      ZValue::valueWithBytes(out, raw, length, encoding);
    g_variant_unref(bytes);
  }
  g_variant_unref(content);
}

GVariant* variantFromValue(const ZValue* value) {
  if (!value) return nullptr;
  std::vector<uint8_t> bytes(value->byteCount());
  // An empty vector may have a null data pointer, so nothing is fetched for a value without bytes.
  if (!bytes.empty()) value->getValue(bytes.data());
  GVariant* raw = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  // The "@ay" places the finished byte array into the tuple, which takes over its floating
  // reference. The bytes were already copied, so the vector may go out of scope.
  return tagged(kValueTag, g_variant_new("(s@ay)", value->typeEncoding(), raw));
}

GVariant* variantFromNull(const ZNull* null) {
  // The empty tuple is GLib's unit type, which fromVariant() turns back into ZNull. A null pointer
  // gives no variant at all, which keeps a missing object apart from a ZNull.
  return null ? own(g_variant_new_tuple(nullptr, 0)) : nullptr;
}
