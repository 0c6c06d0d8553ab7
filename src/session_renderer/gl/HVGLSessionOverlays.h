// The overlays of a session view (HVGLRenderer's part for them): the
// status, plain and combining notifiers, the recording indicator, the
// reconnect screen with its spinners, the connection-information panel,
// the playback panel and the in-session alert. It builds them into the
// view's trees, shows, hides and lays them out, and owns them; the
// renderer routes its operations here and wires their observers.
//
// Threading: main thread only, as the renderer's view-facing operations.
// Operations that change what shows answer the update-mask bits the
// screen tree must lay out on the next frame (0: none); the caller adds
// them. layout() runs inside the frame under the render manager's lock.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class HVGLAlert;
class HVGLBlinkNotifier;
class HVGLConnectionInfoPanel;
class HVGLNotifier;
class HVGLReconnectScreen;
class ZBitmap;
class ZDictionary;
class ZGLAnimatedSprite;
class ZGLRenderManager;
class ZGLRenderTree;
class ZGLSceneObject;
class ZString;

class HVGLSessionOverlays {
 public:
  HVGLSessionOverlays();
  ~HVGLSessionOverlays();
  HVGLSessionOverlays(const HVGLSessionOverlays&) = delete;
  HVGLSessionOverlays& operator=(const HVGLSessionOverlays&) = delete;

  // Makes the overlays: the centred ones into the root tree, the others
  // into the overlay tree, which it keeps.
  void build(ZGLRenderManager* manager, ZGLRenderTree* root, ZGLRenderTree* overlayTree);
  // Lets go of everything but the alert (its answer may still come).
  void clear();
  // Lets go of the alert too.
  void clearAlert();

  uint32_t showStatusNotifier(ZBitmap* icon, ZString* text, ZDictionary* style, double fadeIn,
                              double visible, double fadeOut);
  uint32_t showNotifier(ZString* text, ZDictionary* style, double fadeIn, double visible,
                        double fadeOut);
  uint32_t showCombiningNotifier(ZString* text, ZDictionary* style);
  void hideCombiningNotifier();
  void setRecordingImage(ZBitmap* bitmap);
  uint32_t setRecordingVisible(bool visible);
  void setConnectionInfoPanelImages(ZBitmap* background, ZBitmap* normal, ZBitmap* hovered,
                                    ZBitmap* pushed);
  void setConnectionInfoButtonTooltip(ZString* text);
  uint32_t showConnectionInfoPanel(ZBitmap* icon, ZString* title, ZString* subtitle,
                                   ZString* details);
  void hideConnectionInfoPanel();
  void setReconnectDimmerImage(ZBitmap* bitmap);
  void setDisplaySleepDimmerImage(ZBitmap* bitmap);
  uint32_t setReconnectText(ZString* text, bool reconnecting);
  // Replaces the playback panel (null: none); true when one was put into
  // the overlay tree, for the caller to place and show.
  bool setPlayerPanel(ZGLSceneObject* panel);
  // Places the playback panel at the bottom of the view rectangle.
  void placePlayerPanel(const ZRect& rect);
  // Shows the playback panel again (the pointer moved, a drag ended).
  void showPlayerPanel();
  // Shows the playback panel only when it is fully shown already: a drag
  // that ended keeps it up.
  void keepPlayerPanelUp();
  // The alert, made on first use with the manager; created says so, so
  // that the caller wires its answer. Null without an overlay tree.
  HVGLAlert* alertForShowing(ZGLRenderManager* manager, bool& created);
  // The frame's layout of the overlays the mask names.
  void layout(const ZRect& viewRect, uint32_t mask);

  bool isBuilt() const { return m_overlayTree != nullptr; }
  ZGLRenderTree* overlayTree() const { return m_overlayTree.get(); }
  HVGLNotifier* statusNotifier() const { return m_statusNotifier.get(); }
  HVGLNotifier* notifier() const { return m_notifier.get(); }
  HVGLNotifier* combiningNotifier() const { return m_combiningNotifier.get(); }
  HVGLReconnectScreen* reconnectScreen() const { return m_reconnectScreen.get(); }
  HVGLConnectionInfoPanel* connectionInfoPanel() const { return m_connectionInfoPanel.get(); }
  HVGLBlinkNotifier* recordingNotifier() const { return m_recordingNotifier.get(); }
  HVGLAlert* alert() const { return m_alert.get(); }

 private:
  ZSmartPtr<ZGLRenderTree> m_overlayTree;
  ZSmartPtr<ZGLAnimatedSprite> m_largeSpinner;
  ZSmartPtr<ZGLAnimatedSprite> m_smallSpinner;
  ZSmartPtr<ZGLSceneObject> m_playerPanel;
  ZSmartPtr<HVGLNotifier> m_statusNotifier;
  ZSmartPtr<HVGLNotifier> m_notifier;
  ZSmartPtr<HVGLNotifier> m_combiningNotifier;
  ZSmartPtr<HVGLReconnectScreen> m_reconnectScreen;
  ZSmartPtr<HVGLConnectionInfoPanel> m_connectionInfoPanel;
  ZSmartPtr<HVGLBlinkNotifier> m_recordingNotifier;
  ZSmartPtr<HVGLAlert> m_alert;
};
