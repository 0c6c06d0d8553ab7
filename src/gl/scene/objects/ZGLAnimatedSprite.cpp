/*
 * Plays a list of bitmaps as a timed animation on top of ZGLSprite. The public setters box their
 * value and pass it to setProperty under a key; applyProperty later stores it in the members that
 * prepare and render work from. Applying the frames builds one array of textures, prepare turns
 * the time since the start into an index into it, and render draws that texture. The index is
 * computed anew from the clock on each prepare, so a late frame skips pictures instead of slowing
 * the animation.
 */
#include "gl/scene/objects/ZGLAnimatedSprite.h"

#include "foundation/ZArray.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLAnimatedSprite);

void ZGLAnimatedSprite::create(ZSmartPtr<ZGLAnimatedSprite>& out, ZGLRenderManager* manager) {
  out = new ZGLAnimatedSprite();
  out->attach(manager);
}

ZGLAnimatedSprite::~ZGLAnimatedSprite() {
  // The textures are handed to releaseResource before this reference goes, so that dropping it
  // here does not by itself destroy them.
  releaseResource(ZSmartPtr<ZObject>(m_frameTextures.get()));
  m_frameTextures = nullptr;
  m_frames = nullptr;
}

// Null or a value of another type is not refused but falls back: rate 0, centre at the default
// point, animation off. Keys this class doesn't know go to the base, whose answer is returned.
bool ZGLAnimatedSprite::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyFrames:
      applyFrames(zCast<ZArray>(value));
      return true;
    case kZGLKeyFramesPerSecond: {
      auto* number = zCast<ZNumber>(value);
      m_framesPerSecond = number ? number->intValue() : 0;
      return true;
    }
    case kZGLKeyCenter: {
      auto* point = zCast<ZGLZPointValue>(value);
      m_center = point ? point->point() : ZPoint();
      return true;
    }
    case kZGLKeyAnimating: {
      auto* number = zCast<ZNumber>(value);
      applyAnimating(number ? number->boolValue() : false);
      return true;
    }
    default:
      return ZGLSprite::applyProperty(value, key);
  }
}

// Reads the applied members and boxes the plain ones in new objects; the frames come back as the
// stored array itself.
void ZGLAnimatedSprite::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLKeyFrames:
      out = m_frames.get();
      return;
    case kZGLKeyFramesPerSecond: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInt(n, m_framesPerSecond);
      out = n.get();
      return;
    }
    case kZGLKeyCenter: {
      ZSmartPtr<ZGLZPointValue> v;
      ZGLZPointValue::create(v, m_center);
      out = v.get();
      return;
    }
    case kZGLKeyAnimating: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithBool(n, m_animating);
      out = n.get();
      return;
    }
    default:
      ZGLSprite::propertyValue(out, key);
  }
}

void ZGLAnimatedSprite::applyFrames(ZArray* frames) {
  m_frames = frames;
  // The start time is left alone, so if an animation is running the next prepare computes the
  // index from the old start.
  m_currentFrame = 0;
  if (!frames) {
    // The array is emptied but kept, so prepare still enters its animation step, finds no frame
    // for index 0 and ends a running animation.
    if (m_frameTextures) m_frameTextures->removeAllObjects();
    return;
  }
  if (m_frameTextures)
    m_frameTextures->removeAllObjects();
  else
    ZMutableArray::create(m_frameTextures);
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
  // Without a state manager no texture can be made; the bitmaps stay in m_frames and the texture
  // array stays empty.
  if (!stateManager) return;
  for (uint64_t i = 0; i < frames->count(); ++i) {
    // An element that is no bitmap keeps its place with an empty texture.
    ZSmartPtr<ZGLTexture> texture;
    stateManager->newTextureWithBitmap(texture, zCast<ZBitmap>(frames->objectAtIndexUnretained(i)),
                                       textureFilter());
    if (texture) m_frameTextures->addObject(texture.get());
  }
}

// Setting true while already running restarts, because the index and the start time are reset
// whatever the old value was. The first bitmap also becomes the sprite's own bitmap, if there is
// one.
void ZGLAnimatedSprite::applyAnimating(bool animating) {
  m_animating = animating;
  m_currentFrame = 0;
  if (m_frames && m_frames->count() != 0)
    applyBitmap(zCast<ZBitmap>(m_frames->objectAtIndexUnretained(0)));
  // Read last, so the time spent applying the bitmap does not count as animation time.
  m_startTime = monotonicNanoseconds();
}

uint64_t ZGLAnimatedSprite::frameTextureCount() const {
  return m_frameTextures ? m_frameTextures->count() : 0;
}

