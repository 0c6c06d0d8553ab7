// The renderer view's pointer input: pointer, buttons, scroll, pen and
// gestures, from the GTK handlers to scene events and controller calls;
// and what the view's parts ask of it.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "app/control/HVServerConnectionController.h"
#include "app/shell/HVApplication.h"
#include "clipboard/model/HVClipboard.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "ui/keys/HVKeysyms.h"
#include "viewer/core/HVViewerWithActions.h"
#include "viewer/view/HVViewerRendererViewOpenGL.h"

namespace {

constexpr char kTag[] = "ViewerOpenGLView";

}  // namespace

// ---- The hidden text field's host ----

bool HVViewerRendererViewOpenGL::textInputPlayingRecording() {
  return m_delegate && m_delegate->playingRecording();
}

void HVViewerRendererViewOpenGL::textInputPerform(const char* action) {
  if (!m_viewer) return;
  ZSmartPtr<ZString> name;
  ZString::stringWithUTF8String(name, action);
  m_viewer->performAction(name.get(), nullptr);
}

void HVViewerRendererViewOpenGL::textInputSendKeysym(uint16_t keysym, bool pressed) {
  if (m_delegate) m_delegate->sendXKeysym(HVKeyEvent{keysym, nullptr, pressed, false});
}

void HVViewerRendererViewOpenGL::textInputSendString(ZString* text) {
  if (m_delegate) m_delegate->sendUnicodeString(text);
}

void HVViewerRendererViewOpenGL::textInputChanged(ZString* current) {
  if (m_windowController) m_windowController->setLastString(current);
  showCombiningStringNotifier(nullptr);
}

// ---- Drag and drop's host ----

void HVViewerRendererViewOpenGL::dragPostStep() {
  ZSmartPtr<HVViewerRendererViewOpenGL> self(this);
  ZMainThreadLoop::perform(
      [self] {
        if (self->m_leftDown) self->mouseMoved(self->m_pointerLocation, true);
      },
      false, ZMainThreadLoop::kCommonModes);
}

// ---- Scene events from the host view ----

void HVViewerRendererViewOpenGL::sendEvent(ZGLEvent* event) {
  if (!m_renderer || !event) return;
  if (auto* mouse = zCast<ZGLMouseEvent>(event)) {
    const ZPoint point{mouse->m_x, mouse->m_y};
    switch (mouse->m_kind) {
      case ZGLMouseEvent::kMoved:
        mouseMoved(point, m_leftDown);
        return;
      case ZGLMouseEvent::kButton:
        if (mouse->m_button == ZGLMouseEvent::kLeft) mouseButton(1, mouse->m_pressed, point);
        return;
      default:
        // Wheel and zoom steps come through the view's own handlers, with
        // what the connection needs.
        return;
    }
  }
  // Entering and leaving are the view's own handlers' too.
  if (zCast<ZGLMouseOverWindowEvent>(event)) return;
  // The pen comes through the view's own handler, which takes the pen's
  // events before the host view sees them.
  if (zCast<ZGLTabletEvent>(event)) return;
  if (!m_isOpenGLProcessingEnabled) return;
  m_renderer->handleEvent(event);
}

bool HVViewerRendererViewOpenGL::insideView(const ZPoint& point) const {
  const ZSize size = viewSize();
  return point.x >= 0 && point.y >= 0 && point.x < size.width && point.y < size.height;
}

// ---- Pen ----

bool HVViewerRendererViewOpenGL::checkAndSendTabletEvents(int32_t subtype,
                                                          const HVInputEvent& input,
                                                          const ZPoint& point) {
  if (!m_renderer || !insideView(point)) return false;
  ZSmartPtr<HVApplication> application;
  HVApplication::shared(application);
  if (subtype == kTabletPoint) {
    const ZTabletPointEvent record =
        application ? application->pointEventWithEvent(input) : ZTabletPointEvent{};
    ZSmartPtr<ZGLTabletPointEvent> pen;
    ZGLTabletPointEvent::create(pen, record);
    pen->setLocation(point);
    // The renderer reports the sample back with its remote place, and
    // rendererTabletPointProcessed sends it.
    m_renderer->handleEvent(pen.get());
    return true;
  }
  if (subtype == kTabletProximity) {
    ZTabletProximityEvent record =
        application ? application->proximityEventWithEvent(input) : ZTabletProximityEvent{};
    const ZIntPoint remote = m_renderer->viewPointToScreenPoint(point);
    record.m_location = ZPoint{static_cast<double>(remote.x), static_cast<double>(remote.y)};
    if (m_delegate) m_delegate->sendTabletEvent(record);
    m_wasTabletProximityEventSent = true;
    return true;
  }
  return false;
}

