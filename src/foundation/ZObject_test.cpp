/*
 * Checks the object model: reference counts kept in the object, casts by class name, interface
 * pointers, and the default equality, hash, description and copy. A small base class counts
 * destructions in a global, and a derived class adds an interface as a second base. The fixture
 * resets the counter before each test, so every expected number of destructions counts from the
 * start of its own test.
 */
#include "foundation/ZObject.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/ZString.h"

namespace {

// Raised by the ZTestBase destructor, so it counts ZTestDerived objects too. Objects still owned
// when a test returns are counted after its last check and cleared by the next SetUp.
int gDestroyed = 0;

class MTestCancel : public MObject {
  Z_DECLARE_INTERFACE(MTestCancel)
 public:
  virtual int cancelValue() const = 0;
};
Z_CLASS_NAME_DEF(MTestCancel);

// No class here implements it, so a cast to it has to answer null.
class MTestOther : public MObject {
  Z_DECLARE_INTERFACE(MTestOther)
};
Z_CLASS_NAME_DEF(MTestOther);

class ZTestBase : public ZObject {
  Z_DECLARE_CLASS(ZTestBase, ZObject)
 public:
  ~ZTestBase() override { ++gDestroyed; }
};
Z_CLASS_NAME_DEF(ZTestBase);

class ZTestDerived : public ZTestBase, public MTestCancel {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestDerived, ZTestBase, MTestCancel)
 public:
  int cancelValue() const override { return 42; }
};
Z_CLASS_NAME_DEF(ZTestDerived);

class ZObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { gDestroyed = 0; }
};

TEST_F(ZObjectTest, CountStartsAtZeroAndFirstOwnerMakesItOne) {
  auto* raw = new ZTestBase;
  EXPECT_EQ(raw->retainCount(), 0);
  {
    ZSmartPtr<ZTestBase> p(raw);
    EXPECT_EQ(raw->retainCount(), 1);
    ZSmartPtr<ZTestBase> q = p;
    EXPECT_EQ(raw->retainCount(), 2);
    // A move hands the reference over, so the count stays at 2 and the source is left empty.
    ZSmartPtr<ZTestBase> moved = std::move(q);
    EXPECT_EQ(raw->retainCount(), 2);
    EXPECT_FALSE(q);
  }
  // Both remaining owners went with the scope and raw now dangles, so only the counter may be
  // looked at.
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ZObjectTest, ReplacingContentReleasesPrevious) {
  ZSmartPtr<ZTestBase> p(new ZTestBase);
  p = new ZTestBase;
  EXPECT_EQ(gDestroyed, 1);
  // The alias makes source and target the same pointer. The count is 1, so releasing the old
  // content before retaining the new would destroy the object.
  ZSmartPtr<ZTestBase>& same = p;
  p = same;  // self-assignment keeps the object alive
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_EQ(p->retainCount(), 1);
  p = nullptr;
  EXPECT_EQ(gDestroyed, 2);
}

// A new object's first owner takes it without the atomic add and is then
// an owner like any other.
TEST_F(ZObjectTest, HoldingANewObjectCountsOneAndReleasesThePrevious) {
  ZSmartPtr<ZTestBase> p;
  p.holdNew(new ZTestBase);
  EXPECT_EQ(p->retainCount(), 1);
  ZSmartPtr<ZTestBase> q = p;
  EXPECT_EQ(p->retainCount(), 2);
  // Leaves p as the only owner, so the next holdNew destroys the first object.
  q = nullptr;
  p.holdNew(new ZTestBase);
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_EQ(p->retainCount(), 1);
  // Null is accepted: it releases the old object and leaves the pointer empty.
  p.holdNew(nullptr);
  EXPECT_FALSE(p);
  EXPECT_EQ(gDestroyed, 2);
}

TEST_F(ZObjectTest, CastByNameWalksClassChainThenInterfaces) {
  ZSmartPtr<ZTestDerived> obj(new ZTestDerived);
  // ZTestDerived reaches MObject both through ZObject and through MTestCancel, so a direct
  // conversion would be ambiguous. Going through ZObject picks the primary one.
  const MObject* asObject = static_cast<ZObject*>(obj.get());
  EXPECT_EQ(asObject->castTo(ZTestDerived::kClassName), obj.get());
  EXPECT_EQ(zCast<ZTestBase>(asObject), static_cast<ZTestBase*>(obj.get()));
  EXPECT_EQ(zCast<ZObject>(asObject), static_cast<ZObject*>(obj.get()));
  EXPECT_EQ(zCast<MTestCancel>(asObject), static_cast<MTestCancel*>(obj.get()));
  EXPECT_EQ(zCast<MTestCancel>(asObject)->cancelValue(), 42);
  EXPECT_EQ(zCast<MTestOther>(asObject), nullptr);
  // The interface pointer is a different address from the primary object.
  EXPECT_NE(static_cast<void*>(zCast<MTestCancel>(asObject)), static_cast<void*>(obj.get()));
}