ZGLMatrix4 ZGLAnimatedSprite::prepare(ZGLPrepareInfo* info) {
  // The local matrix is applied when drawing.
  const ZGLMatrix4 world = info->accumulatedMatrix;
  setWorldMatrixMember(world);
  setProjectionMatrixMember(info->projection);
  if (model() && effect() && m_frameTextures) {
    if (m_animating) {
      // Subtract in whole nanoseconds: seconds since boot as doubles lose
      // the last digits, and a frame boundary such as 0.1 s at 30 frames/s
      // then lands a frame short.
      const double elapsed = static_cast<double>(monotonicNanoseconds() - m_startTime) * 1e-9;
      // The cast cuts off the fraction: at 30 frames per second, 0.101 s gives 3.03 and so frame
      // 3. A rate of 0 stays on frame 0 and never ends.
      m_currentFrame = static_cast<int32_t>(static_cast<double>(static_cast<float>(m_framesPerSecond)) * elapsed);
      // Past the last frame the animation ends: with 12 frames at 30 per second, 0.401 s gives 12,
      // which is no valid index. A negative index from a negative rate ends it too, and is tested
      // first because the cast to unsigned would turn it into a huge number.
      if (m_currentFrame < 0 || static_cast<uint64_t>(m_currentFrame) >= m_frameTextures->count()) {
        m_currentFrame = 0;
        m_animating = false;
        applyVisible(false);
        return world;
      }
      // Keeps the frames coming while the animation runs.
      info->needsFrame = true;
    }
  }
  if (ZGLRenderManager* manager = renderManager()) {
    ZSmartPtr<ZGLTransformValue> transform;
    ZGLTransformValue::create(transform, world);
    manager->setPropertyLocked(this, transform.get(), kZGLKeyWorldTransform);
  }
  return world;
}

void ZGLAnimatedSprite::render(ZGLRenderInfo* info) {
  ZGLModel* quad = model();
  ZGLEffect* fx = effect();
  // The index is checked again here because the textures may have been replaced or emptied since
  // it was computed.
  if (!visibleNow() || !quad || !fx || !fx->program() || !quad->vertexBuffer() ||
      !m_frameTextures || static_cast<uint64_t>(m_currentFrame) >= m_frameTextures->count())
    return;
  const ZGLBBox& f = boundingBox();
  // Scales the quad to the frame's size and moves it so that the centre falls on m_center; the
  // frame's own x and y are not used. A 16 × 16 frame centred on (32, 32) takes the quad's (0, 0)
  // to (24, 24) and (1, 1) to (40, 40).
  const ZGLMatrix4 placement = ZGLMatrix4::makeScaleTranslation(
      static_cast<float>(f.width), static_cast<float>(f.height), 1.0f,
      static_cast<float>(m_center.x - f.width / 2), static_cast<float>(m_center.y - f.height / 2),
      0.0f);
  // The rightmost factor acts first: placement, local transform, world, view, projection. The
  // local transform has to be multiplied in here because prepare left it out of the world matrix.
  ZGLMatrix4 local, modelMatrix, viewProjection, mvp;
  ZGLMatrix4::multiply(local, worldMatrix(), localTransform());
  ZGLMatrix4::multiply(modelMatrix, local, placement);
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, modelMatrix);
  auto* texture =
      zCast<ZGLTexture>(m_frameTextures->objectAtIndexUnretained(static_cast<uint64_t>(m_currentFrame)));
  // A texture without an image is passed on as null, the frame's turn in the animation being kept.
  ZGLTexture* shown = texture && texture->hasImage() ? texture : nullptr;
  drawTextured(fx, mvp, alphaNow(), f.width, f.height, shown, quad->vertexBuffer());
}

// Changes the textures that exist already; those made later take the current filter in
// applyFrames, so filter and frames can be set in either order.
void ZGLAnimatedSprite::applyTextureFilter(int32_t filter) {
  ZGLSprite::applyTextureFilter(filter);
  if (!m_frameTextures) return;
  for (uint64_t i = 0; i < m_frameTextures->count(); ++i)
    if (auto* texture = zCast<ZGLTexture>(m_frameTextures->objectAtIndexUnretained(i)))
      texture->setFilter(filter);
}

void ZGLAnimatedSprite::frames(ZSmartPtr<ZArray>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyFrames);
  out = zCast<ZArray>(value.get());
}

void ZGLAnimatedSprite::setKey21(ZArray* frames) { setProperty(frames, kZGLKeyFrames); }

// Answers 0, not the default rate of 30, when the property yields no number.
int32_t ZGLAnimatedSprite::framesPerSecond() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyFramesPerSecond);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->intValue() : 0;
}

void ZGLAnimatedSprite::setFramesPerSecond(int32_t rate) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, rate);
  setProperty(n.get(), kZGLKeyFramesPerSecond);
}

ZPoint ZGLAnimatedSprite::center() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyCenter);
  auto* point = zCast<ZGLZPointValue>(value.get());
  return point ? point->point() : ZPoint();
}

void ZGLAnimatedSprite::setCenter(const ZPoint& center) {
  ZSmartPtr<ZGLZPointValue> v;
  ZGLZPointValue::create(v, center);
  setProperty(v.get(), kZGLKeyCenter);
}

bool ZGLAnimatedSprite::isAnimating() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyAnimating);
  auto* number = zCast<ZNumber>(value.get());
  return number && number->boolValue();
}

void ZGLAnimatedSprite::setAnimating(bool animating) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, animating);
  setProperty(n.get(), kZGLKeyAnimating);
}
