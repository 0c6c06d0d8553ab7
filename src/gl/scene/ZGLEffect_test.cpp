/*
 * Exercises effects, their code objects, their keys and the shader repository, first without any
 * GPU context and then against a state manager that records calls. Small helpers build strings,
 * one-entry define dictionaries and GLSL effects. In the GPU tests, setResult() scripts what the
 * manager and its programs answer, and calls() and countOf() read back what the effect asked of
 * them. Uniform locations have to be scripted before prepare(), which looks them up once and
 * caches them. clearCalls() then separates the setup from the step being checked.
 */
#include "gl/scene/ZGLEffect.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEffectCode.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/ZGLUniformValue.h"
#include "gl/scene/math/ZGLMatrix4.h"
#include "support/gl/RecordingStateManager.h"

namespace {

// The returned pointer keeps the string alive until the end of the calling expression, so whatever
// receives str() as an argument must take its own reference.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

ZSmartPtr<ZDictionary> definesOf(const char* name, const char* value) {
  ZSmartPtr<ZDictionary> d;
  // The object comes before the key in this call, hence value ahead of name.
  ZDictionary::dictionaryWithObjectForKey(d, str(value), str(name));
  return d;
}

ZSmartPtr<ZGLEffect> glslEffect(int32_t number, ZDictionary* defines = nullptr) {
  ZSmartPtr<ZGLEffectTypedSourceCode> code;
  // The two texts differ so that a swapped vertex and fragment source would show in the recorded
  // createFromSources call.
  ZGLEffectTypedSourceCode::create(code, str("vertex text"), str("fragment text"), defines,
                                   nullptr);
  ZSmartPtr<ZGLEffect> effect;
  ZGLEffect::create(effect, number, code);
  return effect;
}

std::string openGLText(const char* text, ZDictionary* defines) {
  ZSmartPtr<ZGLEffectTypedSourceCode> code;
  // One text fills both sources to make the code complete; only the vertex source is converted,
  // and the code object supplies the defines.
  ZGLEffectTypedSourceCode::create(code, str(text), str(text), defines, nullptr);
  ZSmartPtr<ZString> out;
  ZGLEffect::openGLSource(out, code, code->vertexSource());
  // The marker keeps a null result distinct from an empty text in a failed comparison.
  return out ? out->stdString() : "<null>";
}

}  // namespace

TEST(ZGLEffectTest, OpenGLTextLosesItsPrecisionQualifiers) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      // The float statement first loses "highp", then goes whole.
      {"precision highp float;\nuniform lowp vec4 u_color;\n", " \nuniform vec4 u_color;\n"},
      {"precision lowp int;\nattribute highp vec3 a;\nvarying mediump vec2 v;\n",
       " \nattribute vec3 a;\nvarying vec2 v;\n"},
      // Qualifiers without spaces on both sides stay.
      {"uniform\tlowp x;highp", "uniform\tlowp x;highp"},
  };
  for (const Case& c : cases) EXPECT_EQ(openGLText(c.text, nullptr), c.expected) << c.text;
  // Without qualifiers the text passes through whole, with the define line in front of it.
  EXPECT_EQ(openGLText("void main() {}\n", definesOf("A", "1")), "#define A 1\nvoid main() {}\n");
}