TEST_F(ZObjectTest, CastToMObjectAnswersPrimaryObjectEvenThroughInterface) {
  ZSmartPtr<ZTestDerived> obj(new ZTestDerived);
  MTestCancel* iface = obj.get();
  // castTo returns a void pointer, so comparing it needs the exact address of the ZObject part.
  // That is why the expected value is cast to ZObject before it is cast to void.
  void* viaInterface = iface->castTo(MObject::kClassName);
  EXPECT_EQ(viaInterface, static_cast<void*>(static_cast<ZObject*>(obj.get())));
  EXPECT_EQ(iface->object(), static_cast<ZObject*>(obj.get()));
  EXPECT_STREQ(iface->className(), "ZTestDerived");
  // Casting back from the interface reaches the class and the other names.
  EXPECT_EQ(zCast<ZTestDerived>(iface), obj.get());
}

TEST_F(ZObjectTest, NamesAreComparedByAddressNotCharacters) {
  ZSmartPtr<ZTestBase> obj(new ZTestBase);
  // Same characters and terminator, 10 bytes in all, but at another address. Callers must
  // therefore pass a class's own kClassName and not an equal string.
  char copy[sizeof("ZTestBase")];
  std::memcpy(copy, "ZTestBase", sizeof(copy));
  EXPECT_EQ(obj->castTo(copy), nullptr);
  EXPECT_NE(obj->castTo(ZObject::kClassName), nullptr);
}

TEST_F(ZObjectTest, ReleasingThroughInterfaceDestroysWholeObject) {
  ZSmartPtr<MTestCancel> iface(new ZTestDerived);
  EXPECT_EQ(ZObject::retainCountViaInterface(iface.get()), 1);
  ZSmartPtr<MTestCancel> second = iface;
  EXPECT_EQ(ZObject::retainCountViaInterface(iface.get()), 2);
  second.reset();
  // The last release goes through a pointer to the second base, yet the ZTestBase destructor has
  // to run, which the counter proves.
  iface.reset();
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ZObjectTest, OwningReferenceConvertsToBaseAndCastsBack) {
  ZSmartPtr<ZTestDerived> derived(new ZTestDerived);
  ZSmartPtr<ZObject> base = derived;
  EXPECT_EQ(base->retainCount(), 2);
  ZSmartPtr<ZTestDerived> back = base.cast<ZTestDerived>();
  EXPECT_EQ(back.get(), derived.get());
  // A cast to an unrelated class gives an empty reference instead of failing.
  EXPECT_FALSE(base.cast<ZString>());
}

TEST_F(ZObjectTest, EqualityAndHashDefaultsAreIdentity) {
  ZSmartPtr<ZObject> a(new ZObject), b(new ZObject);
  EXPECT_TRUE(a->isEqual(a));
  EXPECT_FALSE(a->isEqual(b));
  // Both objects are alive at the same time, so their identities must differ.
  EXPECT_NE(a->hash(), b->hash());
  // Two nulls are equal, while a null on either side alone is not, so equalObjects has to test for
  // null before it asks an object.
  struct Case {
    const ZObject* x;
    const ZObject* y;
    bool equal;
  } cases[] = {
      {nullptr, nullptr, true}, {a, nullptr, false}, {nullptr, a, false},
      {a, a, true},             {a, b, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZObject::equalObjects(c.x, c.y), c.equal);
}

TEST_F(ZObjectTest, DescriptionIsClassNameAndCopiesAreNull) {
  ZSmartPtr<ZObject> obj(new ZObject);
  ZSmartPtr<ZString> text;
  obj->description(text);
  ASSERT_TRUE(text);
  EXPECT_STREQ(text->UTF8String(), "ZObject");
  // Starts out holding the object, so a copy() that left its out parameter untouched would be
  // caught.
  ZSmartPtr<ZObject> copy(obj);
  obj->copy(copy);
  EXPECT_FALSE(copy);
  obj->mutableCopy(copy);
  EXPECT_FALSE(copy);
  EXPECT_EQ(obj->toNative(), nullptr);
}

TEST_F(ZObjectTest, InterfaceForwardsToPrimaryObject) {
  ZSmartPtr<ZTestDerived> obj(new ZTestDerived);
  const MTestCancel* iface = obj.get();
  EXPECT_EQ(ZObject::hashViaInterface(iface), obj->hash());
  EXPECT_TRUE(ZObject::isEqualViaInterface(iface, obj.get()));
  ZSmartPtr<ZString> text;
  ZObject::descriptionViaInterface(text, iface);
  EXPECT_STREQ(text->UTF8String(), "ZTestDerived");
}

TEST_F(ZObjectTest, DestroyOfNullDoesNothing) {
  ZObject::destroyObject(nullptr);
  EXPECT_EQ(gDestroyed, 0);
}

TEST_F(ZObjectTest, ObjectNeverOwnedIsNotDestroyedByCounting) {
  ZTestBase* raw = new ZTestBase;
  EXPECT_EQ(raw->retainCount(), 0);
  EXPECT_EQ(gDestroyed, 0);
  // No owner ever existed, so no release could bring the count back to zero. The object has to be
  // destroyed explicitly.
  raw->destroy();
  EXPECT_EQ(gDestroyed, 1);
}

}  // namespace
