/*
 * Builds the playback controls as a tree of scene objects and joins them to the viewer in a loop:
 * a press sends an action out, and the play, mute and speed displays change only when update()
 * brings the next state. build() creates the controls first, then connects listeners, then applies
 * images, since the later steps dereference what the earlier ones made. Three volume fields work
 * together: m_volume is the level last taken from a state, m_rememberedVolume is what unmuting
 * sends, and m_lastSentVolume filters repeats from the slider.
 */
#include "viewer/view/HVPlayerPanel.h"

#include <cmath>

#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLLayouterQueue.h"
#include "gl/widgets/ZGLLayouterStack.h"
#include "gl/widgets/ZGLSlider.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "session_renderer/gl/HVGLPanel.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/gl/HVGLRoundedRectLabel.h"
#include "settings/HVSettingsKeys.h"
#include "viewer/core/HVViewerWithActions.h"

Z_CLASS_NAME_DEF(HVPlayerPanel);

namespace {

// The order matters, because build() stops loading at the first failure: if "PPMute" is missing,
// "PPMuteHover" and the names after it are not loaded there either.
const char* const kImageNames[] = {
    "PPSlider",       "PPRestart",   "PPRestartHover",   "PPPlay",          "PPPlayHover",
    "PPPlayDisabled", "PPPause",     "PPPauseHover",     "PPPauseDisabled", "PPMute",
    "PPMuteHover",    "PPUnmute",    "PPUnmuteHover",    "PPSliderKnob",    "PPSpeedUp",
    "PPSpeedUpHover", "PPSpeedDown", "PPSpeedDownHover",
};

// Gives an empty pointer when there is no helper; sizeToImage() then leaves the control's size as
// it was.
ZSmartPtr<ZBitmap> image(HVPlatformHelper* helper, const char* name) {
  ZSmartPtr<ZBitmap> out;
  if (helper) helper->image(out, hvKey(name));
  return out;
}

ZSmartPtr<ZColor> color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  ZSmartPtr<ZColor> out;
  ZColor::colorWithRGBA(out, r, g, b, a);
  return out;
}

ZSmartPtr<ZFont> systemFont(float size) {
  ZSmartPtr<ZFont> out;
  ZFont::systemFont(out, size);
  return out;
}

// A row: left and right insets 10, no spacing, nothing hidden on overflow.
ZSmartPtr<ZGLSprite> row(ZGLRenderManager* manager) {
  ZSmartPtr<ZGLSprite> out;
  ZGLSprite::create(out, manager);
  ZSmartPtr<ZGLLayouterQueue> layouter;
  ZGLLayouterQueue::create(layouter);
  layouter->m_insetLeft = layouter->m_insetRight = 10;
  layouter->m_insetTop = layouter->m_insetBottom = 0;
  layouter->m_spacing = 0;
  layouter->m_hidesOverflow = 0;
  out->setLayouter(layouter);
  return out;
}

// Equal minimum and maximum sizes leave a layouter no range to stretch or shrink the object in.
void fixedSize(ZGLSceneObject* object, double width, double height) {
  object->m_minimumSize = {width, height, 0};
  object->m_maximumSize = {width, height, 0};
}

// The rows use a spacing of 0, so gaps are empty sprites instead; that lets them differ, such as
// 20 points between buttons and 10 beside the speed label.
void addSpacer(ZGLSprite* to, ZGLRenderManager* manager, double width) {
  ZSmartPtr<ZGLSprite> spacer;
  ZGLSprite::create(spacer, manager);
  fixedSize(spacer, width, 0);
  to->addChildNow(spacer);
}

// The images come from the double-resolution set: two pixels a point.
void sizeToImage(ZGLSceneObject* object, ZBitmap* bitmap, bool width) {
  if (!bitmap) return;
  const ZIntSize pixels = bitmap->size();
  // A picture 44 pixels wide makes the object 22 points wide. Sliders pass false here, because
  // their width must not follow the picture.
  if (width) object->m_minimumSize.width = object->m_maximumSize.width = pixels.width / 2.0;
  object->m_minimumSize.height = object->m_maximumSize.height = pixels.height / 2.0;
  object->invalidateLayoutBounds();
}

// The button takes its size from the normal picture alone, and the hover picture doubles as the
// pushed one, so a pair should have equal dimensions.
void setButtonImages(ZGLButton* button, ZBitmap* normal, ZBitmap* hover) {
  sizeToImage(button, normal, true);
  button->setNormalImage(normal, false);
  button->setHoveredImage(hover, false);
  button->setPushedImage(hover, false);
}

}  // namespace

