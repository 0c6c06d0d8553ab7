// The connection dialog's controller as the dispatcher and the connection
// record use it: it shows a session's progress and questions, or, made
// without settings, the progress of a console launch. The dialog
// controller of ui/dialog implements it; tests put fakes in its place.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZString;

class MHVInitDialog : public MObject {
  Z_DECLARE_INTERFACE(MHVInitDialog)

 public:
  // Brings the dialog to the front.
  virtual void show() = 0;
  virtual void showConnectingMessage() = 0;
  virtual void showReconnectingMessage() = 0;
  // Hides the console-launch message.
  virtual void dismissConsoleLaunchMessage() = 0;
  // Shows the progress bar with the text.
  virtual void showProgressBar(ZString* text) = 0;
  virtual void changeProgressBarValue(int32_t percent) = 0;
  virtual void closeWindow() = 0;
  // Shows the error text, with a reconnect button when allowed.
  virtual void showError(ZString* text, bool allowReconnect) = 0;
};
