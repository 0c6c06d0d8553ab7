// What the dispatcher asks of the parts of the program around it: the
// makers of controllers and dialog controllers, the alert, the updater, the
// cloud sessions, the console launch and the application's hold. The program installs them on the
// dispatcher; tests install fakes.
//
// Threading: main thread only, like the dispatcher.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVDispatcher;
class HVServerConnection;
class HVViewer;
class MHVInitDialog;
class RFBServerSettings;
class ZArray;
class ZString;

class MHVSessionFactory : public MObject {
  Z_DECLARE_INTERFACE(MHVSessionFactory)

 public:
  // The program registers its maker under this name; the application
  // installs it on the dispatcher at start.
  static constexpr const char kRegistryName[] = "MHVSessionFactory";

  // A controller for the record, reporting to the dispatcher (its delegate
  // and its init delegate); null when none can be made.
  virtual void createServerConnection(ZSmartPtr<HVServerConnection>& out,
                                      RFBServerSettings* settings, HVDispatcher* delegate) = 0;
  // A dialog controller for the record, or for a console launch when the
  // record is null.
  virtual void createInitDialogController(ZSmartPtr<MHVInitDialog>& out,
                                          RFBServerSettings* settings) = 0;
  // The viewer window of the controller's session; null when none can be
  // made.
  virtual void createViewer(ZSmartPtr<HVViewer>& out, HVServerConnection* controller) = 0;
  // The viewer of a session whose server shows its application windows one
  // by one, each in a local window of its own; null when none can be made.
  virtual void createMultiWindowViewer(ZSmartPtr<HVViewer>& out,
                                       HVServerConnection* controller) = 0;
};

class MHVAlertPresenter : public MObject {
  Z_DECLARE_INTERFACE(MHVAlertPresenter)

 public:
  // Runs a modal alert with the buttons' titles; answers the button chosen.
  virtual int32_t runAlert(ZString* title, ZString* text, ZArray* buttons, int32_t style) = 0;
};

class MHVShutdownServices : public MObject {
  Z_DECLARE_INTERFACE(MHVShutdownServices)

 public:
  virtual void cancelUpdaterOperations() = 0;
  virtual void endCloudSessions() = 0;
};

class MHVConsoleLauncher : public MObject {
  Z_DECLARE_INTERFACE(MHVConsoleLauncher)

 public:
  // Logs in to the cloud service at address with the token and opens its
  // computers; mode may be null.
  virtual void startQRVConnection(ZString* address, ZString* token, ZString* mode) = 0;
};

class MHVApplicationHold : public MObject {
  Z_DECLARE_INTERFACE(MHVApplicationHold)

 public:
  // The first connection record came: the application must keep running
  // while a session exists, even without a window.
  virtual void holdApplication() = 0;
  // The last connection record went.
  virtual void releaseApplication() = 0;
};
