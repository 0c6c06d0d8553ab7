/*
 * Checks the bridge by sending values through it and comparing what comes out. Most cases start as
 * GVariant text: fromText parses it, converts it and hands back the object, which a test then
 * inspects or turns into a variant again. Others build foundation objects first and go the
 * opposite way. Parsed holds the variants on both routes and drops its reference when it leaves
 * scope, so the results of variantFromObject go straight into one.
 */
#include "platform/foundation/ZVariantBridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// A variant read from GVariant's text form; the test owns it.
struct Parsed {
  explicit Parsed(const char* text) : variant(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr)) {
    EXPECT_TRUE(variant) << text;
    if (variant) g_variant_ref_sink(variant);
  }
  // Takes over a full reference without adding one, which is what variantFromObject returns. Null
  // is accepted, so a failed conversion can still be wrapped and then asserted on.
  explicit Parsed(GVariant* owned) : variant(owned) {}
  ~Parsed() {
    if (variant) g_variant_unref(variant);
  }
  std::string text() const {
    if (!variant) return "<null>";
    // TRUE asks for type annotations, so the text tells apart numbers that differ only in type,
    // such as 5 and int64 5.
    char* printed = g_variant_print(variant, TRUE);
    std::string out = printed;
    g_free(printed);
    return out;
  }
  GVariant* variant;
};

// Text that does not parse fails the expectation in Parsed, while a valid variant the bridge
// refuses just gives a null pointer. Tests of refusal rely on that difference.
ZSmartPtr<ZObject> fromText(const char* text) {
  Parsed parsed(text);
  ZSmartPtr<ZObject> out;
  objectFromVariant(out, parsed.variant);
  return out;
}