TEST(ZGLEffectTest, CodeCompletenessAndCopies) {
  ZSmartPtr<ZGLEffectTypedSourceCode> half;
  ZGLEffectTypedSourceCode::create(half, str("v"), nullptr);
  // The fragment text is null, and one text is not enough.
  EXPECT_FALSE(half->isComplete());
  ZSmartPtr<ZGLEffectTypedNames> names;
  ZGLEffectTypedNames::create(names, str("texturing_vertex"), str("texturing_pixel"), nullptr);
  EXPECT_FALSE(names->isComplete());
  ZSmartPtr<ZMutableDictionary> typed;
  ZMutableDictionary::dictionary(typed);
  ZGLUniformLocation location;
  // The values are arbitrary: isComplete() tests only that the dictionary is there, not what it
  // holds.
  location.location = 16;
  location.stage = 1;
  ZSmartPtr<ZGLUniformValue> boxed;
  ZGLUniformValue::create(boxed, location);
  typed->setObjectForKey(boxed, str("u_alpha"));
  ZGLEffectTypedNames::create(names, str("texturing_vertex"), str("texturing_pixel"), typed);
  EXPECT_TRUE(names->isComplete());
  ZSmartPtr<ZObject> copy;
  names->copy(copy);
  auto* copied = zCast<ZGLEffectTypedNames>(copy.get());
  ASSERT_TRUE(copied);
  // Comparing pointers shows that the copy shares the dictionary and the name instead of
  // duplicating them.
  EXPECT_EQ(copied->typedNames(), typed.get());
  EXPECT_EQ(copied->vertexFunction(), names->vertexFunction());
}

TEST(ZGLEffectTest, VariantsOverlayDefinesOnACopy) {
  ZSmartPtr<ZGLEffect> base = glslEffect(4, definesOf("A", "1"));
  ZSmartPtr<ZMutableDictionary> more;
  ZMutableDictionary::dictionary(more);
  more->setObjectForKey(str("2"), str("A"));
  more->setObjectForKey(str("3"), str("B"));
  ZSmartPtr<ZGLEffect> variant;
  // {A: 1} overlaid by {A: 2, B: 3} gives {A: 2, B: 3}: the given value wins for a name on both
  // sides.
  base->variantWithDefines(variant, more);
  ASSERT_TRUE(variant);
  EXPECT_EQ(variant->number(), 4);
  // A variant starts without a program, even if its base had one, until it is prepared itself.
  EXPECT_EQ(variant->program(), nullptr);
  auto* code = zCast<ZGLEffectTypedSourceCode>(variant->code());
  ASSERT_TRUE(code);
  EXPECT_NE(code, base->code());
  ZSmartPtr<ZString> value;
  code->defines()->stringForKey(value, str("A"));
  EXPECT_EQ(value->stdString(), "2");
  code->defines()->stringForKey(value, str("B"));
  EXPECT_EQ(value->stdString(), "3");
  // The base keeps its own.
  auto* baseCode = zCast<ZGLEffectTypedSourceCode>(base->code());
  // A count of 1 shows that B went into a new dictionary and not into the one the base holds.
  EXPECT_EQ(baseCode->defines()->count(), 1u);

  // Code without defines takes the given dictionary.
  ZSmartPtr<ZGLEffect> plain = glslEffect(4);
  plain->variantWithDefines(variant, more);
  // Here the variant holds the very dictionary passed in, not a copy, so a later change to it
  // would also change the variant's defines.
  EXPECT_EQ(zCast<ZGLEffectTypedSourceCode>(variant->code())->defines(), more.get());
}

TEST(ZGLEffectTest, KeysTreatNullAndEmptyDefinesAlike) {
  ZSmartPtr<ZMutableDictionary> empty;
  ZMutableDictionary::dictionary(empty);
  ZSmartPtr<ZGLEffectKey> none, blank, a, sameA, other;
  ZGLEffectKey::create(none, 3, nullptr);
  ZGLEffectKey::create(blank, 3, empty);
  ZGLEffectKey::create(a, 3, definesOf("A", "1"));
  ZGLEffectKey::create(sameA, 3, definesOf("A", "1"));
  ZGLEffectKey::create(other, 4, definesOf("A", "1"));
  // Equality is checked in both directions, and the hashes below must agree too, because equal
  // keys with different hashes would miss each other in a hashed lookup.
  EXPECT_TRUE(none->isEqual(blank));
  EXPECT_TRUE(blank->isEqual(none));
  EXPECT_EQ(none->hash(), 3u);
  EXPECT_EQ(blank->hash(), 3u);
  // The two keys hold separate dictionaries, so this passes only when defines are compared by
  // content.
  EXPECT_TRUE(a->isEqual(sameA));
  EXPECT_EQ(a->hash(), sameA->hash());
  EXPECT_FALSE(a->isEqual(none));
  EXPECT_FALSE(a->isEqual(other));
  ZSmartPtr<ZNumber> three;
  ZNumber::numberWithInt(three, 3);
  // The number object holds the same 3 as the key, yet an object of another class is not equal.
  EXPECT_FALSE(none->isEqual(three));
}

