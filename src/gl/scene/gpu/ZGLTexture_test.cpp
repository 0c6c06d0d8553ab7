/*
 * Checks the texture defaults, the state manager's texture and program factories and the program
 * base against a RecordingStateManager, which logs calls as text. Tests make a fresh manager, so
 * the names in the log start again at tex1 or prog1. setResult forces a backend call to answer a
 * chosen code, and clearCalls cuts the log so that a later check sees just the calls of one step.
 */
#include "gl/scene/gpu/ZGLTexture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "support/gl/RecordingStateManager.h"

namespace {

using Calls = std::vector<std::string>;

// Makes the generic bitmap directly rather than through createPlatform, so the tests do not depend
// on a platform implementation. A failed setSize is reported, but the bitmap is still returned.
ZSmartPtr<ZBitmap> newBitmap(int64_t width, int64_t height) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  EXPECT_EQ(bitmap->setSize(width, height), kZResultOK);
  return bitmap;
}

ZSmartPtr<ZString> newString(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

}  // namespace

TEST(ZGLTextureTest, StartsEmptyWithSmoothFilterAndStoresWhatItIsGiven) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<ZGLTexture> texture;
  // The bare factory attaches the texture and makes no set-up call, so the checks below see the
  // initial field values.
  manager->newBareTexture(texture);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->size().width, 0);
  EXPECT_EQ(texture->size().height, 0);
  EXPECT_FALSE(texture->hasImage());
  EXPECT_EQ(texture->pixelFormat(), 0);
  EXPECT_EQ(texture->filter(), kZGLTextureFilterSmooth);
  EXPECT_FALSE(texture->supportsFeature());

  texture->setFilter(kZGLTextureFilterPoint);
  texture->setPixelFormat(kZBitmapFormatRGB565);
  EXPECT_EQ(texture->filter(), kZGLTextureFilterPoint);
  EXPECT_EQ(texture->pixelFormat(), kZBitmapFormatRGB565);
  // The name is that of the concrete class, although the call goes through a ZGLTexture pointer.
  EXPECT_STREQ(texture->className(), "RecordingTexture");
  EXPECT_EQ(zCast<ZGLTexture>(texture.get()), texture.get());
  EXPECT_TRUE(zCast<ZGLPlatformObject>(texture.get()));
}

TEST(ZGLTextureTest, AttachRegistersAndTheDestructorUnregisters) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<ZGLTexture> texture;
  manager->newBareTexture(texture);
  EXPECT_EQ(texture->stateManager(), manager.get());
  // Drops the creation and attachment entries, so that the exact comparison below sees only what
  // restoreResources causes.
  manager->clearCalls();
  // The manager reaches the texture through its registration, so the logged restore is the proof
  // that attaching registered it.
  manager->restoreResources();
  EXPECT_EQ(manager->calls(), (Calls{"tex1.restore()"}));

  // Drops the test's reference, which destroys the texture. The log is cleared after this and not
  // before, because the destruction is logged too.
  texture = nullptr;
  manager->clearCalls();
  manager->restoreResources();
  EXPECT_TRUE(manager->calls().empty());
}

