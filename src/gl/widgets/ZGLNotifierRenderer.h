// The render manager's root tree, drawn after every other tree without
// clearing their picture. It holds what belongs to the whole surface: the
// view rectangle in points and in pixels (the pixel one also sets the
// backend viewport), the pointer location, the hint (tool-tip) of the
// control under the pointer, a toast notification, and the bottom-left
// frame-rate and information labels, and overlays: objects outside the
// children that the root prepares and draws with itself and that take its
// scale factors. The class registers under its name so
// that the manager makes its root one whenever the widgets are linked.
// Properties 29 to 40; 34 and 35 are bookkeeping keys whose apply does
// nothing: 34 reads true only while the entry that starts the half second
// after a hint was hidden is pending, and 35 only times the toast's fade-in.
//
// The hint is a text label that the root owns as a child. Showing it is a
// delayed transaction on key 33, so that it appears after hintDelay unless a
// hint is still visible or was hidden a moment ago; applying the key lays
// the label out near the pointer and runs its alpha through fade-in, show
// time and fade-out in one pulse animation.
//
// Threading: the property setters and getters on any thread, through the
// render manager. applyProperty, setBoundingRect, setFrameRate,
// setInfoText and the MGLRootRenderer operations named main-thread run on
// the main thread under the manager's lock. The hint and toast operations
// run on the main thread (controls call them from their handlers).
#pragma once

#include "foundation/ZGeometry.h"
#include "gl/scene/ZGLMarginValue.h"
#include "gl/scene/objects/MGLRootRenderer.h"
#include "gl/scene/objects/ZGLRenderTree.h"

class ZBitmap;
class ZColor;
class ZFont;
class ZString;
class ZGLControl;
class ZMutableArray;
class ZGLSprite;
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
  // Every displayed overlay with the same info first, then the tree.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  // The tree, then every displayed overlay over it.
  void render(ZGLRenderInfo* info) override;
  // Stored, then set on every overlay.
  void applyContentScale(float scale) override;
  void applyBitmapScale(float scale) override;
  void applyFontScale(float scale) override;

  // Main thread, under the manager's lock when there is a manager.
  void addOverlay(ZGLSceneObject* object);

  ZRect viewRect() const override;
  void setViewRect(const ZRect& rect) override;
  ZRect viewPixelRect() const;
  void setViewPixelRect(const ZRect& rect);
  ZGLMargins margins() const;
  void setMargins(const ZGLMargins& margins);
  ZPoint pointerLocation() const;
  void setPointerLocation(const ZPoint& point) override;
  float hintFadeIn() const;
  void setHintFadeIn(float seconds);
  float hintShowTime() const;
  void setHintShowTime(float seconds);
  float hintFadeOut() const;
  void setHintFadeOut(float seconds);
  float toastSpacing() const;
  void setToastSpacing(float points);
  void hintLabel(ZSmartPtr<ZGLTextLabel>& out) const;
  // The control whose hint is shown or about to be (key 33), or null.
  void hintControl(ZSmartPtr<ZGLControl>& out) const;
  // True for half a second after a hint was hidden with the flag set.
  bool isHintRecentlyHidden() const;
  // False for null.
  bool isHintControl(ZGLControl* control) const;

  // The hint is wanted for the control: at once when a hint is visible or
  // was hidden a moment ago, else after hintDelay.
  void showHint(ZGLControl* control);
  // Hides the hint only if it is the control's.
  void hideHint(ZGLControl* control);
  // Shows the control's hint again at once (with its new text) if it is the
  // current one.
  void refreshHint(ZGLControl* control);
  // Hides any hint; recently starts the half second in which the next hint
  // shows at once.
  void setHintHidden(bool recently);

  // Toast positions.
  enum ToastPosition : int32_t {
    kToastCenter = 0,
    kToastTopRight = 1,
    kToastBottomRight = 2,
    kToastBottomLeft = 4,
  };
  // Fades in a text over an optional background image (stretched about its
  // middle to fit the text) with an optional icon, at a position; nothing
  // while the previous toast is still fading in.
  void showToast(ZBitmap* background, ZBitmap* icon, ZString* text, int32_t position,
                 float fadeIn);
  // The same, then fades out over fadeOut after fadeIn + showTime.
  void showToastFor(ZBitmap* background, ZBitmap* icon, ZString* text, int32_t position,
                    float fadeIn, float showTime, float fadeOut);
  void hideToast(float fadeOut);
  // The font of the toast text (bold system font of 16 points without one).
  void setToastFont(ZFont* font);
  ZGLTextLabel* toastLabel() const { return m_toastLabel.get(); }
  ZGLSprite* toastIcon() const { return m_toastIcon.get(); }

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
  template <class Op>
  void forEachOverlay(bool displayedOnly, Op op);
  // Rendering side: store the control and present its hint, or hide it.
  void presentHint(ZGLControl* control);
  void dismissHint(bool recently);
  void layOutHint();
  void animateHintControl(ZObject* value, float delay);
  bool showToastNow(ZBitmap* background, ZBitmap* icon, ZString* text, int32_t position,
                    float fadeIn);
  void placeToast(const ZSize& bounds, bool direct);
  void placeToastIcon(const ZSize& bounds, bool direct);

  float m_hintFadeIn = 0.0f;
  float m_hintShowTime = 10.0f;
  float m_hintFadeOut = 1.0f;
  float m_hintDelay = 1.0f;
  float m_hintFontSize = 12.0f;
  float m_hintPadding = 5.0f;
  ZSmartPtr<ZColor> m_hintBackgroundColor;
  ZSmartPtr<ZGLTextLabel> m_hintLabel;
  ZSmartPtr<ZGLControl> m_hintControl;
  ZSmartPtr<ZGLSprite> m_toastIcon;
  ZSmartPtr<ZGLTextLabel> m_toastLabel;
  ZSmartPtr<ZFont> m_toastFont;
  int32_t m_toastPosition = kToastCenter;
  float m_toastSpacing = 10.0f;
  ZGLMargins m_toastMargins;
  // The toast's measured text height and icon size, for placing it again.
  double m_toastTextHeight = 0;
  ZSize m_toastIconSize;
  ZSmartPtr<ZMutableArray> m_overlays;
  ZSmartPtr<ZGLTextLabel> m_infoLabel;
  ZSmartPtr<ZGLTextLabel> m_frameRateLabel;
  ZRect m_viewRect;
  ZRect m_viewPixelRect;
  ZPoint m_pointerLocation;
};
