/*
 * Builds what is drawn over a session view, then fills, shows, hides and places it on request.
 * build() comes first: before it and after clear() the overlays it makes are null, and operations
 * on them do nothing or answer 0. A show operation sets the content, starts the overlay and
 * returns its update bit; the caller gathers the bits and passes them to layout() in the frame,
 * which places just the overlays they name. The playback panel comes from the caller, and the
 * alert is made on first use and outlives clear().
 */
#include "session_renderer/gl/HVGLSessionOverlays.h"
#include "foundation/ZThread.h"

#include <algorithm>
#include <cmath>

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/objects/ZGLAnimatedSprite.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLLinkLabel.h"
#include "session_renderer/gl/HVGLAlert.h"
#include "session_renderer/gl/HVGLBlinkNotifier.h"
#include "session_renderer/gl/HVGLConnectionInfoPanel.h"
#include "session_renderer/gl/HVGLNotifier.h"
#include "session_renderer/gl/HVGLPanel.h"
#include "session_renderer/gl/HVGLReconnectScreen.h"
#include "session_renderer/gl/HVGLScrollRenderer.h"
#include "session_renderer/gl/HVGLSpinner.h"

namespace {

constexpr float kRecordingFadeInSeconds = 0.5f;
constexpr float kPanelDuration = 0.25f;
constexpr double kPlayerPanelMargin = 16.0;

}  // namespace

HVGLSessionOverlays::HVGLSessionOverlays() = default;
HVGLSessionOverlays::~HVGLSessionOverlays() = default;

// The overlay tree must not be null, as it is used without a check. The root may be: the status
// and combining notifiers are then still made, but belong to no tree.
void HVGLSessionOverlays::build(ZGLRenderManager* manager, ZGLRenderTree* root,
                                ZGLRenderTree* overlayTree) {
  ZAssertMainThread();
  m_overlayTree = overlayTree;
  ZGLAnimatedSprite::create(m_largeSpinner, manager);
  ZGLAnimatedSprite::create(m_smallSpinner, manager);
  for (ZGLAnimatedSprite* spinner : {m_largeSpinner.get(), m_smallSpinner.get()}) {
    // Both start hidden, so building the overlays puts no spinner on the screen.
    spinner->setVisible(false);
    m_overlayTree->addChild(spinner);
  }
  m_largeSpinner->setFrame(ZRect{{0, 0}, {150, 150}});
  m_smallSpinner->setFrame(ZRect{{0, 0}, {100, 100}});

  HVGLNotifier::create(m_statusNotifier, manager);
  m_statusNotifier->setPosition(HVGLNotifier::kCentre);
  if (root) root->addChild(m_statusNotifier.get());

  HVGLNotifier::create(m_notifier, manager);
  m_notifier->setPosition(HVGLNotifier::kTopLeft);
  m_overlayTree->addChild(m_notifier.get());

  HVGLNotifier::create(m_combiningNotifier, manager);
  m_combiningNotifier->setPosition(HVGLNotifier::kTopCentre);
  if (root) root->addChild(m_combiningNotifier.get());

  HVGLBlinkNotifier::create(m_recordingNotifier, manager);
  m_recordingNotifier->setPosition(HVGLNotifier::kTopRight);
  m_overlayTree->addChild(m_recordingNotifier.get());

  HVGLReconnectScreen::create(m_reconnectScreen, manager);
  // Hidden explicitly, like the spinners; the notifiers need no such call because they start
  // transparent.
  m_reconnectScreen->applyVisible(false);
  m_overlayTree->addChild(m_reconnectScreen.get());

  HVGLConnectionInfoPanel::create(m_connectionInfoPanel, manager);
  m_overlayTree->addChild(m_connectionInfoPanel.get());
}

// Drops the references without taking anything out of its tree. With the overlay tree gone
// isBuilt() turns false, setPlayerPanel() refuses a panel and alertForShowing() answers null,
// although an alert made earlier is still held and can still be laid out.
void HVGLSessionOverlays::clear() {
  ZAssertMainThread();
  m_overlayTree = nullptr;
  m_largeSpinner = nullptr;
  m_smallSpinner = nullptr;
  m_playerPanel = nullptr;
  m_statusNotifier = nullptr;
  m_notifier = nullptr;
  m_combiningNotifier = nullptr;
  m_reconnectScreen = nullptr;
  m_connectionInfoPanel = nullptr;
  m_recordingNotifier = nullptr;
}

// Until this runs, alertForShowing() keeps handing out the same alert with created false.
// Afterwards its next call makes a new one, which the caller has to wire again.
void HVGLSessionOverlays::clearAlert() {
  ZAssertMainThread();
  m_alert = nullptr;
}

