// The screen that dims the session view while the connection is being
// re-established (a spinner above a text; input is held back) or while the
// remote display sleeps (a picture; input passes through). Icon and text
// form one block centred in the remote screen's visible area; the dim
// covers the whole view.
//
// The session renderer drives it: it sets the spinner's and the picture's
// bitmaps, passes its reconnect text on through applyReconnectText and lays
// the screen out when that asks for it.
//
// Threading: main thread (the scene's). No callbacks.
#pragma once

#include "session_renderer/gl/HVGLDimmer.h"

class ZString;
class ZGLTextLabel;
class HVGLSpinner;

class HVGLReconnectScreen : public HVGLDimmer {
  Z_DECLARE_CLASS(HVGLReconnectScreen, HVGLDimmer)

 public:
  static void create(ZSmartPtr<HVGLReconnectScreen>& out, ZGLRenderManager* manager);
  ~HVGLReconnectScreen() override;

  // A translucent dark grey dimmer that holds input back, with a hidden
  // spinner, a hidden picture and a white label of 13 points.
  void attach(ZGLRenderManager* manager) override;

  using ZGLSceneObject::layout;
  // Centres icon and text in the rectangle and covers the root view;
  // nothing while the screen is not displayed.
  void layout(const ZRect& rect);

  // The renderer's reconnect text: none hides the screen and changes
  // nothing else; any text, empty included, shows it with the spinner
  // while reconnecting, else the picture, and holds input back only while
  // reconnecting. Answers whether the screen wants a layout pass.
  bool applyReconnectText(ZString* text, bool reconnecting);

  HVGLSpinner* spinner() const { return m_spinner.get(); }
  ZGLSprite* image() const { return m_image.get(); }
  ZGLTextLabel* label() const { return m_label.get(); }

 protected:
  HVGLReconnectScreen() = default;

 private:
  ZSmartPtr<HVGLSpinner> m_spinner;
  ZSmartPtr<ZGLSprite> m_image;
  ZSmartPtr<ZGLTextLabel> m_label;
};
