/*
 * Lets the start-up and the application delegate drive the dispatcher and the settings controller
 * through narrow interfaces. Each shared() clears its result, looks up the real object and, for
 * these two, wraps it in a small adapter that forwards the calls. The actions controller
 * implements its interface itself and comes from the registry unwrapped. An adapter is built only
 * around an object that was found, so its methods forward without null checks.
 */
#include "app/ports/MHVApplicationParts.h"

#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "ui/preferences/HVAppDefaults.h"
#include "ui/preferences/HVAppSettingsController.h"

Z_CLASS_NAME_DEF(MHVApplicationDispatcher);
Z_CLASS_NAME_DEF(MHVApplicationSettings);
Z_CLASS_NAME_DEF(MHVApplicationActions);
Z_CLASS_NAME_DEF(MHVTerminationVeto);

namespace {

// The dispatcher as the delegate and the start-up drive it.
class DispatcherPart : public ZObject, public MHVApplicationDispatcher {
  Z_DECLARE_CLASS_WITH_INTERFACES(DispatcherPart, ZObject, MHVApplicationDispatcher)

 public:
  explicit DispatcherPart(HVDispatcher* dispatcher) : m_dispatcher(dispatcher) {}
  void initialize(int argc, char** argv) override { m_dispatcher->initialize(argc, argv); }
  bool nothingLaunched() override { return m_dispatcher->nothingLaunched(); }
  bool hasConnections() override {
    // The list itself may be missing, so it is tested before its count; no list and an empty list
    // both answer false.
    return m_dispatcher->connections() && m_dispatcher->connections()->count() > 0;
  }
  void createQRVDialogController() override { m_dispatcher->createQRVDialogController(); }
  void handleURLArguments(const ZArray* arguments) override {
    // The dispatcher takes a non-const pointer, so the interface's const has to be cast away here.
    m_dispatcher->handleURLArguments(const_cast<ZArray*>(arguments));
  }
  void openRecordingFile(const ZString* path) override {
    m_dispatcher->openRecordingFile(const_cast<ZString*>(path));
  }
  void terminate() override { m_dispatcher->terminate(); }

 private:
  ZSmartPtr<HVDispatcher> m_dispatcher;
};

class SettingsPart : public ZObject, public MHVApplicationSettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(SettingsPart, ZObject, MHVApplicationSettings)

 public:
  explicit SettingsPart(HVAppSettingsController* controller) : m_controller(controller) {}
  // The leading :: is needed: without it the name would find this method again and recurse without
  // end.
  void registerAppDefaults() override { ::registerAppDefaults(); }
  void cleanup() override { m_controller->cleanup(); }

 private:
  ZSmartPtr<HVAppSettingsController> m_controller;
};

}  // namespace

Z_CLASS_NAME_DEF(DispatcherPart);
Z_CLASS_NAME_DEF(SettingsPart);

// Each call builds a new adapter, so two results differ as pointers although they drive the same
// dispatcher; do not compare them.
void MHVApplicationDispatcher::shared(ZSmartPtr<MHVApplicationDispatcher>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<HVDispatcher> dispatcher;
  HVDispatcher::instance(dispatcher);
  if (dispatcher) out = static_cast<MHVApplicationDispatcher*>(new DispatcherPart(dispatcher));
}

void MHVApplicationSettings::shared(ZSmartPtr<MHVApplicationSettings>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<HVAppSettingsController> controller;
  HVAppSettingsController::shared(controller);
  if (controller) out = static_cast<MHVApplicationSettings*>(new SettingsPart(controller));
}

void MHVApplicationActions::shared(ZSmartPtr<MHVApplicationActions>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  // The name is the only link to the controller, whose header is not included here. It has to
  // match the registered name, or callers get null and skip the part.
  registry->singleton(object, ZClassFactory::kCompareCharacters, kRegistryName);
  out = zCast<MHVApplicationActions>(object.get());
}