TEST(ZVariantBridgeTest, NumbersKeepTheirKinds) {
  struct Case {
    const char* variant;
    int32_t kind;  // -1: no number
    double value;
  };
  // The large values do not fit the next narrower or signed type: 4000000000 is over the int32
  // limit of 2147483647, and 18000000000000000000 is over the int64 limit of 9223372036854775807.
  // A detour through the smaller type would show up as a wrong kind or value.
  const Case cases[] = {
      {"true", ZNumber::kBool, 1},
      {"int32 -7", ZNumber::kInt, -7},
      {"int64 -5000000000", ZNumber::kLongLong, -5e9},
      {"uint32 4000000000", ZNumber::kUnsignedInt, 4e9},
      // The factories' rules: a small unsigned number is an int.
      {"uint64 5", ZNumber::kInt, 5},
      {"uint64 18000000000000000000", ZNumber::kUnsignedLongLong, 1.8e19},
      {"2.5", ZNumber::kDouble, 2.5},
      {"byte 0x41", -1, 0},
      {"int16 3", -1, 0},
      {"uint16 3", -1, 0},
      {"handle 1", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    ZSmartPtr<ZObject> object = fromText(c.variant);
    auto* number = zCast<ZNumber>(object.get());
    if (c.kind < 0) {
      EXPECT_EQ(object.get(), nullptr);
      continue;
    }
    ASSERT_TRUE(number);
    EXPECT_EQ(number->kind(), c.kind);
    EXPECT_DOUBLE_EQ(number->doubleValue(), c.value);
    // And back to the same variant.
    Parsed back(variantFromObject(number));
    Parsed original(c.variant);
    // g_variant_equal compares types as well as values. The uint64 5 row became an int and goes
    // back as int32 5, so it is exempt; the large uint64 row keeps its kind and is still compared.
    if (c.kind != ZNumber::kInt || std::strncmp(c.variant, "uint64", 6) != 0)
      EXPECT_TRUE(g_variant_equal(back.variant, original.variant)) << back.text();
  }
  // A float goes out as a double.
  ZSmartPtr<ZNumber> f;
  ZNumber::numberWithFloat(f, 0.5f);
  Parsed out(variantFromObject(f));
  EXPECT_EQ(out.text(), "0.5");
}

TEST(ZVariantBridgeTest, NestedContainersConvertBothWays) {
  ZSmartPtr<ZObject> tree = fromText(
      "{'ports': <[<int32 5900>, <int32 5901>]>, 'name': <'office'>,"
      " 'options': <{'scale': <0.75>, 'shared': <true>}>, 'blob': <b'AB'>}");
  auto* dictionary = zCast<ZDictionary>(tree.get());
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(dictionary->count(), 4u);
  ZSmartPtr<ZArray> ports;
  ASSERT_TRUE(dictionary->objectForKeyAs(ports, str("ports")));
  ASSERT_EQ(ports->count(), 2u);
  EXPECT_EQ(zCast<ZNumber>(ports->objectAtIndexUnretained(1))->intValue(), 5901);
  ZSmartPtr<ZDictionary> options;
  ASSERT_TRUE(dictionary->objectForKeyAs(options, str("options")));
  ZSmartPtr<ZNumber> shared;
  ASSERT_TRUE(options->objectForKeyAs(shared, str("shared")));
  EXPECT_TRUE(shared->boolValue());
  ZSmartPtr<ZData> blob;
  ASSERT_TRUE(dictionary->objectForKeyAs(blob, str("blob")));
  // b'AB' carries its terminating zero.
  ASSERT_EQ(blob->length(), 3u);
  // Three bytes are compared, so the literal's own terminator is matched against the zero in the
  // blob.
  EXPECT_EQ(std::memcmp(blob->bytes(), "AB", 3), 0);

  // Back and forth again gives an equal tree.
  Parsed native(static_cast<GVariant*>(dictionary->toNative()));
  ASSERT_TRUE(native.variant);
  EXPECT_TRUE(g_variant_is_of_type(native.variant, G_VARIANT_TYPE("a{sv}")));
  ZSmartPtr<ZObject> again;
  objectFromVariant(again, native.variant);
  // Compared as objects, because g_variant_equal would also demand the same order of dictionary
  // entries.
  EXPECT_TRUE(ZObject::equalObjects(again, tree)) << native.text();
}

TEST(ZVariantBridgeTest, NullDatesSetsAndValuesRoundTrip) {
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  ZSmartPtr<ZDate> date;
  // The quarter second is exact in binary and would be lost if the date were cut to whole seconds.
  ZDate::dateWithTimeIntervalSince1970(date, 1700000000.25);
  ZSmartPtr<ZMutableSet> set;
  ZMutableSet::set(set);
  set->addObject(str("a"));
  set->addObject(str("b"));
  ZSmartPtr<ZValue> rect, pointer;
  ZValue::valueWithRect(rect, ZRect{{1.5, 2}, {3, 4}});
  int anchor = 0;
  // The address itself makes the trip, so the check at the end needs the same process and a living
  // anchor.
  ZValue::valueWithPointer(pointer, &anchor);
  ZSmartPtr<ZArray> array;
  ZArray::arrayWithObjects(array, null.get(), date.get(), set.get(), rect.get(), pointer.get());

  Parsed native(variantFromObject(array));
  ASSERT_TRUE(native.variant);
  ZSmartPtr<ZObject> back;
  objectFromVariant(back, native.variant);
  auto* elements = zCast<ZArray>(back.get());
  ASSERT_TRUE(elements) << native.text();
  // Elements that fail to convert are dropped, which would shift the later ones; the count must
  // hold before the fixed indexes below mean anything.
  ASSERT_EQ(elements->count(), 5u) << native.text();
  EXPECT_EQ(elements->objectAtIndexUnretained(0), null.get());  // the shared null
  EXPECT_DOUBLE_EQ(zCast<ZDate>(elements->objectAtIndexUnretained(1))->timeIntervalSince1970(),
                   1700000000.25);
  EXPECT_TRUE(set->isEqual(elements->objectAtIndexUnretained(2)));
  EXPECT_TRUE(rect->isEqual(elements->objectAtIndexUnretained(3)));
  auto* p = zCast<ZValue>(elements->objectAtIndexUnretained(4));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pointerValue(), &anchor);
}