TEST(ZGLShaderRepoTest, VariantsAreMadeOnceFromTheBase) {
  ZSmartPtr<ZGLShaderRepo> repo;
  ZGLShaderRepo::create(repo);
  ZSmartPtr<ZGLEffect> base = glslEffect(3);
  repo->addEffect(base);
  EXPECT_EQ(repo->effectForId(3), base.get());
  EXPECT_EQ(repo->effectForId(2), nullptr);
  EXPECT_EQ(repo->effectForKey(nullptr), nullptr);

  // Without defines: only what is stored under the key itself.
  ZSmartPtr<ZGLEffectKey> bare;
  ZGLEffectKey::create(bare, 3, nullptr);
  // The base is stored under its number, not under a key, and a key with null defines does not
  // cause a variant to be made.
  EXPECT_EQ(repo->effectForKey(bare), nullptr);

  ZSmartPtr<ZMutableDictionary> empty;
  ZMutableDictionary::dictionary(empty);
  ZSmartPtr<ZGLEffectKey> blank, a, sameA, orphan;
  ZGLEffectKey::create(blank, 3, empty);
  ZGLEffectKey::create(a, 3, definesOf("A", "1"));
  ZGLEffectKey::create(sameA, 3, definesOf("A", "1"));
  ZGLEffectKey::create(orphan, 9, definesOf("A", "1"));
  // An empty dictionary is enough to have a variant made, unlike the null defines of the bare key
  // above.
  ZGLEffect* variant = repo->effectForKey(blank);
  ASSERT_TRUE(variant);
  EXPECT_NE(variant, base.get());
  ZGLEffect* withA = repo->effectForKey(a);
  ASSERT_TRUE(withA);
  // An equal but separate key finds the stored variant, so no second one is made.
  EXPECT_EQ(repo->effectForKey(sameA), withA);
  EXPECT_EQ(repo->effectForKey(orphan), nullptr);
  // The three are the base, the variant for empty defines and the variant for A; the failed
  // requests for the bare key and for kind 9 stored nothing.
  EXPECT_EQ(repo->count(), 3u);
  // The base stays under its number; the stored variants under their keys.
  EXPECT_EQ(repo->effectForId(3), base.get());
  // The bare key equals the blank one, so it now finds the variant stored under that key, although
  // the same key found nothing earlier.
  EXPECT_EQ(repo->lookup(bare), variant);

  ZSmartPtr<ZGLEffect> replacement = glslEffect(3);
  repo->addEffect(replacement);
  // A second effect with the same number takes the place of the first.
  EXPECT_EQ(repo->effectForId(3), replacement.get());
  repo->removeAllEffects();
  EXPECT_EQ(repo->count(), 0u);
}

class ZGLEffectGPUTest : public ::testing::Test {
 protected:
  void SetUp() override { RecordingStateManager::create(m_manager); }
  // Call this before prepare(): the effect caches its locations there, and a name given later
  // stays unknown to it until the uniforms are resolved again.
  void giveUniform(const char* name, int32_t location) {
    m_manager->setResult(std::string("uniformLocation.") + name, location);
  }

  ZSmartPtr<RecordingStateManager> m_manager;
};

