#include "foundation/ZNull.h"

#include <gtest/gtest.h>

#include "foundation/ZString.h"

namespace {

TEST(ZNullTest, SharedInstanceEqualToItselfOnly) {
  ZSmartPtr<ZNull> a, b;
  ZNull::null(a);
  ZNull::null(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(ZObject::equalObjects(a, b));
  EXPECT_EQ(a->hash(), 0u);
  ZSmartPtr<ZObject> copy;
  a->copy(copy);
  EXPECT_FALSE(copy);
  ZSmartPtr<ZString> text;
  a->description(text);
  EXPECT_EQ(text->stdString(), "ZNull");
  EXPECT_EQ(zCast<ZNull>(static_cast<ZObject*>(a.get())), a.get());
}

}  // namespace
