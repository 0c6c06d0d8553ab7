// The question asked inside the session view: a notifier with a text, one
// titled button (yes) and a small round close button that shows while the
// pointer is over it. A click on either button, its own timer running out
// or a hide ends the wait, and the result observers hear how:
// kYes, kClosed or kFadedOut. While not waiting it lets clicks through to
// what lies below it. The renderer keeps one and reuses it.
//
// Style keys beyond the notifier's: "yesButtonTitle", "normalButtonBackground",
// "pushedButtonBackground", "hoveredButtonBackground",
// "disabledButtonBackground", "textColor", "disabledTextColor",
// "yesButtonEnabled".
//
// Threading: main thread (the scene's). The result observers run on the
// main thread: after a click inside the button's handler, after a fade-out
// inside the frame's transaction step, under the render manager's lock
// (the transition notice that decides the fade-out result arrives there).
#pragma once

#include <cstdint>

#include "foundation/ZSelector.h"
#include "session_renderer/gl/HVGLNotifier.h"

class ZColor;
class ZGLButton;
class ZGLControl;
class HVGLRoundedRectLabel;

class HVGLAlert : public HVGLNotifier {
  Z_DECLARE_CLASS(HVGLAlert, HVGLNotifier)

 public:
  enum Result : int32_t { kYes = 0, kFadedOut = -2, kClosed = -3 };
  using ResultList = ZSelectorList<HVGLAlert*, int32_t>;

  static void create(ZSmartPtr<HVGLAlert>& out, ZGLRenderManager* manager);
  ~HVGLAlert() override;

  // The notifier's parts with a 12-point text, the title labels and the
  // two buttons; laid out in a 1 x 1 parent.
  void attach(ZGLRenderManager* manager) override;
  // Also hides the close button once the alert rests at alpha 0.
  void render(ZGLRenderInfo* info) override;
  // Hover events while waiting: the close button shows under the pointer,
  // and leaving restarts the fade-out of a timed alert.
  void handleHiLevel(ZGLHiLevelEvent* event) override;
  // Only while waiting, anywhere in its frame.
  bool hitTestPoint(const ZPoint& point) override;
  // Also to the yes button.
  void applyAlpha(float alpha) override;
  void layout(const ZRect& parent) override;
  // The notifier's keys, then the buttons' images and the yes button's
  // enabled flag.
  void applyStyle(ZDictionary* style) override;

  using HVGLNotifier::show;
  // Asks: duration above 0 shows it for that many seconds, below 0 until
  // answered; 0 takes a shown alert down without a result.
  void show(ZString* text, ZString* yesTitle, ZDictionary* style, double duration);

  ZGLButton* yesButton() const { return m_yesButton.get(); }
  ZGLButton* closeButton() const { return m_closeButton.get(); }
  bool awaitingAnswer() const { return m_awaitingAnswer; }
  double displayDuration() const { return m_displayDuration; }

  // The close cross: a filled circle in fill with two strokes in stroke, 16
  // points at the content scale (main thread).
  void closeCross(ZSmartPtr<ZBitmap>& out, ZColor* stroke, ZColor* fill) const;

  ResultList m_resultObservers;

 protected:
  HVGLAlert();

 private:
  void onButton(ZGLControl* button);
  void onTransitionEnded(ZGLObject* object, uint32_t key);
  // The title drawn by the label on a rounded background.
  static void titleImage(ZSmartPtr<ZBitmap>& out, HVGLRoundedRectLabel* label, ZString* title,
                         ZColor* textColor, ZColor* background);
  void animateCloseButton(float from, float to, float duration);

  ZSmartPtr<HVGLRoundedRectLabel> m_normalTitleLabel;
  ZSmartPtr<HVGLRoundedRectLabel> m_pushedTitleLabel;
  ZSmartPtr<HVGLRoundedRectLabel> m_hoveredTitleLabel;
  ZSmartPtr<HVGLRoundedRectLabel> m_disabledTitleLabel;
  ZSmartPtr<ZGLButton> m_yesButton;
  ZSmartPtr<ZGLButton> m_closeButton;
  double m_displayDuration = 0.0;
  bool m_awaitingAnswer = false;
};
