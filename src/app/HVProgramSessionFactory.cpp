// The program's makers of a session's parts: the per-connection controller
// (reporting to the dispatcher), the connection dialog and the viewer
// windows. They live here, above the libraries that build each part, and
// reach the dispatcher through the class registry.
//
// Threading: main thread only, like the dispatcher that calls them.
#include "app/control/HVServerConnectionController.h"
#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVViewer.h"
#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZClassFactory.h"
#include "foundation/services/ZAppSettings.h"
#include "ui/dialog/HVInitDialogController.h"
#include "viewer/multiwindow/HVCocoaMultiWindowViewer.h"
#include "viewer/window/HVCocoaViewer.h"

namespace {

// A session's dialog stays out of sight this long at the start: a
// connection that is quicker shows its window alone, and the window's
// first picture does not wait for the dialog's drawing.
constexpr double kDialogQuietStart = 1.0;

class HVProgramSessionFactory : public ZObject, public MHVSessionFactory {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVProgramSessionFactory, ZObject, MHVSessionFactory)

 public:
  static ZObject* createInstance() { return new HVProgramSessionFactory; }

  void createServerConnection(ZSmartPtr<HVServerConnection>& out, RFBServerSettings* settings,
                              HVDispatcher* delegate) override {
    out = nullptr;
    if (!settings) return;
    out = new HVServerConnectionController(delegate, delegate, settings);
  }

  void createInitDialogController(ZSmartPtr<MHVInitDialog>& out,
                                  RFBServerSettings* settings) override {
    ZSmartPtr<HVInitDialogController> dialog = new HVInitDialogController(settings);
    // A console launch has its own delay for its messages.
    if (settings) dialog->setQuietStart(kDialogQuietStart);
    out = static_cast<MHVInitDialog*>(dialog.get());
  }

  void createViewer(ZSmartPtr<HVViewer>& out, HVServerConnection* controller) override {
    out = nullptr;
    auto* connection = zCast<HVServerConnectionController>(controller);
    if (!connection) return;
    ZSmartPtr<HVCocoaViewer> viewer;
    HVCocoaViewer::create(viewer, connection);
    out = viewer.get();
  }

  void createMultiWindowViewer(ZSmartPtr<HVViewer>& out, HVServerConnection* controller) override {
    out = nullptr;
    auto* connection = zCast<HVServerConnectionController>(controller);
    if (!connection) return;
    ZSmartPtr<HVCocoaMultiWindowViewer> viewer;
    HVCocoaMultiWindowViewer::create(viewer, connection);
    out = viewer.get();
  }
};

const ZClassRegistration gRegistration(HVProgramSessionFactory::kClassName,
                                       MHVSessionFactory::kRegistryName,
                                       &HVProgramSessionFactory::createInstance);

}  // namespace

Z_CLASS_NAME_DEF(HVProgramSessionFactory);
