// The dispatcher's forwarding of the application object's keyboard input
// to the focused session, and of releases to every session.
#include <vector>

#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVServerConnection.h"
#include "app/dispatch/HVViewer.h"
#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"

namespace {

const char kTag[] = "Dispatcher";

HVConnection* recordAt(ZMutableArray* records, uint64_t index) {
  return zCast<HVConnection>(records->objectAtIndexUnretained(index));
}

// Every record's controller, in record order, held against a record going
// away while the loop calls out.
template <class Each>
void forEachController(ZMutableArray* records, Each each) {
  std::vector<ZSmartPtr<HVServerConnection>> controllers;
  for (uint64_t i = 0; i < records->count(); ++i)
    if (HVConnection* record = recordAt(records, i))
      if (record->serverConnection()) controllers.emplace_back(record->serverConnection());
  for (const ZSmartPtr<HVServerConnection>& controller : controllers) each(controller.get());
}

}  // namespace

HVServerConnection* HVDispatcher::focusedController() const {
  if (m_connections->count() == 0 || !m_focusedConnection) return nullptr;
  return m_focusedConnection->serverConnection();
}

void HVDispatcher::sendXKeysym(const HVKeyEvent& key) {
  ZAssertMainThread();
  if (m_connections->count() == 0) return;
  // Key symbols would spell out what the user types.
  zLog(kTag, this, 3, "xKeysym <REDACTED> isPressed %d.", key.down);
  if (ZSmartPtr<HVServerConnection> controller = focusedController()) controller->sendXKeysym(key);
}

void HVDispatcher::sendUnicodeString(ZString* text) {
  ZAssertMainThread();
  if (m_connections->count() == 0) return;
  if (!text) {
    zLog(kTag, this, 3, "unicode string ready (len %d).", -1);
    return;
  }
  zLog(kTag, this, 3, "unicode string ready (len %d).", static_cast<int>(text->length()));
  if (ZSmartPtr<HVServerConnection> controller = focusedController())
    controller->sendUnicodeString(text);
}

int32_t HVDispatcher::sendMappedKey(uint16_t keysym) {
  ZAssertMainThread();
  ZSmartPtr<HVServerConnection> controller = focusedController();
  return controller && controller->sendMappedKeySequence(keysym) ? 1 : 0;
}

void HVDispatcher::capsLockStateChanged(bool state, bool pressed, bool flag) {
  ZAssertMainThread();
  if (m_connections->count() == 0) return;
  if (pressed) {
    if (ZSmartPtr<HVServerConnection> controller = focusedController())
      controller->changeCapsLockState(state, true, flag);
    return;
  }
  zLog(kTag, this, 3, "releasing caps lock on all connections.");
  forEachController(m_connections, [&](HVServerConnection* controller) {
    controller->changeCapsLockState(state, false, flag);
  });
}

void HVDispatcher::modifierStateChanged(ZString* name, bool pressed) {
  ZAssertMainThread();
  if (m_connections->count() == 0) return;
  zLog(kTag, this, 3, "APP: modifier [%s] changed state, pressed %d.",
       name ? name->UTF8String() : "(null)", pressed);
  if (pressed) {
    if (ZSmartPtr<HVServerConnection> controller = focusedController())
      controller->changeKeyModifierState(name, true);
    return;
  }
  zLog(kTag, this, 3, "releasing modifier on all connections.");
  forEachController(m_connections, [&](HVServerConnection* controller) {
    controller->changeKeyModifierState(name, false);
  });
}

void HVDispatcher::focusedViewer(ZSmartPtr<HVViewer>& out) {
  ZAssertMainThread();
  out = m_focusedConnection ? m_focusedConnection->viewer() : nullptr;
}

void HVDispatcher::keyWindowViewer(ZSmartPtr<HVViewer>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  if (!helper) return;
  ZSmartPtr<ZObject> viewer;
  helper->keyWindowViewer(viewer);
  out = zCast<HVViewer>(viewer.get());
}

int32_t HVDispatcher::focusedWindowOperationsMode() {
  ZAssertMainThread();
  ZSmartPtr<HVServerConnection> controller = focusedController();
  return controller ? controller->windowOperationsMode() : 0;
}

void HVDispatcher::focusedKeyboardProfile(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = nullptr;
  if (ZSmartPtr<HVServerConnection> controller = focusedController())
    controller->keyboardProfileName(out);
}

bool HVDispatcher::focusedKeyboardModeIsRaw() {
  ZAssertMainThread();
  ZSmartPtr<HVServerConnection> controller = focusedController();
  return controller && controller->keyboardMode() != 0;
}

bool HVDispatcher::focusedModifierIsSuppressed(ZString* name) {
  ZAssertMainThread();
  ZSmartPtr<HVServerConnection> controller = focusedController();
  return controller && controller->isModifierSuppressed(name);
}

bool HVDispatcher::focusedPressedModifiersRemapped() {
  ZAssertMainThread();
  ZSmartPtr<HVServerConnection> controller = focusedController();
  return controller && controller->pressedModifiersRemapped();
}

void HVDispatcher::applicationDeactivated() {
  ZAssertMainThread();
  std::vector<ZSmartPtr<HVViewer>> viewers;
  for (uint64_t i = 0; i < m_connections->count(); ++i)
    if (HVConnection* record = recordAt(m_connections, i))
      if (record->viewer()) viewers.emplace_back(record->viewer());
  for (const ZSmartPtr<HVViewer>& viewer : viewers) viewer->applicationDeactivated();
}
