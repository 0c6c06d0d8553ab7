// The render manager's root tree, drawn after every other tree without
// clearing their picture. It holds what belongs to the whole surface: the
// view rectangle in points and in pixels (the pixel one also sets the
// backend viewport), the pointer location, the hint timings, the toast
// spacing and margins, and the bottom-left frame-rate and information
// labels. The class registers under its name so that the manager makes its
// root one whenever the widgets are linked.
// Properties 29 to 40; 34 and 35 are bookkeeping keys whose apply does
// nothing.
//
// Threading: the property setters and getters on any thread, through the
// render manager. applyProperty, setBoundingRect, setFrameRate,
// setInfoText and the MGLRootRenderer operations named main-thread run on
// the main thread under the manager's lock.
#pragma once

#include "foundation/ZGeometry.h"
#include "gl/scene/ZGLMarginValue.h"
#include "gl/scene/objects/MGLRootRenderer.h"
#include "gl/scene/objects/ZGLRenderTree.h"

class ZString;
class ZGLTextLabel;

enum ZGLNotifierKey : uint32_t {
  kZGLNotifierKeyHintLabel = 29,
  kZGLNotifierKeyHintFadeIn = 30,
  kZGLNotifierKeyHintShowTime = 31,
  kZGLNotifierKeyHintFadeOut = 32,
  kZGLNotifierKeyHintControl = 33,
  kZGLNotifierKeyHintRecentlyHidden = 34,
  kZGLNotifierKeyToastTimer = 35,
  kZGLNotifierKeyViewRect = 36,
  kZGLNotifierKeyViewPixelRect = 37,
  kZGLNotifierKeyToastSpacing = 38,
  kZGLNotifierKeyToastMargins = 39,
  kZGLNotifierKeyPointerLocation = 40,
};

class ZGLNotifierRenderer : public ZGLRenderTree, public MGLRootRenderer {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLNotifierRenderer, ZGLRenderTree, MGLRootRenderer)

 public:
  ZGLNotifierRenderer();
  ~ZGLNotifierRenderer() override;
  static ZObject* createInstance();
  static void create(ZSmartPtr<ZGLNotifierRenderer>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The tree's behaviour, then a clear mask of 0 applied at once: the root
  // draws over the other trees.
  void setRenderManager(ZGLRenderManager* manager) override;
  void attach(ZGLRenderManager* manager) override;
  // The tree's behaviour, then the corner labels go back to the corner.
  void setBoundingRect(const ZRect& rect) override;

  ZRect viewRect() const override;
  void setViewRect(const ZRect& rect);
  ZRect viewPixelRect() const;
  void setViewPixelRect(const ZRect& rect);
  ZGLMargins margins() const;
  void setMargins(const ZGLMargins& margins);
  ZPoint pointerLocation() const;
  void setPointerLocation(const ZPoint& point);
  float hintFadeIn() const;
  void setHintFadeIn(float seconds);
  float hintShowTime() const;
  void setHintShowTime(float seconds);
  float hintFadeOut() const;
  void setHintFadeOut(float seconds);
  float toastSpacing() const;
  void setToastSpacing(float points);
  void hintLabel(ZSmartPtr<ZGLTextLabel>& out) const;

  // Corner labels, created on first use (any thread, under the manager's
  // lock when there is a manager).
  ZGLTextLabel* frameRateLabel();
  ZGLTextLabel* infoLabel();
  // Main thread: set the label's text and place it.
  void setFrameRate(double framesPerSecond);
  virtual void setInfoText(ZString* text);

  // MGLRootRenderer.
  bool frameRateLabelShownNow() const override;
  bool showsFrameRate() override;
  void setShowsFrameRate(bool shown) override;
  void showFrameRate(double framesPerSecond) override { setFrameRate(framesPerSecond); }

 private:
  void setFloat(float value, uint32_t key);
  float floatProperty(uint32_t key) const;
  void placeCornerLabel(ZGLTextLabel* label, double height);

  float m_hintFadeIn = 0.0f;
  float m_hintShowTime = 10.0f;
  float m_hintFadeOut = 1.0f;
  ZSmartPtr<ZGLTextLabel> m_hintLabel;
  ZSmartPtr<ZObject> m_hintControl;
  float m_toastSpacing = 10.0f;
  ZGLMargins m_toastMargins;
  ZSmartPtr<ZGLTextLabel> m_infoLabel;
  ZSmartPtr<ZGLTextLabel> m_frameRateLabel;
  ZRect m_viewRect;
  ZRect m_viewPixelRect;
  ZPoint m_pointerLocation;
};
