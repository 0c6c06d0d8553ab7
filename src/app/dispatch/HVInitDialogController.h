// The connection dialog's controller as the dispatcher and the connection
// record use it: it shows a session's progress and questions, or, made
// without settings, the progress of a console launch.
//
// Threading: main thread only.
#pragma once

#include "foundation/ZObject.h"

class HVInitDialogController : public ZObject {
  Z_DECLARE_CLASS(HVInitDialogController, ZObject)

 public:
  // Brings the dialog to the front.
  virtual void show() = 0;
  virtual void showConnectingMessage() = 0;
  virtual void showReconnectingMessage() = 0;
  // Hides the console-launch message.
  virtual void dismissConsoleLaunchMessage() = 0;
};