TEST(ZGLTextureTest, FactoriesAttachThenSetUpInOrder) {
  ZSmartPtr<ZBitmap> bitmap = newBitmap(2, 3);
  // One bitmap serves as all six faces; the cube case therefore expects the same text six times.
  ZBitmap* const faces[6] = {bitmap, bitmap, bitmap, bitmap, bitmap, bitmap};
  using Factory = std::function<void(ZGLStateManager*, ZSmartPtr<ZGLTexture>&)>;
  struct Case {
    const char* name;
    Factory make;
    // Only the calls after createTexture and setStateManager, which all the factories share and
    // the loop adds in front.
    Calls setUp;
  } cases[] = {
      {"bare", [](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) { m->newBareTexture(t); }, {}},
      {"filter", [](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) { m->newTexture(t, 0); },
       {"tex1.setFilter(0)"}},
      {"size",
       [](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) { m->newTextureOfSize(t, 1, {3, 4}); },
       {"tex1.setFilter(1)", "tex1.allocate(3x4)"}},
      {"bitmap",
       [&](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) {
         m->newTextureWithBitmap(t, bitmap, 0);
       },
       {"tex1.setFilter(0)", "tex1.uploadBitmap(bitmap2x3)"}},
      {"checked",
       [](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) { m->newTextureOfSizeChecked(t, {5, 6}); },
       {"tex1.allocate(5x6)"}},
      {"unfiltered",
       [&](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) {
         m->newTextureWithBitmapUnfiltered(t, bitmap);
       },
       {"tex1.uploadBitmap(bitmap2x3)"}},
      {"format",
       [](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) { m->newTextureWithFormat(t, 2); },
       {"tex1.setPixelFormat(2)"}},
      {"format and filter",
       [](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) {
         m->newTextureWithFormatAndFilter(t, 3, 0);
       },
       {"tex1.setPixelFormat(3)", "tex1.setFilter(0)"}},
      {"cube",
       [&](ZGLStateManager* m, ZSmartPtr<ZGLTexture>& t) { m->newCubeTexture(t, faces); },
       {"tex1.uploadCubeBitmaps(bitmap2x3,bitmap2x3,bitmap2x3,bitmap2x3,bitmap2x3,bitmap2x3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<RecordingStateManager> manager;
    RecordingStateManager::create(manager);
    ZSmartPtr<ZGLTexture> texture;
    c.make(manager, texture);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->stateManager(), manager.get());
    // Attachment must come before any set-up call. For the "size" case the full list is
    // createTexture(), setStateManager, setFilter(1), allocate(3x4).
    Calls expected{"createTexture()", "tex1.setStateManager(manager)"};
    expected.insert(expected.end(), c.setUp.begin(), c.setUp.end());
    EXPECT_EQ(manager->calls(), expected);

    // A backend that makes no texture: null, nothing else called.
    manager->setResult("createTexture", -1);
    // Let go before clearCalls, so that the first texture's destruction does not show up in the
    // list expected below.
    texture = nullptr;
    manager->clearCalls();
    c.make(manager, texture);
    EXPECT_FALSE(texture);
    EXPECT_EQ(manager->calls(), (Calls{"createTexture()"}));
  }
}

TEST(ZGLTextureTest, CheckedSizeGivesNullWhenAllocationFails) {
  struct Case {
    int32_t allocateResult;
    // Whether the factory hands the texture out. A result of 1 keeps it just as 0 does, so the
    // factory may not treat every non-zero result as a failure.
    bool kept;
  } cases[] = {{0, true}, {1, true}, {kZResultFail, false}, {kZResultInvalidArguments, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allocateResult);
    ZSmartPtr<RecordingStateManager> manager;
    RecordingStateManager::create(manager);
    // Set before the factory runs, because allocate is called inside it.
    manager->setResult("allocate", c.allocateResult);
    ZSmartPtr<ZGLTexture> texture;
    manager->newTextureOfSizeChecked(texture, {8, 8});
    EXPECT_EQ(static_cast<bool>(texture), c.kept);
    if (!c.kept) {
      // Let go at once, and no longer registered.
      EXPECT_EQ(manager->countOf("tex1.destroyed"), 1u);
      manager->clearCalls();
      // A texture still registered would log a call here, so an empty list shows that its entry
      // went with it.
      manager->releaseResources();
      EXPECT_TRUE(manager->calls().empty());
    }
  }
}

TEST(ZGLTextureTest, ProgramFactoriesAttachThenLoadWithTheCodeObjectsInOrder) {
  // Four different texts, so that an argument passed in the wrong position changes the logged load
  // call.
  ZSmartPtr<ZString> a = newString("a");
  ZSmartPtr<ZString> b = newString("b");
  ZSmartPtr<ZString> c = newString("c");
  ZSmartPtr<ZString> d = newString("d");
  using Factory = std::function<void(ZGLStateManager*, ZSmartPtr<ZGLProgram>&)>;
  struct Case {
    Factory make;
    std::string load;
  } cases[] = {
      {[&](ZGLStateManager* m, ZSmartPtr<ZGLProgram>& p) { m->newProgramFromSources(p, a, b); },
       "prog1.createFromSources(\"a\",\"b\")"},
      {[&](ZGLStateManager* m, ZSmartPtr<ZGLProgram>& p) {
         m->newProgramFromByteCode(p, a, b, c);
       },
       "prog1.createFromByteCode(\"a\",\"b\",\"c\")"},
      {[&](ZGLStateManager* m, ZSmartPtr<ZGLProgram>& p) { m->newProgramFromSource(p, a); },
       "prog1.createFromSource(\"a\")"},
      {[&](ZGLStateManager* m, ZSmartPtr<ZGLProgram>& p) {
         m->newProgramFromFunctionNames(p, a, b, c);
       },
       "prog1.createFromFunctionNames(\"a\",\"b\",\"c\")"},
      {[&](ZGLStateManager* m, ZSmartPtr<ZGLProgram>& p) {
         m->newProgramFromLibrary(p, a, b, c, d);
       },
       "prog1.createFromLibrary(\"a\",\"b\",\"c\",\"d\")"},
  };
  // Named k because c is already one of the code strings captured by the factories above.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.load);
    ZSmartPtr<RecordingStateManager> manager;
    RecordingStateManager::create(manager);
    // Every form answers the base's "not implemented": the program comes
    // back all the same.
    ZSmartPtr<ZGLProgram> program;
    k.make(manager, program);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->stateManager(), manager.get());
    EXPECT_EQ(manager->calls(),
              (Calls{"createProgram()", "prog1.setStateManager(manager)", k.load}));

    manager->setResult("createProgram", -1);
    // The program of the first call is still held here, so the null below also shows that the
    // factory clears its output when the backend makes nothing.
    k.make(manager, program);
    EXPECT_FALSE(program);
  }
}

TEST(ZGLTextureTest, TheProgramBaseAnswersNotImplementedForEveryForm) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<ZGLProgram> created;
  // Calls the backend's creation step directly, without the attachment and loading that the
  // newProgram factories add.
  manager->createProgram(created);
  ZGLProgram* program = created;
  ASSERT_TRUE(program);
  // The qualified name switches virtual dispatch off: the base body runs here, not the override of
  // the recording program, which would log the call.
  EXPECT_EQ(program->ZGLProgram::createFromSources(nullptr, nullptr), kZResultNotImplemented);
  EXPECT_EQ(program->ZGLProgram::createFromByteCode(nullptr, nullptr, nullptr),
            kZResultNotImplemented);
  EXPECT_EQ(program->ZGLProgram::createFromSource(nullptr), kZResultNotImplemented);
  EXPECT_EQ(program->ZGLProgram::createFromFunctionNames(nullptr, nullptr, nullptr),
            kZResultNotImplemented);
  EXPECT_EQ(program->ZGLProgram::createFromLibrary(nullptr, nullptr, nullptr, nullptr),
            kZResultNotImplemented);
}
