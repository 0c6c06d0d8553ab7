// The playback panel of a recording played back: a translucent rounded
// panel drawn in the session's scene with a position bar above restart,
// play/pause and mute buttons, a volume slider, speed-down and speed-up
// buttons around the current speed, and the position and duration texts.
// Presses become the viewer's actions ("restart", "play", "pause",
// "volumeSet", "speedDown", "speedUp"); update() refreshes the controls
// from the viewer's player state dictionary. The session renderer shows
// and places the panel (setPlayerPanel).
//
// Threading: main thread. The controls' listeners run there, inside the
// scene's event dispatch, and call the viewer with no lock held. The panel
// owns its controls and holds the viewer and the renderer; it removes its
// listeners when it goes, so a control that outlives it in the scene calls
// no one.
#pragma once

#include "foundation/ZObject.h"

class HVGLPanel;
class HVGLRenderer;
class HVGLRoundedRectLabel;
class HVViewerWithActions;
class ZDictionary;
class ZGLButton;
class ZGLControl;
class ZGLRenderManager;
class ZGLSlider;
class ZGLSprite;
class ZGLTextLabel;

class HVPlayerPanel : public ZObject {
  Z_DECLARE_CLASS(HVPlayerPanel, ZObject)

 public:
  // Builds the panel on the renderer's render manager.
  HVPlayerPanel(HVGLRenderer* renderer, HVViewerWithActions* viewer);
  // The same on a render manager of its own (a scene without a session
  // renderer).
  HVPlayerPanel(ZGLRenderManager* manager, HVViewerWithActions* viewer);
  ~HVPlayerPanel() override;

  // Refreshes the controls from "isPlaying", "isFinished", "volume",
  // "speedString", "position", "positionString" and "durationString"; a
  // missing key reads as false, 0 or an empty text.
  void update(ZDictionary* state);

  HVGLPanel* panel() const { return m_panel.get(); }
  ZGLSlider* positionBar() const { return m_positionBar.get(); }
  ZGLButton* restartButton() const { return m_restartButton.get(); }
  ZGLButton* playPauseButton() const { return m_playPauseButton.get(); }
  ZGLButton* muteButton() const { return m_muteButton.get(); }
  ZGLSlider* volumeSlider() const { return m_volumeSlider.get(); }
  ZGLButton* speedDownButton() const { return m_speedDownButton.get(); }
  HVGLRoundedRectLabel* speedLabel() const { return m_speedLabel.get(); }
  ZGLButton* speedUpButton() const { return m_speedUpButton.get(); }
  ZGLTextLabel* positionLabel() const { return m_positionLabel.get(); }
  ZGLTextLabel* durationLabel() const { return m_durationLabel.get(); }
  bool isPlaying() const { return m_isPlaying; }
  bool isFinished() const { return m_isFinished; }
  float volume() const { return m_volume; }

 private:
  void build(ZGLRenderManager* manager);
  void listen();
  void setImages();
  void refreshPlayPause();
  void refreshMute();
  void send(const char* action, float value);
  void send(const char* action);
  void restartPressed(ZGLControl* control);
  void playPausePressed(ZGLControl* control);
  void mutePressed(ZGLControl* control);
  void volumeChanged(ZGLControl* control);
  void speedDownPressed(ZGLControl* control);
  void speedUpPressed(ZGLControl* control);

  ZSmartPtr<HVGLRenderer> m_renderer;
  ZSmartPtr<HVViewerWithActions> m_viewer;
  ZSmartPtr<ZGLRenderManager> m_manager;
  ZSmartPtr<HVGLPanel> m_panel;
  ZSmartPtr<ZGLSlider> m_positionBar;
  ZSmartPtr<ZGLButton> m_restartButton;
  ZSmartPtr<ZGLButton> m_playPauseButton;
  ZSmartPtr<ZGLButton> m_muteButton;
  ZSmartPtr<ZGLSlider> m_volumeSlider;
  ZSmartPtr<ZGLButton> m_speedDownButton;
  ZSmartPtr<HVGLRoundedRectLabel> m_speedLabel;
  ZSmartPtr<ZGLButton> m_speedUpButton;
  ZSmartPtr<ZGLTextLabel> m_positionLabel;
  ZSmartPtr<ZGLTextLabel> m_durationLabel;
  bool m_isPlaying = false;
  bool m_isFinished = false;
  float m_volume = 0;
  float m_rememberedVolume = 0;
  float m_lastSentVolume = 0;
};