HVPlayerPanel::HVPlayerPanel(HVGLRenderer* renderer, HVViewerWithActions* viewer)
    : m_renderer(renderer), m_viewer(viewer) {
  build(renderer ? renderer->renderManager() : nullptr);
}

HVPlayerPanel::HVPlayerPanel(ZGLRenderManager* manager, HVViewerWithActions* viewer)
    : m_viewer(viewer) {
  build(manager);
}

// Undoes listen(): a selector added there to a further list must be removed here too, or a control
// kept alive by the scene would call a destroyed panel. The loop treats the five buttons alike,
// though just the speed buttons were given double tap selectors.
HVPlayerPanel::~HVPlayerPanel() {
  for (ZGLButton* button : {m_restartButton.get(), m_playPauseButton.get(), m_muteButton.get(),
                            m_speedDownButton.get(), m_speedUpButton.get()}) {
    if (!button) continue;
    button->m_actionEvents.removeFromSelectorList(this);
    button->m_doubleTapEvents.removeFromSelectorList(this);
  }
  if (m_volumeSlider) {
    m_volumeSlider->m_valueChangingEvents.removeFromSelectorList(this);
    m_volumeSlider->m_valueChangedEvents.removeFromSelectorList(this);
  }
}

// The tree is put together directly: nothing draws it yet, and the first
// layout pass must find the children in place.
void HVPlayerPanel::build(ZGLRenderManager* manager) {
  // Kept beyond construction because update() asks the manager which object the user is dragging.
  m_manager = manager;
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  // The images load in order until one is missing; the controls without
  // theirs show no picture.
  for (const char* name : kImageNames)
    if (!helper || helper->loadImage(hvKey(name)) != kZResultOK) break;

  HVGLPanel::create(m_panel, manager);
  ZSmartPtr<ZGLLayouterStack> column;
  ZGLLayouterStack::create(column);
  m_panel->setLayouter(column);
  m_panel->m_fillColor = color(0, 0, 0, 153);
  m_panel->m_cornerRadius = 4;
  m_panel->m_minimumSize = {200, 46, 0};
  m_panel->m_maximumSize = {600, 46, 0};
  // The session renderer narrows it to the view when it places it.
  m_panel->setFrame(ZRect{{0, 0}, {600, 46}});

  ZSmartPtr<ZGLSprite> top = row(manager);
  top->m_minimumSize = {0, 22, 0};
  // The top row is held at 22 points, which leaves 24 of the panel's 46 for the row of buttons.
  top->m_maximumSize = {0, 22, 0};
  top->m_layoutFlags[0] = 1;
  ZGLSlider::create(m_positionBar, manager);
  m_positionBar->m_layoutFlags[0] = 1;
  top->addChildNow(m_positionBar);
  m_panel->addChildNow(top);

  ZSmartPtr<ZGLSprite> bottom = row(manager);
  bottom->m_layoutFlags[0] = 1;
  auto button = [manager](ZSmartPtr<ZGLButton>& out) {
    ZGLButton::create(out, manager);
    // The buttons keep no on/off state of their own; the play/pause and mute pictures are chosen
    // from the player state instead.
    out->setToggles(false);
  };
  button(m_restartButton);
  bottom->addChildNow(m_restartButton);
  addSpacer(bottom, manager, 20);
  button(m_playPauseButton);
  bottom->addChildNow(m_playPauseButton);
  addSpacer(bottom, manager, 20);
  button(m_muteButton);
  bottom->addChildNow(m_muteButton);
  addSpacer(bottom, manager, 10);
  ZGLSlider::create(m_volumeSlider, manager);
  // Only the width is set here; the height comes from the knob picture in setImages().
  m_volumeSlider->m_minimumSize.width = m_volumeSlider->m_maximumSize.width = 56;
  bottom->addChildNow(m_volumeSlider);
  ZSmartPtr<ZGLSprite> flexible;
  ZGLSprite::create(flexible, manager);
  // Once the buttons have their picture sizes, this is the one part of the row with a range, 20 to
  // 400 points, so it takes up differences in panel width and keeps the volume and speed groups
  // apart.
  flexible->m_minimumSize = {20, 0, 0};
  flexible->m_maximumSize = {400, 0, 0};
  flexible->m_layoutFlags[0] = 1;
  bottom->addChildNow(flexible);
  button(m_speedDownButton);
  bottom->addChildNow(m_speedDownButton);
  addSpacer(bottom, manager, 10);
  HVGLRoundedRectLabel::create(m_speedLabel, manager);
  m_speedLabel->m_cornerRadius = 3;
  m_speedLabel->setBackgroundColor(color(255, 255, 255, 255));
  m_speedLabel->setTextColor(color(0, 0, 0, 255));
  m_speedLabel->setFont(systemFont(10));
  fixedSize(m_speedLabel, 24, 12);
  m_speedLabel->setText(hvKey(""));
  bottom->addChildNow(m_speedLabel);
  addSpacer(bottom, manager, 10);
  button(m_speedUpButton);
  bottom->addChildNow(m_speedUpButton);
  addSpacer(bottom, manager, 20);
  for (ZSmartPtr<ZGLTextLabel>* label : {&m_positionLabel, &m_durationLabel}) {
    ZGLTextLabel::create(*label, manager);
    (*label)->setTextColor(color(255, 255, 255, 255));
    (*label)->setFont(systemFont(12));
    // A fixed size keeps the row from shifting as the times change their text.
    fixedSize(*label, 50, 14);
    bottom->addChildNow(*label);
  }
  m_panel->addChildNow(bottom);

  // Must come after all the controls exist, since listen() dereferences them without checks.
  listen();
  m_isPlaying = m_isFinished = false;
  // With all three at 0, unmuting before a level is known sends 0, and a first slider event of 0
  // counts as a repeat and is not sent.
  m_volume = m_rememberedVolume = m_lastSentVolume = 0;
  // The double-resolution set stays current for later image requests.
  if (helper) helper->setImageScale(1);
  // Comes after the flags and the volume are reset, because it picks pictures from them: at this
  // point the play and unmute pictures.
  setImages();
}