// ---- Pointer ----

void HVViewerRendererViewOpenGL::doMouseEntered(const ZPoint* point) {
  if (m_drag.isDropActive()) return;
  const bool key = isKeyWindow();
  zLog(kTag, this, 3, "mouseEntered, isKeyWindow: %d.", key);
  if (key) {
    m_isMouseIn = true;
    const ZPoint at = point ? *point : ZPoint{};
    if (m_renderer) {
      ZSmartPtr<ZGLMouseOverWindowEvent> entered;
      ZGLMouseOverWindowEvent::createEntered(entered, at.x, at.y);
      m_renderer->handleEvent(entered.get());
    }
    requestFocus(ZIntPoint{0, 0});
  }
  updateSystemCursor();
}

void HVViewerRendererViewOpenGL::doMouseExited(bool withEvent, bool leftDown) {
  if (withEvent) {
    zLog(kTag, this, 3, "mouseExited, isLMBPressed %d", leftDown);
    // A drag leaves the view.
    if (leftDown && m_delegate) m_delegate->rendererViewDragStarted();
  }
  m_isMouseIn = false;
  m_currentMouseButtonsState = 0;
  if (m_isAutofocusEnabled) {
    m_isFocused = false;
    if (m_delegate) m_delegate->rendererViewRelinquishFocus();
  }
  updateSystemCursor();
  if (m_renderer) {
    ZSmartPtr<ZGLMouseOverWindowEvent> exited;
    ZGLMouseOverWindowEvent::createExited(exited, -1, -1);
    m_renderer->handleEvent(exited.get());
  }
}

void HVViewerRendererViewOpenGL::mouseMoved(const ZPoint& point, bool leftDragging) {
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  if (!leftDragging && m_drag.isDropActive()) return;
  // Outside the view: a plain move is not ours, and a left drag leaving
  // the view is a drag out of the session.
  if (!insideView(point)) {
    if (leftDragging) m_drag.mouseDraggedOutside(point);
    return;
  }
  if (leftDragging) m_drag.draggedInside();
  if (!m_isMouseIn) doMouseEntered(nullptr);
  ZSmartPtr<ZGLMouseEvent> moved;
  ZGLMouseEvent::createMoved(moved, point.x, point.y);
  m_renderer->handleEvent(moved.get());
}

void HVViewerRendererViewOpenGL::mouseButtonCommon(const ZPoint& point) {
  const ZIntPoint remote = m_renderer->viewPointToScreenPoint(point);
  if (!m_isMouseIn) doMouseEntered(nullptr);
  if (!m_isFocused && m_isAutofocusEnabled && m_delegate)
    m_delegate->rendererViewRequestFocus(remote.x, remote.y);
  // The connection refuses the button itself in observe mode.
  if (m_isObserveMode && m_viewer) m_viewer->showObservingNotifier();
}

void HVViewerRendererViewOpenGL::mouseButton(uint32_t button, bool pressed, const ZPoint& point) {
  if (button == 1) m_leftDown = pressed;
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  const ZSize size = viewSize();
  const bool inside = point.x >= 0 && point.y >= 0 && point.x < size.width && point.y < size.height;
  // A press outside is not ours; a release always is, so that a button
  // pressed inside and let go outside comes up in the session too.
  if (pressed && !inside) return;
  if (inside) mouseButtonCommon(point);
  int32_t sceneButton;
  switch (button) {
    case 1: sceneButton = ZGLMouseEvent::kLeft; break;
    case 3: sceneButton = ZGLMouseEvent::kRight; break;
    // The window system's back and forward buttons.
    case 8: sceneButton = ZGLMouseEvent::kFourth; break;
    case 9: sceneButton = ZGLMouseEvent::kFifth; break;
    default: sceneButton = ZGLMouseEvent::kMiddle; break;
  }
  ZSmartPtr<ZGLMouseEvent> event;
  ZGLMouseEvent::createButton(event, sceneButton, pressed, point.x, point.y);
  m_renderer->handleEvent(event.get());
}

