/*
 * Drives a model displayer through a recorder that logs graphics calls as strings, then checks
 * which calls a draw makes and in what order. A test builds a displayer, changes properties, calls
 * frame() so the pending values are applied, and then has drawCalls prepare, clear the log and
 * render. The assertions search that log by prefix, where an index equal to the log's size means
 * the call was not made. Skipping frame() after a setter would leave the draw using the earlier
 * value.
 */
#include "gl/scene/objects/ZGLModelDisplayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLEffectCode.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Each test gets its own displayer, and the recorded names "prog1" and "vb1" stand for the program
// and vertex buffer of the first one drawn.
class ZGLModelDisplayerTest : public GLSceneTest {
 protected:
  // A displayer with a one-triangle model and, when asked, an effect whose
  // program the recorder builds.
  ZSmartPtr<ZGLModelDisplayer> displayer(bool withEffect) {
    ZSmartPtr<ZGLModelDisplayer> d;
    ZGLModelDisplayer::create(d, manager.get());
    ZGLVertexLayout layout = ZGLVertexLayout::initDefault();
    // The stride counts floats, not bytes: three position floats per vertex and nine values make
    // three vertices. With no indices passed, the draw shows up in the log as
    // "vb1.drawRange(4,3,".
    layout.stride = 3;
    layout.vertexCount = 3;
    const float values[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    ZSmartPtr<ZGLModel> model;
    ZGLModel::createWithVertices(model, values, 9, nullptr, 0, true, layout);
    d->setModelObject(model.get());
    if (withEffect) {
      recorder->setResult("createFromSources", 0);
      ZSmartPtr<ZGLEffectTypedSourceCode> code;
      ZGLEffectTypedSourceCode::create(code, str("vertex"), str("fragment"));
      ZSmartPtr<ZGLEffect> effect;
      ZGLEffect::create(effect, 5, code);
      d->setEffectObject(effect.get());
    }
    // The model and effect set above are only pending until this frame applies them, so a caller
    // can draw with the returned displayer straight away.
    frame();
    return d;
  }

  // The calls one draw makes, with the draw scale given.
  std::vector<std::string> drawCalls(ZGLModelDisplayer* d, float scale) {
    ZSmartPtr<ZGLPrepareInfo> info(new ZGLPrepareInfo());
    info->scale = scale;
    d->prepare(info.get());
    // Whatever prepare logs is dropped here, so the returned list starts with the first call of
    // render and an empty list means that render did nothing.
    recorder->clearCalls();
    d->render(info.get());
    return recorder->calls();
  }

  static bool has(const std::vector<std::string>& calls, const std::string& call) {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  // A prefix is enough because many recorded calls carry arguments a test doesn't care about. The
  // not-found result is the list's size, larger than any real index, so a missing call also fails
  // an EXPECT_LT that expects it to come before a found one.
  static size_t indexOf(const std::vector<std::string>& calls, const std::string& prefix) {
    for (size_t k = 0; k < calls.size(); ++k)
      if (calls[k].rfind(prefix, 0) == 0) return k;
    return calls.size();
  }
};

TEST_F(ZGLModelDisplayerTest, PropertiesReadBackAndNoNumberRestoresTheDefault) {
  auto d = displayer(false);
  EXPECT_EQ(d->primitiveKind(), kZGLPrimitiveTriangles);
  EXPECT_EQ(d->lineWidth(), 0.0f);
  EXPECT_FALSE(d->polygonOffset());
  d->setPrimitiveKind(kZGLPrimitiveLineStrip);
  d->setLineWidth(2.5f);
  d->setPolygonOffset(true);
  // Pending values are seen at once, applied ones after the frame.
  EXPECT_EQ(d->primitiveKind(), kZGLPrimitiveLineStrip);
  EXPECT_EQ(d->primitiveKindNow(), kZGLPrimitiveTriangles);
  frame();
  EXPECT_EQ(d->primitiveKindNow(), kZGLPrimitiveLineStrip);
  EXPECT_EQ(d->lineWidthNow(), 2.5f);
  EXPECT_TRUE(d->polygonOffsetNow());
  // The text "7" looks like a number but is a string object, so it must reset the property just as
  // null does rather than be parsed.
  ZSmartPtr<ZString> notANumber = str("7");
  for (ZObject* cleared :
       {static_cast<ZObject*>(nullptr), static_cast<ZObject*>(notANumber.get())}) {
    // Values other than the defaults are applied again on each pass. Otherwise the second pass
    // would start from the defaults the first one restored and prove nothing.
    d->setPrimitiveKind(kZGLPrimitiveLineStrip);
    d->setLineWidth(2.5f);
    d->setPolygonOffset(true);
    frame();
    for (uint32_t key : {kZGLKeyPrimitiveKind, kZGLKeyLineWidth, kZGLKeyPolygonOffset})
      d->setProperty(cleared, key);
    frame();
    EXPECT_EQ(d->primitiveKind(), kZGLPrimitiveTriangles);
    EXPECT_EQ(d->lineWidth(), 0.0f);
    EXPECT_FALSE(d->polygonOffset());
  }
}

TEST_F(ZGLModelDisplayerTest, DrawsTheModelWithItsEffectAndPrimitive) {
  auto d = displayer(true);
  const std::vector<std::string> calls = drawCalls(d.get(), 1.0f);
  const size_t use = indexOf(calls, "prog1.use()");
  const size_t begin = indexOf(calls, "prog1.beginDraw()");
  const size_t setup = indexOf(calls, "vb1.setupAttributes(");
  const size_t draw = indexOf(calls, "vb1.drawRange(4,3,");
  // This has to hold first: once the draw is known to be in the log, the chain use, begin, setup,
  // draw below fails if any of the earlier calls is missing.
  ASSERT_LT(draw, calls.size()) << testing::PrintToString(calls);
  EXPECT_LT(use, begin);
  EXPECT_LT(begin, setup);
  EXPECT_LT(setup, draw);
  // The next object's use replaces the program; the draw ends nothing.
  EXPECT_EQ(indexOf(calls, "prog1.unuse"), calls.size());
  EXPECT_EQ(indexOf(calls, "prog1.endDraw"), calls.size());
}

TEST_F(ZGLModelDisplayerTest, LineWidthIsScaledAndSetOnlyForLines) {
  struct Case {
    int32_t kind;
    const char* width;  // the expected call, or null for none
  };
  // The expected 9 is the width 3 times the content scale 2 times the draw scale 1.5. Line loops
  // are listed with the kinds that set no width, so only separate lines and strips get one.
  const Case cases[] = {{kZGLPrimitiveLines, "setLineWidth(9)"},
                        {kZGLPrimitiveLineStrip, "setLineWidth(9)"},
                        {kZGLPrimitiveTriangles, nullptr},
                        {kZGLPrimitiveLineLoop, nullptr},
                        {kZGLPrimitivePoints, nullptr}};
  auto d = displayer(true);
  d->setContentScale(2.0f);
  d->setLineWidth(3.0f);
  for (const Case& c : cases) {
    d->setPrimitiveKind(c.kind);
    frame();
    const std::vector<std::string> calls = drawCalls(d.get(), 1.5f);
    // Finding the draw with this kind shows that the new primitive was applied, so a missing
    // setLineWidth can't be explained by a draw that never happened.
    EXPECT_LT(indexOf(calls, "vb1.drawRange(" + std::to_string(c.kind) + ","), calls.size())
        << c.kind;
    if (c.width)
      EXPECT_TRUE(has(calls, c.width)) << c.kind << ": " << testing::PrintToString(calls);
    else
      EXPECT_EQ(indexOf(calls, "setLineWidth"), calls.size()) << c.kind;
  }
}

TEST_F(ZGLModelDisplayerTest, PolygonOffsetIsOnlyOnDuringTheDraw) {
  auto d = displayer(true);
  std::vector<std::string> calls = drawCalls(d.get(), 1.0f);
  // With the offset off, the state isn't touched at all, not even to switch it off.
  EXPECT_EQ(indexOf(calls, "setPolygonOffset"), calls.size());
  d->setPolygonOffset(true);
  frame();
  calls = drawCalls(d.get(), 1.0f);
  const size_t on = indexOf(calls, "setPolygonOffset(true)");
  const size_t draw = indexOf(calls, "vb1.drawRange(");
  const size_t off = indexOf(calls, "setPolygonOffset(false)");
  ASSERT_LT(off, calls.size()) << testing::PrintToString(calls);
  EXPECT_LT(on, draw);
  EXPECT_LT(draw, off);
  // The switch back is the very last call, so the offset doesn't carry over into whatever is drawn
  // next.
  EXPECT_EQ(calls.back(), "setPolygonOffset(false)");
}

TEST_F(ZGLModelDisplayerTest, WithoutEffectOrModelNothingIsDrawn) {
  // The two halves remove one requirement each: the first displayer has a model but no effect, the
  // second an effect but no model.
  auto d = displayer(false);
  EXPECT_TRUE(drawCalls(d.get(), 1.0f).empty());
  auto withEffect = displayer(true);
  withEffect->setModelObject(nullptr);
  frame();
  EXPECT_TRUE(drawCalls(withEffect.get(), 1.0f).empty());
}

}  // namespace