// The position bar gets no listener, so it only displays the position and moving it sends nothing.
// Each list used here has its removal in the destructor.
void HVPlayerPanel::listen() {
  using Self = HVPlayerPanel;
  m_restartButton->m_actionEvents.add(newSelector(this, &Self::restartPressed));
  m_playPauseButton->m_actionEvents.add(newSelector(this, &Self::playPausePressed));
  m_muteButton->m_actionEvents.add(newSelector(this, &Self::mutePressed));
  // Changes during a drag and the final one share a handler, which drops the final event when it
  // repeats the last level sent.
  m_volumeSlider->m_valueChangingEvents.add(newSelector(this, &Self::volumeChanged));
  m_volumeSlider->m_valueChangedEvents.add(newSelector(this, &Self::volumeChanged));
  // A double click is two clicks and a double tap: three steps.
  m_speedDownButton->m_actionEvents.add(newSelector(this, &Self::speedDownPressed));
  m_speedDownButton->m_doubleTapEvents.add(newSelector(this, &Self::speedDownPressed));
  m_speedUpButton->m_actionEvents.add(newSelector(this, &Self::speedUpPressed));
  m_speedUpButton->m_doubleTapEvents.add(newSelector(this, &Self::speedUpPressed));
}

void HVPlayerPanel::setImages() {
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  ZSmartPtr<ZBitmap> track = image(helper, "PPSlider"), knob = image(helper, "PPSliderKnob");
  m_positionBar->setBitmap(track);
  // Only the height follows the track picture; the width is left to the row's layout.
  sizeToImage(m_positionBar, track, false);
  setButtonImages(m_restartButton, image(helper, "PPRestart"), image(helper, "PPRestartHover"));
  // Set once, as the disabled picture is the same whichever action the button offers; the normal
  // and hover pictures are swapped in refreshPlayPause().
  m_playPauseButton->setDisabledImage(image(helper, "PPPlayDisabled"), false);
  refreshPlayPause();
  refreshMute();
  m_volumeSlider->setBitmap(track);
  m_volumeSlider->knob()->setNormalImage(knob, false);
  sizeToImage(m_volumeSlider->knob(), knob, true);
  // Uses the knob's height, not the track's, so that the slider's bounds enclose the knob.
  sizeToImage(m_volumeSlider, knob, false);
  setButtonImages(m_speedDownButton, image(helper, "PPSpeedDown"),
                  image(helper, "PPSpeedDownHover"));
  setButtonImages(m_speedUpButton, image(helper, "PPSpeedUp"), image(helper, "PPSpeedUpHover"));
}