TEST_F(ZGLEffectGPUTest, PrepareBuildsOnceAndRegisters) {
  ZSmartPtr<ZGLEffect> effect = glslEffect(4, definesOf("A", "1"));
  EXPECT_FALSE(effect->prepare(nullptr));
  EXPECT_EQ(effect->program(), nullptr);
  ASSERT_TRUE(effect->prepare(m_manager));
  // The second call finds the program in place, so the counts below stay at one build and one set
  // of lookups.
  ASSERT_TRUE(effect->prepare(m_manager));
  EXPECT_EQ(m_manager->countOf("createProgram"), 1u);
  EXPECT_EQ(m_manager->countOf("prog1.createFromSources"), 1u);
  // Held in a local so that begin() and end() belong to the same vector.
  const std::vector<std::string> calls = m_manager->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "prog1.createFromSources(\"#define A 1\nvertex text\","
                       "\"#define A 1\nfragment text\")"),
            1);
  // 19 named uniforms and four texture units, once.
  EXPECT_EQ(m_manager->countOf("prog1.uniformLocation"), 23u);

  m_manager->clearCalls();
  // The manager reaches the effect through its registration, so the release shows up without a
  // direct call from the test.
  m_manager->destroyGpuObjects();
  EXPECT_EQ(m_manager->countOf("prog1.releaseGPUResources"), 1u);
  // This drops the last reference. The zero count below shows that the effect unregistered itself
  // and that the manager had not kept it alive.
  effect = nullptr;
  m_manager->clearCalls();
  m_manager->destroyGpuObjects();
  EXPECT_EQ(m_manager->countOf("prog1.releaseGPUResources"), 0u);
}

TEST_F(ZGLEffectGPUTest, CodeOfAnotherBackendBuildsNothing) {
  ZSmartPtr<ZGLEffectTypedNames> names;
  ZGLEffectTypedNames::create(names, str("filling_vertex"), str("filling_pixel"), nullptr);
  ZSmartPtr<ZGLEffect> metal;
  ZGLEffect::create(metal, 4, names);
  EXPECT_FALSE(metal->prepare(m_manager));
  ZSmartPtr<ZGLEffect> empty;
  ZGLEffect::create(empty, 4);
  EXPECT_FALSE(empty->prepare(m_manager));
  EXPECT_EQ(m_manager->countOf("createProgram"), 0u);
  // Both prepares failed, so there is no program and each life cycle call answers with a failure.
  EXPECT_EQ(metal->rebuild(), kZResultFail);
  EXPECT_EQ(metal->releaseGPUResources(), kZResultFail);
  EXPECT_EQ(metal->recreateGPUResources(), kZResultFail);

  m_manager->setResult("backendIndex", kZGLBackendMetal);
  // A failed prepare is not final: the same effect builds once the manager reports the backend its
  // code is meant for.
  EXPECT_TRUE(metal->prepare(m_manager));
  EXPECT_EQ(m_manager->countOf("prog1.createFromFunctionNames"), 1u);
}

TEST_F(ZGLEffectGPUTest, SettersWriteOnlyExistingUniforms) {
  giveUniform("u_mvpMatrix", 3);
  giveUniform("u_nMatrix", 5);
  giveUniform("u_map_1", 7);
  ZSmartPtr<ZGLEffect> effect = glslEffect(4);
  ASSERT_TRUE(effect->prepare(m_manager));
  m_manager->clearCalls();

  // Three different factors make the recorded values telling: the matrix shows its first element,
  // 2, and the normal matrix shows 1/2 = 0.5.
  const ZGLMatrix4 scale = ZGLMatrix4::makeScale(2, 4, 8);
  const float color[4] = {1, 0, 0, 1};
  EXPECT_TRUE(effect->setMVPMatrix(scale));
  EXPECT_FALSE(effect->setColor(color));
  EXPECT_FALSE(effect->setAlpha(0.5f));
  // Only u_nMatrix exists: the normal matrix of a scale is its inverse.
  EXPECT_TRUE(effect->setModelViewMatrix(scale));
  EXPECT_FALSE(effect->setModelMatrix(scale));
  // Comparing the whole list also proves that the setters which answered false wrote nothing.
  EXPECT_EQ(m_manager->calls(),
            (std::vector<std::string>{"prog1.setUniformMatrix4(3,2)",
                                      "prog1.setUniformMatrix3(5,0.5)"}));

  m_manager->clearCalls();
  EXPECT_FALSE(effect->setTextureUnit(nullptr, 0));
  // A null texture is still passed on when u_map_1 exists; unit 0 has no uniform here and unit 4
  // is past the last slot.
  EXPECT_TRUE(effect->setTextureUnit(nullptr, 1));
  EXPECT_FALSE(effect->setTextureUnit(nullptr, 4));
  m_manager->setResult("setUniformTexture", -5);
  EXPECT_FALSE(effect->setTextureUnit(nullptr, 1));
  // Only the two calls for unit 1 reached the program, one accepted and one refused; units 0 and 4
  // stopped earlier.
  EXPECT_EQ(m_manager->countOf("prog1.setUniformTexture"), 2u);

  m_manager->clearCalls();
  ZGLUniformLocation none, some;
  // Location 0 is valid and must be written, while a default location counts as missing.
  some.location = 0;
  effect->setFloatAt(none, 1);
  effect->setFloatAt(some, 1);
  EXPECT_EQ(m_manager->calls(), (std::vector<std::string>{"prog1.setUniformFloat(0,1)"}));
}