TEST(ZVariantBridgeTest, WhatHasNoCounterpartIsLeftOut) {
  // A key other than a string, and an object without a counterpart.
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  ZSmartPtr<ZNumber> one;
  ZNumber::numberWithInt(one, 1);
  d->setObjectForKey(str("kept"), str("name"));
  d->setObjectForKey(str("dropped"), one);
  ZSmartPtr<ZObject> plain(new ZObject);
  d->setObjectForKey(plain, str("plain"));
  Parsed native(variantFromObject(d));
  EXPECT_EQ(native.text(), "{'name': <'kept'>}");
  EXPECT_EQ(plain->toNative(), nullptr);

  // Variants of no kind, inside and outside containers.
  for (const char* text : {"(1, 2)", "('Unknown', <1>)", "('ZDate', <'soon'>)", "@mi nothing"}) {
    // In turn: a tuple of the wrong shape, the right shape with an unknown class name, a known
    // class with a string where a double belongs, and an empty maybe.
    SCOPED_TRACE(text);
    EXPECT_EQ(fromText(text).get(), nullptr);
  }
  // The tuple in the middle is dropped without spoiling its neighbours, so three elements become
  // two.
  ZSmartPtr<ZObject> mixed = fromText("[<int32 1>, <(1, 2)>, <'two'>]");
  ASSERT_TRUE(zCast<ZArray>(mixed.get()));
  EXPECT_EQ(zCast<ZArray>(mixed.get())->count(), 2u);
  ZSmartPtr<ZObject> none;
  objectFromVariant(none, nullptr);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(variantFromObject(nullptr), nullptr);
}

TEST(ZVariantBridgeTest, ValueOfAnotherSizeThanItsEncodingIsRefused) {
  struct Case {
    const char* variant;
    bool converts;
  };
  // The accepted row has sixteen bytes, two 64-bit integers with the low byte first: 1, then 2,
  // which is read back as y. The next two rows supply three bytes and none for the same encoding.
  const Case cases[] = {
      {"('ZValue', <('{ZIntPoint=LL}', [byte 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0])>)",
       true},
      {"('ZValue', <('{ZIntPoint=LL}', [byte 1, 0, 0])>)", false},
      {"('ZValue', <('{ZIntPoint=LL}', @ay [])>)", false},
      {"('ZValue', <('@', [byte 1, 0, 0, 0, 0, 0, 0, 0])>)", false},  // an object: no size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    ZSmartPtr<ZObject> object = fromText(c.variant);
    EXPECT_EQ(object.get() != nullptr, c.converts);
    if (auto* v = zCast<ZValue>(object.get())) EXPECT_EQ(v->intPointValue().y, 2);
  }
}

TEST(ZVariantBridgeTest, DeepOrSelfHoldingTreesAreCutOff) {
  // An array that holds itself.
  ZSmartPtr<ZMutableArray> loop;
  ZMutableArray::create(loop);
  loop->addObject(str("x"));
  loop->addObject(loop);
  // Without a depth limit this conversion would recurse until the stack ran out. The result must
  // still be a variant, not null.
  Parsed native(variantFromObject(loop));
  ASSERT_TRUE(native.variant);
  // Emptying the array ends its hold on itself, which would otherwise keep it alive after the
  // test.
  loop->removeAllObjects();

  // A variant nested deeper than the bridge goes.
  GVariant* nested = g_variant_new_int32(1);
  // Each round boxes the value and wraps it in an array of one, giving 100 nested arrays. The
  // constructors take over the floating child, so nothing is released here.
  for (int i = 0; i < 100; ++i) {
    GVariant* boxed = g_variant_new_variant(nested);
    nested = g_variant_new_array(G_VARIANT_TYPE_VARIANT, &boxed, 1);
  }
  // Sinking turns the floating result into the full reference that Parsed releases.
  Parsed tower(g_variant_ref_sink(nested));
  ZSmartPtr<ZObject> deep;
  objectFromVariant(deep, tower.variant);
  // Counts arrays from the outside in, following the first element until one is empty or holds
  // something else. The bounds accept 11 to 99 levels, so the bridge's exact limit can change
  // without breaking the test.
  int depth = 0;
  for (const ZObject* o = deep.get(); auto* a = zCast<ZArray>(o);
       o = a->count() ? a->objectAtIndexUnretained(0) : nullptr)
    ++depth;
  EXPECT_GT(depth, 10);
  EXPECT_LT(depth, 100);
}

}  // namespace