void HVPlayerPanel::refreshPlayPause() {
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  // Finished wins over playing: a state with both flags set shows the play picture on a disabled
  // button.
  if (m_isPlaying && !m_isFinished)
    setButtonImages(m_playPauseButton, image(helper, "PPPause"), image(helper, "PPPauseHover"));
  else
    setButtonImages(m_playPauseButton, image(helper, "PPPlay"), image(helper, "PPPlayHover"));
  m_playPauseButton->setEnabled(!m_isFinished);
}

void HVPlayerPanel::refreshMute() {
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  // The picture names what a press will do, not the present condition: at volume 0.5 it is
  // "PPMute", at 0 "PPUnmute".
  if (m_volume != 0)
    setButtonImages(m_muteButton, image(helper, "PPMute"), image(helper, "PPMuteHover"));
  else
    setButtonImages(m_muteButton, image(helper, "PPUnmute"), image(helper, "PPUnmuteHover"));
}

// A null state acts like an empty dictionary, so the panel falls back to stopped, position 0 and
// blank texts.
void HVPlayerPanel::update(ZDictionary* state) {
  ZSmartPtr<ZNumber> position, volume;
  ZSmartPtr<ZString> speed, positionText, durationText;
  if (state) {
    state->numberForKey(position, hvKey("position"));
    state->numberForKey(volume, hvKey("volume"));
    state->stringForKey(speed, hvKey("speedString"));
    state->stringForKey(positionText, hvKey("positionString"));
    state->stringForKey(durationText, hvKey("durationString"));
  }
  m_positionBar->setValue(position ? position->floatValue() : 0);
  m_isPlaying = state && state->boolForKey(hvKey("isPlaying"));
  m_isFinished = state && state->boolForKey(hvKey("isFinished"));
  refreshPlayPause();
  // The slider follows the user's drag, not the state, while it is held.
  ZGLSceneObject* tracking = m_manager ? m_manager->trackingObject() : nullptr;
  // Either the slider or its knob may be the object being dragged, so both are checked. During a
  // drag the level, the knob and the mute picture are all left alone, which keeps them in step
  // until the first state after release.
  if (tracking != m_volumeSlider.get() && tracking != m_volumeSlider->knob()) {
    m_volume = volume ? volume->floatValue() : 0;
    m_volumeSlider->setValue(m_volume);
    refreshMute();
  }
  m_speedLabel->setText(speed ? speed.get() : hvKey("").get());
  m_positionLabel->setText(positionText ? positionText.get() : hvKey("").get());
  m_durationLabel->setText(durationText ? durationText.get() : hvKey("").get());
  // The panel may have joined the scene after its last layout, and the
  // buttons take their sizes from images applied since.
  m_panel->requestLayout();
}

// ---- Actions ----

void HVPlayerPanel::send(const char* action) {
  // Without a viewer the press is dropped. Actions with no value pass a null parameter, while the
  // overload below wraps its value in a ZNumber.
  if (m_viewer) m_viewer->performAction(hvKey(action), nullptr);
}

void HVPlayerPanel::send(const char* action, float value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, value);
  if (m_viewer) m_viewer->performAction(hvKey(action), number);
}

void HVPlayerPanel::restartPressed(ZGLControl*) { send("restart"); }

// Does not look at m_isFinished, because refreshPlayPause() disables the button in that case.
void HVPlayerPanel::playPausePressed(ZGLControl*) { send(m_isPlaying ? "pause" : "play"); }

void HVPlayerPanel::mutePressed(ZGLControl*) {
  // The panel shows the new volume when the next state arrives.
  if (m_volume != 0) {
    // Saved before the viewer can answer with a state that sets m_volume to 0. Muting at 0.7 sends
    // 0, and the press after that state sends 0.7.
    m_rememberedVolume = m_volume;
    send("volumeSet", 0);
  } else {
    send("volumeSet", m_rememberedVolume);
  }
}

void HVPlayerPanel::volumeChanged(ZGLControl*) {
  const float value = m_volumeSlider->value();
  // Zero is not remembered, so a drag from 0.6 down to 0 still lets the mute button bring back
  // 0.6. This stands before the early return so that a repeated level is remembered as well.
  if (value > 0) m_rememberedVolume = value;
  // A drag that reports 0.3 while moving and 0.3 again on release sends one action, not two.
  if (std::fabs(value - m_lastSentVolume) <= 1e-10) return;
  m_lastSentVolume = value;
  send("volumeSet", value);
}

// The panel does not work out the new speed; its label changes when a later state carries another
// "speedString".
void HVPlayerPanel::speedDownPressed(ZGLControl*) { send("speedDown"); }

void HVPlayerPanel::speedUpPressed(ZGLControl*) { send("speedUp"); }
