// The connection-information card of a session view: a round icon, a
// title with a subtitle beside it, a details text along the bottom and a
// copy button, over a stretched background image. It sits in the lower
// right corner of the rectangle it is laid out in, fades in and out, and
// hides itself once faded out so that it takes no input.
//
// Properties: 22 background (a ZBitmap; none drops it), 23 margins (a
// ZGLMarginValue; none sets all four to 0), 24 icon size and 25 inner
// spacing (ZNumber points; none sets 0).
//
// Threading: main thread. The setters go through the render manager's
// transactions; layout, the apply forms and the passes run on the main
// thread under the manager's lock. The button's listeners are its owner's.
#pragma once

#include "gl/scene/ZGLMarginValue.h"
#include "gl/scene/objects/ZGLLayer.h"

class ZBitmap;
class ZFont;
class ZGLButton;
class ZGLTextLabel;
class ZString;

enum HVGLConnectionInfoPanelKey : uint32_t {
  kHVGLInfoPanelKeyBackground = 22,
  kHVGLInfoPanelKeyMargins = 23,
  kHVGLInfoPanelKeyIconSize = 24,
  kHVGLInfoPanelKeyInnerSpacing = 25,
};

class HVGLConnectionInfoPanel : public ZGLLayer {
  Z_DECLARE_CLASS(HVGLConnectionInfoPanel, ZGLLayer)

 public:
  static void create(ZSmartPtr<HVGLConnectionInfoPanel>& out, ZGLRenderManager* manager);
  ~HVGLConnectionInfoPanel() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Makes the five children; the panel starts hidden and transparent.
  void attach(ZGLRenderManager* manager) override;
  // Hides the panel once it has faded out.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  // The children take the panel's alpha.
  void applyAlpha(float alpha) override;
  // The background stretched over the whole card, its middle row and
  // column repeated.
  void drawContent(const ZRect& pixels, ZBitmapCanvas* canvas) override;

  void setBackground(ZBitmap* bitmap);
  void setMargins(const ZGLMargins& margins);
  void setIconSize(double size);
  void setInnerSpacing(double spacing);
  void setIcon(ZBitmap* bitmap);
  void setTitle(ZString* text);
  void setSubtitle(ZString* text);
  void setDetails(ZString* text);
  void setTitleFont(ZFont* font);
  void setSubtitleFont(ZFont* font);
  void setDetailsFont(ZFont* font);

  // Shown, then the alpha moves to 1 (show) or 0 (hide) over the duration,
  // from where it stands: a half-visible panel takes half the time.
  void show(float duration);
  void hide(float duration);
  // Shown; one fade in over fadeIn, held for hold, out over fadeOut.
  void flash(float fadeIn, float hold, float fadeOut);

  using ZGLLayer::layout;
  // Sizes the card and its children from the texts, icon, button image and
  // background, and puts it in the lower right corner of rect.
  void layout(const ZRect& rect);

  ZGLSprite* icon() const { return m_icon.get(); }
  ZGLTextLabel* titleLabel() const { return m_title.get(); }
  ZGLTextLabel* subtitleLabel() const { return m_subtitle.get(); }
  ZGLTextLabel* detailsLabel() const { return m_details.get(); }
  // The copy button: its owner gives it images and a hint and listens to it.
  ZGLButton* button() const { return m_button.get(); }

  ZBitmap* backgroundNow() const { return m_background.get(); }
  const ZGLMargins& marginsNow() const { return m_margins; }
  double iconSizeNow() const { return m_iconSize; }
  double innerSpacingNow() const { return m_innerSpacing; }

 private:
  HVGLConnectionInfoPanel() = default;

  // The newest value of a number property (queued, else applied).
  double numberProperty(uint32_t key) const;

  ZSmartPtr<ZBitmap> m_background;
  ZSmartPtr<ZGLSprite> m_icon;
  ZSmartPtr<ZGLTextLabel> m_title;
  ZSmartPtr<ZGLTextLabel> m_subtitle;
  ZSmartPtr<ZGLTextLabel> m_details;
  ZSmartPtr<ZGLButton> m_button;
  ZGLMargins m_margins{0, 10, 10, 0};
  double m_iconSize = 28;
  double m_innerSpacing = 10;
};
