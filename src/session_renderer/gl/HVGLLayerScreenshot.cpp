/*
 * Draws a layer holder and its subtree into an off-screen texture, reads the pixels back and hands
 * them out as a bitmap. The scale is settled first, then the target is made, and only then is the
 * bound frame buffer replaced. Drawing takes two walks over the scene: prepareSubtree works out
 * matrices and marks the displayed nodes, and renderSubtree draws the marked ones, so the first
 * must come before the second. The walks write to the same nodes the view uses, which is why a new
 * frame is asked for afterwards.
 */
#include "session_renderer/gl/HVGLLayerScreenshot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLFrameBuffer.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "session_renderer/gl/HVGLLayerHolder.h"

namespace {

constexpr const char* kTag = "GLRenderer";

// The prepare pass of a render tree over one node and its subtree, into
// another target.
void prepareSubtree(ZGLSceneObject* node, ZGLPrepareInfo* info) {
  // Clearing the mark on a hidden node is enough to leave out its whole subtree: renderSubtree
  // stops there and does not reach the marks of its children.
  if (!node->isDisplayedNow()) {
    node->m_drawnThisFrame = false;
    return;
  }
  const ZGLMatrix4 world = node->prepare(info);
  node->m_drawnThisFrame = true;
  ZSmartPtr<ZMutableArray> list(node->childrenNow());
  if (!list || list->count() == 0) return;
  // The children get a copy, so that the matrix and offset set for them do not leak into the
  // caller's info or the node's siblings.
  ZSmartPtr<ZGLPrepareInfo> childInfo;
  ZGLPrepareInfo::copy(childInfo, *info);
  childInfo->accumulatedMatrix = world;
  // Sprite origins add up on the way down: a sprite at (10, 20) inside one at (5, 5) passes (15,
  // 25) on to its own children.
  if (auto* sprite = zCast<ZGLSprite>(node)) {
    const ZRect f = sprite->frameNow();
    childInfo->offset[0] += f.origin.x;
    childInfo->offset[1] += f.origin.y;
  }
  for (uint64_t i = 0; i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      prepareSubtree(child, childInfo.get());
}

void renderSubtree(ZGLSceneObject* node, ZGLRenderInfo* info) {
  if (!node->m_drawnThisFrame) return;
  // A node is drawn before its children and these in list order, so later ones cover earlier ones.
  node->render(info);
  ZSmartPtr<ZMutableArray> list(node->childrenNow());
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      renderSubtree(child, info);
}

// The layer holder into the bound target at the remote screen's projection.
void drawLayers(ZGLStateManager* states, HVGLLayerHolder* holder, int64_t width, int64_t height,
                const ZIntRect& screen) {
  // The viewport is in output pixels and the projection in remote screen units; the difference
  // between them does the scaling. A 1600 x 1200 screen in an 800 x 600 viewport gets half a pixel
  // per unit.
  ZSmartPtr<ZGLPrepareInfo> info(new ZGLPrepareInfo());
  info->viewport[2] = info->visibleRect[2] = static_cast<double>(width);
  info->viewport[3] = info->visibleRect[3] = static_cast<double>(height);
  states->makeViewMatrix(info->viewMatrix);
  states->makeRectProjection(
      info->projection,
      ZRect{{0, 0},
            {static_cast<double>(screen.size.width), static_cast<double>(screen.size.height)}});
  prepareSubtree(holder, info.get());
  renderSubtree(holder, info.get());
}

}  // namespace

void HVGLLayerScreenshot::render(ZSmartPtr<ZBitmap>& out, ZGLRenderManager* manager,
                                 HVGLLayerHolder* holder, double currentScale,
                                 const float background[4], int64_t width, int64_t height) {
  // Cleared first, so that every early return below leaves the caller with null.
  out = nullptr;
  ZGLStateManager* states = manager ? manager->stateManager() : nullptr;
  if (!states || !holder) return;
  const ZIntRect screen = holder->screenRectNow();
  // Either side empty: there is no picture to scale.
  if (screen.size.width <= 0 || screen.size.height <= 0 || width < 0 || height < 0) return;
  const double sw = static_cast<double>(screen.size.width);
  const double sh = static_cast<double>(screen.size.height);
  double s = 0;
  if (width == 0 && height == 0) {
    s = std::min(currentScale, 1.0);
  } else {
    // The smaller ratio keeps the proportions: 1600 x 1200 into 800 x 800 gives min(0.5, 0.67) =
    // 0.5, a picture of 800 x 600. If just one of width and height is 0, the scale becomes 0 and
    // the next check ends the call.
    s = std::min(static_cast<double>(width) / sw, static_cast<double>(height) / sh);
  }
  if (!(s > 0) || !std::isfinite(s)) return;
  int32_t maxWidth = 0, maxHeight = 0;
  states->maxViewportSize(maxWidth, maxHeight);
  const double maxTexture = states->maxTextureSize();
  const double limitW = std::min<double>(maxWidth > 0 ? maxWidth : maxTexture, maxTexture);
  const double limitH = std::min<double>(maxHeight > 0 ? maxHeight : maxTexture, maxTexture);
  // Each cut lowers the common scale, so both sides shrink together. 10000 x 5000 at scale 1 with
  // limits of 8000 gives s = 0.8 and 8000 x 4000. The height is tested with the scale already cut
  // for the width.
  if (sw * s > limitW) s = limitW / sw;
  if (sh * s > limitH) s = limitH / sh;
  const int64_t outW = static_cast<int64_t>(sw * s);
  const int64_t outH = static_cast<int64_t>(sh * s);
  if (outW < 1 || outH < 1) return;

  ZSmartPtr<ZGLFrameBuffer> target;
  ZGLFrameBuffer::create(target, states, false, false);
  ZSmartPtr<ZGLTexture> texture;
  states->newTextureOfSizeChecked(texture, ZIntSize{outW, outH});
  if (!target || !texture || target->attachTexture(texture.get()) != kZResultOK) {
    zLog(kTag, holder, 1, "screenshot target of %lldx%lld not made", static_cast<long long>(outW),
         static_cast<long long>(outH));
    return;
  }
  ZSmartPtr<ZGLFrameBuffer> previous;
  states->currentFrameBuffer(previous);
  int32_t saved[4];
  states->getViewport(saved[0], saved[1], saved[2], saved[3]);
  if (states->setFrameBuffer(target.get()) != kZResultOK) return;
  states->setViewport(0, 0, static_cast<int32_t>(outW), static_cast<int32_t>(outH));
  states->setClearColor(background[0], background[1], background[2], background[3]);
  // GL's clear obeys the scissor box, so with the test left on the background might fill just a
  // part of the target.
  states->setScissorTest(false);
  states->setDepthTest(false);
  states->clear(kZGLClearColor);
  states->pushBlendState();
  states->setBlendMode(kZGLBlendPremultiplied);
  {
    ZLockGuard guard(manager->mutex());
    drawLayers(states, holder, outW, outH, screen);
  }
  // The pixels must be read while the target is still bound, since readPixels takes them from the
  // current frame buffer.
  std::vector<uint8_t> rows(static_cast<size_t>(outW * outH * 4));
  states->readPixels(0, 0, static_cast<int32_t>(outW), static_cast<int32_t>(outH), rows.data());
  states->popBlendState();
  states->setFrameBuffer(previous.get());
  states->setViewport(saved[0], saved[1], saved[2], saved[3]);
  // The next frame prepares the layers for the view again.
  manager->setNeedsDisplay();

  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  if (bitmap->setSize(outW, outH) != kZResultOK) return;
  // The rows read back lie outW * 4 bytes apart, while each destination comes from rowPointer, so
  // the bitmap may space its rows differently. With outH = 3, row 0 of the picture is row 2 of the
  // buffer.
  const size_t rowBytes = static_cast<size_t>(outW * 4);
  // GL numbers rows from the bottom; the picture's first row is the top.
  for (int64_t y = 0; y < outH; ++y)
    std::copy_n(rows.data() + static_cast<size_t>(outH - 1 - y) * rowBytes, rowBytes,
                bitmap->rowPointer(y));
  out = bitmap.get();
}
