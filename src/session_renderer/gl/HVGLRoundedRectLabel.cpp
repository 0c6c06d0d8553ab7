/*
 * Paints a label's background as a filled rounded rectangle with the text over it, either in the
 * normal drawing pass or into a bitmap of its own. drawContent does the painting from the label's
 * current values. renderImage makes a fresh canvas of the frame's pixel size and runs the same
 * drawContent on it, so both routes share one drawing path. Sizes in points become pixels through
 * the content scale.
 */
#include "session_renderer/gl/HVGLRoundedRectLabel.h"

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"

Z_CLASS_NAME_DEF(HVGLRoundedRectLabel);

void HVGLRoundedRectLabel::create(ZSmartPtr<HVGLRoundedRectLabel>& out,
                                  ZGLRenderManager* manager) {
  out = new HVGLRoundedRectLabel();
  out->attach(manager);
}

HVGLRoundedRectLabel::~HVGLRoundedRectLabel() = default;

void HVGLRoundedRectLabel::drawContent(const ZRect&, ZBitmapCanvas* canvas) {
  ZBitmap* pixels = canvas ? canvas->bitmap() : nullptr;
  if (!pixels) return;
  const ZIntSize size = pixels->size();
  // Clearing first leaves the area outside the round corners transparent and removes whatever the
  // bitmap held before.
  canvas->fillRect(0, ZIntRect{{0, 0}, {size.width, size.height}});
  ZSmartPtr<ZObject> fill;
  propertyValue(fill, kZGLTextLabelKeyBackgroundColor);
  if (auto* color = zCast<ZColor>(fill.get())) {
    canvas->setFillColor(color);
    canvas->fillRoundedRect(
        ZRect{{0, 0}, {static_cast<double>(size.width), static_cast<double>(size.height)}},
        m_cornerRadius * contentScaleNow());
  }
  // Without text, font or text colour the background stands alone.
  if (!textNow() || !drawingFontNow() || !textColorNow()) return;
  canvas->setTextColor(textColorNow());
  canvas->setCanvasFlag(canvasFlagNow());
  canvas->drawTextInRect(textNow(), drawingFontNow(), alignmentNow(), lineBreakModeNow(),
                         textPixelRect());
}

void HVGLRoundedRectLabel::renderImage(ZSmartPtr<ZBitmap>& out) {
  // Cleared first, so the early returns below hand back null even if the caller passed in a
  // bitmap.
  out = nullptr;
  const ZRect f = frameNow();
  const double scale = contentScaleNow();
  const auto width = static_cast<int64_t>(f.size.width * scale);
  const auto height = static_cast<int64_t>(f.size.height * scale);
  if (width <= 0 || height <= 0) return;
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* states = manager ? manager->stateManager() : nullptr;
  ZSmartPtr<ZBitmap> image;
  ZBitmap::createPlatform(image, kZBitmapFormatBGRA32, states ? states->context() : nullptr);
  if (!image || image->setSize(width, height) != kZResultOK) return;
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, image.get());
  drawContent(ZRect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}},
              canvas.get());
  out = image;
}