// Content and style are set before the notifier starts, so that it does not come up with the last
// message. The three times are the fade in, the stay and the fade out, in that order.
uint32_t HVGLSessionOverlays::showStatusNotifier(ZBitmap* icon, ZString* text, ZDictionary* style,
                                                 double fadeIn, double visible, double fadeOut) {
  ZAssertMainThread();
  if (!m_statusNotifier) return 0;
  if (ZGLSprite* picture = m_statusNotifier->imageSprite()) picture->setBitmap(icon);
  if (ZGLLinkLabel* label = m_statusNotifier->label()) label->setText(text);
  m_statusNotifier->setStyle(style);
  m_statusNotifier->showTemporarily(static_cast<float>(fadeIn), static_cast<float>(visible),
                                    static_cast<float>(fadeOut));
  return kHVGLUpdateStatusNotifier;
}

uint32_t HVGLSessionOverlays::showNotifier(ZString* text, ZDictionary* style, double fadeIn,
                                           double visible, double fadeOut) {
  ZAssertMainThread();
  if (!m_notifier) return 0;
  if (ZGLLinkLabel* label = m_notifier->label()) label->setText(text);
  m_notifier->setStyle(style);
  m_notifier->showTemporarily(static_cast<float>(fadeIn), static_cast<float>(visible),
                              static_cast<float>(fadeOut));
  return kHVGLUpdateNotifier;
}

uint32_t HVGLSessionOverlays::showCombiningNotifier(ZString* text, ZDictionary* style) {
  ZAssertMainThread();
  if (!m_combiningNotifier) return 0;
  if (ZGLLinkLabel* label = m_combiningNotifier->label()) label->setText(text);
  m_combiningNotifier->setStyle(style);
  // No staying time is given, unlike the other two text notifiers: hideCombiningNotifier() is the
  // call that takes it away. Both use a fade of 0.
  m_combiningNotifier->show(0.0f);
  return kHVGLUpdateCombiningNotifier;
}

void HVGLSessionOverlays::hideCombiningNotifier() {
  ZAssertMainThread();
  if (m_combiningNotifier) m_combiningNotifier->fadeOut(0.0f);
}

void HVGLSessionOverlays::setRecordingImage(ZBitmap* bitmap) {
  ZAssertMainThread();
  if (!m_recordingNotifier) return;
  if (ZGLSprite* picture = m_recordingNotifier->imageSprite()) picture->setBitmap(bitmap);
}

uint32_t HVGLSessionOverlays::setRecordingVisible(bool visible) {
  ZAssertMainThread();
  if (!m_recordingNotifier) return 0;
  // A notifier starts transparent: showing it fades it in, as the others.
  if (!visible) {
    // Hiding takes effect without a fade and moves nothing, so no layout is asked for.
    m_recordingNotifier->setVisible(false);
    return 0;
  }
  m_recordingNotifier->show(kRecordingFadeInSeconds);
  return kHVGLUpdateRecordingNotifier;
}

void HVGLSessionOverlays::setConnectionInfoPanelImages(ZBitmap* background, ZBitmap* normal,
                                                       ZBitmap* hovered, ZBitmap* pushed) {
  ZAssertMainThread();
  if (!m_connectionInfoPanel) return;
  m_connectionInfoPanel->setBackground(background);
  if (ZGLButton* button = m_connectionInfoPanel->button()) {
    button->setNormalImage(normal, false);
    button->setHoveredImage(hovered, false);
    button->setPushedImage(pushed, false);
  }
}

void HVGLSessionOverlays::setConnectionInfoButtonTooltip(ZString* text) {
  ZAssertMainThread();
  if (!m_connectionInfoPanel) return;
  if (ZGLButton* button = m_connectionInfoPanel->button()) button->setHint(text);
}

// All four parts are set on each call, null ones included, so a caller must pass everything the
// panel is to show and not just what changed.
uint32_t HVGLSessionOverlays::showConnectionInfoPanel(ZBitmap* icon, ZString* title,
                                                      ZString* subtitle, ZString* details) {
  ZAssertMainThread();
  if (!m_connectionInfoPanel) return 0;
  m_connectionInfoPanel->setIcon(icon);
  m_connectionInfoPanel->setTitle(title);
  m_connectionInfoPanel->setSubtitle(subtitle);
  m_connectionInfoPanel->setDetails(details);
  m_connectionInfoPanel->show(kPanelDuration);
  return kHVGLUpdateConnectionInfoPanel;
}

// Answers no update bit, as a panel on its way out needs no new place.
void HVGLSessionOverlays::hideConnectionInfoPanel() {
  ZAssertMainThread();
  if (m_connectionInfoPanel) m_connectionInfoPanel->hide(kPanelDuration);
}

// The image goes to the reconnect screen's own spinner, not to the large or small spinner held
// here.
void HVGLSessionOverlays::setReconnectDimmerImage(ZBitmap* bitmap) {
  ZAssertMainThread();
  if (m_reconnectScreen && m_reconnectScreen->spinner())
    m_reconnectScreen->spinner()->setBitmap(bitmap);
}

