/*
 * Defines the class names of the interfaces the dispatcher works through, together with the one
 * default answer they need here, so that the headers carry declarations only.
 */
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVServerConnection.h"
#include "app/dispatch/HVViewer.h"
#include "app/dispatch/MHVInitDialog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(HVServerConnection);
Z_CLASS_NAME_DEF(MHVInitDialog);
Z_CLASS_NAME_DEF(HVViewer);
Z_CLASS_NAME_DEF(MHVViewerActions);
Z_CLASS_NAME_DEF(MHVSessionFactory);
Z_CLASS_NAME_DEF(MHVAlertPresenter);
Z_CLASS_NAME_DEF(MHVShutdownServices);
Z_CLASS_NAME_DEF(MHVConsoleLauncher);
Z_CLASS_NAME_DEF(MHVApplicationHold);

// Answers "N/A" whatever state the controller is in.
void HVServerConnection::playbackSpeedName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  ZString::stringWithLiteral(out, "N/A");
}
