/*
 * Builds and arranges a dimmer over the whole view that carries one icon and a text. attach
 * creates the spinner, the picture and the label; applyReconnectText picks the visible icon and
 * decides whether input is held back; layout then measures and places both. Visibility has to take
 * effect before layout, which returns early for a screen not displayed and chooses the icon by the
 * spinner's state.
 */
#include "session_renderer/gl/HVGLReconnectScreen.h"

#include <cmath>

#include "foundation/ZString.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "session_renderer/gl/HVGLSpinner.h"

Z_CLASS_NAME_DEF(HVGLReconnectScreen);

void HVGLReconnectScreen::create(ZSmartPtr<HVGLReconnectScreen>& out,
                                 ZGLRenderManager* manager) {
  out = new HVGLReconnectScreen();
  out->attach(manager);
}

HVGLReconnectScreen::~HVGLReconnectScreen() = default;

void HVGLReconnectScreen::attach(ZGLRenderManager* manager) {
  HVGLDimmer::attach(manager);
  m_translucent = true;
  ZSmartPtr<ZColor> grey;
  ZColor::colorWithRGBA(grey, 48, 48, 48, 255);
  setColorNow(grey.get());
  m_blocksEvents = true;

  HVGLSpinner::create(m_spinner, manager);
  m_spinner->applyVisible(false);
  addChildNow(m_spinner.get());
  ZGLSprite::create(m_image, manager);
  m_image->applyVisible(false);
  addChildNow(m_image.get());
  ZGLTextLabel::create(m_label, manager);
  ZSmartPtr<ZFont> font;
  ZFont::systemFont(font, 13);
  m_label->applyFont(font.get());
  ZSmartPtr<ZColor> white;
  ZColor::whiteColor(white);
  m_label->applyTextColor(white.get());
  addChildNow(m_label.get());
}

void HVGLReconnectScreen::layout(const ZRect& r) {
  if (!isDisplayed()) return;
  const ZSize text = m_label->measuredTextSize();
  const double tw = text.width, th = text.height;
  // The picture is the fallback whenever the spinner is hidden.
  ZGLSprite* icon = m_spinner->isVisible() ? static_cast<ZGLSprite*>(m_spinner.get())
                                           : m_image.get();
  int32_t iconWidth = 0, iconHeight = 0;
  icon->bitmapSizeInPoints(iconWidth, iconHeight);
  const double iw = iconWidth, ih = iconHeight;
  // The y axis points up, so the label takes the lower part. With height 140, origin 10, icon 32
  // and text 16 the block starts at 56 and the icon at 72.
  const double blockY = (r.size.height - ih - th) * 0.5 + r.origin.y;
  icon->setFrame(ZRect{{std::trunc((r.size.width - iw) * 0.5 + r.origin.x), std::trunc(blockY + th)},
                       {iw, ih}});
  m_label->setFrame(ZRect{{std::trunc((r.size.width - tw) * 0.5 + r.origin.x), std::trunc(blockY)},
                          {std::trunc(tw), std::trunc(th)}});
  // Children are centred in the given rectangle, but the dim itself takes the root view's.
  if (ZGLRenderManager* manager = renderManager()) setFrame(manager->rootViewRect());
}

bool HVGLReconnectScreen::applyReconnectText(ZString* text, bool reconnecting) {
  m_label->setText(text);
  // Leaves early, so icons and input blocking keep their last state.
  if (!text) {
    setVisible(false);
    return false;
  }
  setVisible(true);
  m_spinner->setVisible(reconnecting);
  m_image->setVisible(!reconnecting);
  m_blocksEvents = reconnecting;
  return true;
}