void HVViewerRendererViewOpenGL::scrollWheel(double dx, double dy, bool precise, int32_t phase) {
  if (!m_isOpenGLProcessingEnabled || !m_renderer) return;
  const ZPoint point = m_pointerLocation;
  if (!insideView(point)) return;
  const ZIntPoint remote = m_renderer->viewPointToScreenPoint(point);
  // GTK counts downwards and rightwards; the deltas count the content's
  // movement, upwards and leftwards positive. A wheel step is 10 units.
  // A NaN (or an endless value) counts as no movement.
  const double contentX = std::isfinite(dx) ? -dx : 0;
  const double contentY = std::isfinite(dy) ? -dy : 0;
  if (m_delegate) {
    // The raw gesture: per axis (horizontal, vertical, none) whole lines,
    // lines in 16.16 fixed point and points; a touchpad pixel is a tenth
    // of a line.
    const double linesX = precise ? contentX / 10 : contentX;
    const double linesY = precise ? contentY / 10 : contentY;
    auto clamp16 = [](double v) {
      return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    };
    auto clamp32 = [](double v) {
      return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    const int16_t lineDeltas[3] = {clamp16(linesX), clamp16(linesY), 0};
    const int32_t fixedDeltas[3] = {clamp32(std::round(linesX * 65536)),
                                    clamp32(std::round(linesY * 65536)), 0};
    const int32_t pointDeltas[3] = {clamp32(std::round(linesX * 10)),
                                    clamp32(std::round(linesY * 10)), 0};
    // Bit 1: a continuous (touchpad) device.
    const int32_t flags = precise ? 0x2 : 0;
    if (m_delegate->appleScrollWheel(lineDeltas, fixedDeltas, pointDeltas, phase, 0, 0, flags,
                                     static_cast<uint16_t>(remote.x & 0xFFFF),
                                     static_cast<uint16_t>(remote.y & 0xFFFF)))
      return;
  }
  float deltaX = static_cast<float>(contentX);
  float deltaY = static_cast<float>(contentY);
  if (!precise) {
    deltaX *= 10;
    deltaY *= 10;
  }
  if (deltaX == 0 && deltaY == 0) return;
  if (m_delegate) m_delegate->sendScrollEvent(remote.x, remote.y, precise ? 1 : 0, deltaX, deltaY);
}

void HVViewerRendererViewOpenGL::magnifyGesture(int32_t phase, double magnification) {
  if (!m_isOpenGLProcessingEnabled || !m_renderer || !m_isMagnifyGestureGoesToServer) return;
  if (!m_delegate) return;
  const ZIntPoint remote = m_renderer->viewPointToScreenPoint(m_pointerLocation);
  const uint16_t x = static_cast<uint16_t>(remote.x & 0xFFFF);
  const uint16_t y = static_cast<uint16_t>(remote.y & 0xFFFF);
  // The gesture's kind, as the remote side's gesture records number it.
  constexpr int16_t kMagnify = 30;
  if (phase == 1)
    m_delegate->gestureBegan(kMagnify, x, y);
  else if (phase == 8 || phase == 16)
    m_delegate->gestureEnded(kMagnify, x, y);
  else
    m_delegate->magnifyGesture(x, y, static_cast<float>(magnification));
}

void HVViewerRendererViewOpenGL::rotateGesture(int32_t phase, double degrees) {
  if (!m_isOpenGLProcessingEnabled || !m_renderer || !m_delegate) return;
  const ZIntPoint remote = m_renderer->viewPointToScreenPoint(m_pointerLocation);
  const uint16_t x = static_cast<uint16_t>(remote.x & 0xFFFF);
  const uint16_t y = static_cast<uint16_t>(remote.y & 0xFFFF);
  constexpr int16_t kRotate = 18;
  if (phase == 1)
    m_delegate->gestureBegan(kRotate, x, y);
  else if (phase == 8 || phase == 16)
    m_delegate->gestureEnded(kRotate, x, y);
  else
    m_delegate->rotateGesture(x, y, static_cast<float>(degrees));
}