void HVGLSessionOverlays::setDisplaySleepDimmerImage(ZBitmap* bitmap) {
  ZAssertMainThread();
  if (m_reconnectScreen && m_reconnectScreen->image())
    m_reconnectScreen->image()->setBitmap(bitmap);
}

uint32_t HVGLSessionOverlays::setReconnectText(ZString* text, bool reconnecting) {
  ZAssertMainThread();
  if (!m_reconnectScreen) return 0;
  // The screen itself says whether the text calls for a layout; the update bit is passed on only
  // then.
  return m_reconnectScreen->applyReconnectText(text, reconnecting) ? kHVGLUpdateReconnectScreen
                                                                   : 0;
}

// False has two meanings: nothing is built yet and the panel was not taken, or the panel was null
// and the former one is now gone. In neither case is there a panel to place.
bool HVGLSessionOverlays::setPlayerPanel(ZGLSceneObject* panel) {
  ZAssertMainThread();
  if (!m_overlayTree) return false;
  // The old panel leaves the tree while it is still held here; once the pointer is overwritten
  // this class could no longer reach it to remove it.
  if (m_playerPanel) m_playerPanel->removeFromParent();
  m_playerPanel = panel;
  if (!panel) return false;
  m_overlayTree->addChild(panel);
  return true;
}

void HVGLSessionOverlays::placePlayerPanel(const ZRect& rect) {
  ZAssertMainThread();
  // The panel is held as a plain scene object; one that is not an HVGLPanel stays in the tree but
  // is neither placed nor shown from here.
  auto* panel = zCast<HVGLPanel>(m_playerPanel.get());
  if (!panel) return;
  const ZRect own = panel->frame();
  // The panel keeps its own width unless the margins would not fit. A 600 wide panel in an 800
  // wide view stays 600, with x at (800 - 600) / 2 = 100; in a 400 wide view it becomes 400 - 32 =
  // 368, with x at 16.
  const double width = std::min(rect.size.width - 2 * kPlayerPanelMargin, own.size.width);
  // Rounded so that an odd difference does not put the panel on half a point; the view's own
  // origin is added after the rounding.
  const double x = rect.origin.x + std::round((rect.size.width - width) / 2);
  panel->setFrame(ZRect{{x, rect.origin.y + kPlayerPanelMargin}, {width, own.size.height}});
  panel->show();
}

void HVGLSessionOverlays::showPlayerPanel() {
  ZAssertMainThread();
  if (auto* panel = zCast<HVGLPanel>(m_playerPanel.get())) panel->show();
}

void HVGLSessionOverlays::keepPlayerPanelUp() {
  ZAssertMainThread();
  auto* panel = zCast<HVGLPanel>(m_playerPanel.get());
  // The comparison with 1 is exact on purpose of the rule: a panel in the middle of a fade has a
  // lower alpha and is left to finish it, where showPlayerPanel() would bring it back.
  if (panel && panel->alphaNow() == 1.0f) panel->show();
}

HVGLAlert* HVGLSessionOverlays::alertForShowing(ZGLRenderManager* manager, bool& created) {
  ZAssertMainThread();
  // Cleared before the early return, so the caller can read it even when the answer is null.
  created = false;
  if (!manager || !m_overlayTree) return nullptr;
  if (!m_alert) {
    HVGLAlert::create(m_alert, manager);
    m_overlayTree->addChild(m_alert.get());
    created = true;
  }
  return m_alert.get();
}

// A bit whose overlay does not exist is passed over, so a mask gathered before clear() does no
// harm after it. The playback panel has no bit here; placePlayerPanel() sets its frame.
void HVGLSessionOverlays::layout(const ZRect& viewRect, uint32_t mask) {
  ZAssertMainThread();
  if ((mask & kHVGLUpdateReconnectScreen) && m_reconnectScreen) m_reconnectScreen->layout(viewRect);
  if ((mask & kHVGLUpdateStatusNotifier) && m_statusNotifier) m_statusNotifier->layout(viewRect);
  if ((mask & kHVGLUpdateConnectionInfoPanel) && m_connectionInfoPanel)
    m_connectionInfoPanel->layout(viewRect);
  if ((mask & kHVGLUpdateNotifier) && m_notifier) m_notifier->layout(viewRect);
  // No operation here answers the alert's bit: whoever shows the alert has to add it to the mask.
  if ((mask & kHVGLUpdateAlert) && m_alert) m_alert->layout(viewRect);
  if ((mask & kHVGLUpdateCombiningNotifier) && m_combiningNotifier)
    m_combiningNotifier->layout(viewRect);
  if ((mask & kHVGLUpdateRecordingNotifier) && m_recordingNotifier)
    m_recordingNotifier->layout(viewRect);
}