TEST_F(ZGLEffectGPUTest, SingularMatrixGivesAZeroNormalMatrix) {
  giveUniform("u_mnMatrix", 2);
  ZSmartPtr<ZGLEffect> effect = glslEffect(4);
  ASSERT_TRUE(effect->prepare(m_manager));
  m_manager->clearCalls();
  // A scale with a zero factor has determinant 0 and no inverse; the setter still writes, with
  // zeros, and answers true because the uniform exists.
  EXPECT_TRUE(effect->setModelMatrix(ZGLMatrix4::makeScale(0, 1, 1)));
  EXPECT_EQ(m_manager->calls(), (std::vector<std::string>{"prog1.setUniformMatrix3(2,0)"}));
}

TEST_F(ZGLEffectGPUTest, LifeCycleFollowsTheBackend) {
  ZSmartPtr<ZGLEffect> effect = glslEffect(2);
  ASSERT_TRUE(effect->prepare(m_manager));
  m_manager->clearCalls();

  // OpenGL: release drops the program's objects; recreate builds anew.
  EXPECT_EQ(effect->releaseGPUResources(), kZResultOK);
  EXPECT_EQ(m_manager->countOf("prog1.releaseGPUResources"), 1u);
  ZGLProgram* old = effect->program();
  EXPECT_EQ(effect->recreateGPUResources(), kZResultOK);
  EXPECT_NE(effect->program(), old);
  EXPECT_EQ(m_manager->countOf("prog2.createFromSources"), 1u);
  // Cached locations belong to one program, so the new one is asked for all 19 names and four map
  // units again.
  EXPECT_EQ(m_manager->countOf("prog2.uniformLocation"), 23u);

  // A rebuild reloads the texts and resolves again only on success.
  m_manager->clearCalls();
  m_manager->setResult("reloadFromSources", 0);
  EXPECT_EQ(effect->rebuild(), kZResultOK);
  EXPECT_EQ(m_manager->countOf("prog2.reloadFromSources"), 1u);
  EXPECT_EQ(m_manager->countOf("prog2.uniformLocation"), 23u);
  m_manager->setResult("reloadFromSources", -7);
  m_manager->clearCalls();
  EXPECT_EQ(effect->rebuild(), kZResultNotImplemented);
  EXPECT_EQ(m_manager->countOf("prog2.uniformLocation"), 0u);

  // DirectX numbers answer the program's own suspend and restore.
  m_manager->setResult("backendIndex", kZGLBackendDirectX11);
  m_manager->setResult("suspend", -5);
  // The program's own result, -5, comes back unchanged.
  EXPECT_EQ(effect->releaseGPUResources(), -5);
  EXPECT_EQ(effect->recreateGPUResources(), kZResultOK);
  EXPECT_EQ(effect->rebuild(), kZResultFail);
  // An index the effect has no branch for makes both calls fail, even though a program exists.
  m_manager->setResult("backendIndex", 7);
  EXPECT_EQ(effect->releaseGPUResources(), kZResultFail);
  EXPECT_EQ(effect->recreateGPUResources(), kZResultFail);
}
