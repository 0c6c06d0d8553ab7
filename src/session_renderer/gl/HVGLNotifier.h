// The message bubble of the session scene: a sprite drawn from a background
// image stretched about its middle, with an optional picture above a text
// that may hold links, placed at one of seven positions inside its parent.
// It fades in, stays and fades out by itself, and stays up while the
// pointer rests on it. Touch, mouse, pen and gesture events that reach it
// end there; only hover events are looked at.
//
// Properties: 21 background (ZBitmap), 22 position (ZNumber), 23 margins
// (ZGLMarginValue), 24 style (ZDictionary, applied with applyStyle).
//
// Threading: main thread (the scene's). Setters queue through the render
// manager and take effect in the next frame. The link observers run on the
// main thread inside the label's handler, under the manager's lock when
// dispatch holds it. The notifier owns its picture sprite and its label.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZSelector.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZBitmap;
class ZDictionary;
class ZString;
class ZGLLinkLabel;

enum HVGLNotifierKey : uint32_t {
  kHVGLNotifierKeyBackground = 21,
  kHVGLNotifierKeyPosition = 22,
  kHVGLNotifierKeyMargins = 23,
  kHVGLNotifierKeyStyle = 24,
};

class HVGLNotifier : public ZGLSprite {
  Z_DECLARE_CLASS(HVGLNotifier, ZGLSprite)

 public:
  // Placement codes inside the parent rectangle.
  enum Position : int32_t {
    kCentre = 0,
    kBottomRight = 1,
    kTopRight = 2,
    kBottomLeft = 3,
    kTopLeft = 4,
    kBottomCentre = 5,
    kTopCentre = 6,
  };

  // Told (link, phase): 0 entered, 1 stayed over, 2 left.
  using LinkHoverList = ZSelectorList<ZString*, int32_t>;
  using LinkClickList = ZSelectorList<ZString*>;

  static void create(ZSmartPtr<HVGLNotifier>& out, ZGLRenderManager* manager);
  ~HVGLNotifier() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Makes the picture sprite and the label, then hides itself.
  void attach(ZGLRenderManager* manager) override;
  // Draws, then hides itself once its alpha rests at 0.
  void render(ZGLRenderInfo* info) override;
  void handleTouch(ZGLMultiTouchEvent* event) override;
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  // Hover events keep the notifier up under the pointer; others end here.
  void handleHiLevel(ZGLHiLevelEvent* event) override;
  // Also to the picture and the label.
  void applyAlpha(float alpha) override;

  using ZGLSceneObject::layout;
  // Sizes the notifier around its picture and text, lays them out and
  // places it in the parent rectangle by its position. Main thread.
  virtual void layout(const ZRect& parent);
  // Reads the style keys; an absent "position" means bottom right.
  virtual void applyStyle(ZDictionary* style);

  // Through the manager.
  void setBackground(ZBitmap* background);
  void setPosition(int32_t position);
  void setMargins(double left, double right, double bottom, double top);
  void setStyle(ZDictionary* style);

  // Fades in over fadeIn seconds and stays.
  void show(float fadeIn);
  // Fades in, stays visible seconds, fades out; hovering keeps it up.
  void showTemporarily(float fadeIn, float visible, float fadeOut);
  void fadeOut(float seconds);

  ZGLSprite* imageSprite() const { return m_imageSprite.get(); }
  ZGLLinkLabel* label() const { return m_label.get(); }
  ZBitmap* backgroundNow() const { return m_background.get(); }
  int32_t positionNow() const { return m_position; }
  float fadeOutDuration() const { return m_fadeOutDuration; }
  ZBitmap* canvasBitmap() const { return m_canvasBitmap.get(); }

  double m_marginLeft = 10.0, m_marginRight = 10.0, m_marginBottom = 10.0, m_marginTop = 10.0;
  // Multiplied by the third (font) scale factor.
  double m_paddingLeft = 10.0, m_paddingRight = 10.0, m_paddingBottom = 10.0,
         m_paddingTop = 10.0;

  LinkHoverList m_linkHoverObservers;
  LinkClickList m_linkClickObservers;

 protected:
  HVGLNotifier() = default;

  // Enlarges the size to the background's and paints the background into
  // the canvas bitmap; reports whether each dimension was kept.
  void fitBackground(double& width, double& height, bool& fitsWidth, bool& fitsHeight);
  // The origin for a size inside the parent by the position code; the
  // current one for an unknown code.
  ZPoint placement(const ZRect& parent, double width, double height) const;
  // Dispatches a move at the last pointer location when it lies on the
  // notifier, so that hover tracking starts under a pointer at rest.
  void startHoverUnderPointer();
  // Hover phases 0 and 1: a fade-out under the pointer is called off.
  void keepUpUnderPointer();
  void setFadeOutDuration(float seconds) { m_fadeOutDuration = seconds; }
  // The pointer location the root recorded last.
  bool lastPointerLocation(ZPoint& out) const;

 private:
  void onLinkHover(ZGLLinkLabel* label, ZString* link, int32_t phase);
  void onLinkClick(ZGLLinkLabel* label, ZString* link);

  ZSmartPtr<ZBitmap> m_background;
  ZSmartPtr<ZGLSprite> m_imageSprite;
  ZSmartPtr<ZGLLinkLabel> m_label;
  int32_t m_position = kCentre;
  float m_fadeOutDuration = -1.0f;
  ZSmartPtr<ZBitmap> m_canvasBitmap;
};
