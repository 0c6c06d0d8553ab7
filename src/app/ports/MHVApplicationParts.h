// What the start-up and the application delegate ask of the parts they
// drive: the dispatcher, the application-settings controller, the actions
// controller and the windows that may hold the quit back. shared() answers
// each part through its interface, or null when the part is not there (the
// actions controller is the registry's singleton under its name, once it is
// built); callers skip a missing part. Tests give the delegate fakes.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZArray;
class ZString;

// The dispatcher ("HVDispatcher"); shared() answers it through this
// interface.
class MHVApplicationDispatcher : public MObject {
  Z_DECLARE_INTERFACE(MHVApplicationDispatcher)

 public:
  static void shared(ZSmartPtr<MHVApplicationDispatcher>& out);

  // Applies the proxy settings and processes the command line.
  virtual void initialize(int argc, char** argv) = 0;
  // True while the arguments (and URLs since) started nothing.
  virtual bool nothingLaunched() = 0;
  // True while a connection record exists (a session, or one on its way).
  virtual bool hasConnections() = 0;
  virtual void createQRVDialogController() = 0;
  virtual void handleURLArguments(const ZArray* arguments) = 0;
  virtual void openRecordingFile(const ZString* path) = 0;
  // Closes the multi-viewers, drops every connection, cancels the
  // updater's operations and ends the cloud sessions.
  virtual void terminate() = 0;
};

// The application-settings controller ("HVAppSettingsController") and the
// default settings; shared() answers them through this interface.
class MHVApplicationSettings : public MObject {
  Z_DECLARE_INTERFACE(MHVApplicationSettings)

 public:
  static void shared(ZSmartPtr<MHVApplicationSettings>& out);

  // Writes each default that is absent.
  virtual void registerAppDefaults() = 0;
  virtual void cleanup() = 0;
};

// The actions controller ("HVActionsController").
class MHVApplicationActions : public MObject {
  Z_DECLARE_INTERFACE(MHVApplicationActions)

 public:
  static constexpr const char kRegistryName[] = "HVActionsController";
  static constexpr int32_t kShowPreferences = 103;
  static void shared(ZSmartPtr<MHVApplicationActions>& out);

  virtual void performAction(int32_t code) = 0;
};

// A window's controller that may ask to keep the application running (a
// viewer with a session, a file manager with transfers). Its GtkWindow
// carries it under the object-data key kWindowControllerKey.
class MHVTerminationVeto : public MObject {
  Z_DECLARE_INTERFACE(MHVTerminationVeto)

 public:
  static constexpr const char kWindowControllerKey[] = "wz-window-controller";

  virtual bool shouldCancelAppTermination() = 0;
};
