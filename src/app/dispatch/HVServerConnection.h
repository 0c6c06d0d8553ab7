// The per-connection controller as the dispatcher, the connection record
// and the viewer drive it: it holds its own copy of a computer's settings,
// obtains and starts the remote connection, and reports back to the
// dispatcher. Only the operations these callers need are declared here; the
// controller itself derives from this class.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "connection/HVKeyEvent.h"
#include "foundation/ZObject.h"

class HVRemoteConnection;
class RFBServerSettings;
class ZNumber;
class ZString;

class HVServerConnection : public ZObject {
  Z_DECLARE_CLASS(HVServerConnection, ZObject)

 public:
  // The controller's own settings record.
  virtual void settings(ZSmartPtr<RFBServerSettings>& out) = 0;
  // The remote connection once the controller has one, else null.
  virtual void remoteConnection(ZSmartPtr<HVRemoteConnection>& out) = 0;
  // Obtains the connection for the settings and starts it.
  virtual void establish(bool observe, bool curtain, bool fileTransferOnly) = 0;
  // Plays a session recording instead of connecting.
  virtual void playRecording(ZString* path) = 0;
  // Drops the remote connection (the record is going away).
  virtual void dropConnection() = 0;
  // Marks the controller deactivated; its view gives up the keyboard focus.
  virtual void setDeactivated() = 0;
  virtual void setViewerFocused(bool focused) = 0;
  virtual void showFileManager() = 0;
  // True once the controller has left its initial state.
  virtual bool isPastInitialState() = 0;
  // The controller's state; 15 is the error state.
  virtual int32_t state() const = 0;
  // The user accepted the server certificate the session asked about: a
  // controller whose protocol keeps that answer itself stores it in its
  // record and answers true, and the caller then connects again; false when
  // no such question is open (the protocol takes the answer on its own).
  virtual bool acceptCertificate() { return false; }
  virtual bool playingRecording() const = 0;
  // 0 smart, 1 raw keys, 2 raw keys with all shortcuts.
  virtual int32_t keyboardMode() const = 0;
  // The first frame is on screen: the viewer shows the session.
  virtual void sessionShown() = 0;
  // Closes the file manager of a file-transfer session, if there is one.
  virtual void closeFileManager() = 0;

  // ---- What the viewer's actions ask of the session ----
  // A controller overrides those its sessions offer; the others do nothing
  // and answer false or 0, which the viewer's menus take as "not offered".
  // Refused while the server allows no input.
  virtual void setObserveMode(bool /*observe*/) {}
  virtual void sendClipboard() {}
  virtual void getClipboard() {}
  virtual void setClipboardAutoSync(bool /*enabled*/) {}
  virtual void toggleClipboardAutoSync() {}
  virtual void takeScreenshot() {}
  virtual void startRecording() {}
  virtual void stopRecording() {}
  virtual void toggleHideLocalCursor() {}
  virtual void toggleAlwaysShowCursor() {}
  // The display at that position of the live settings' display list.
  virtual void setDisplay(uint32_t /*index*/) {}
  virtual void setDisplayMode(int64_t /*display*/, ZNumber* /*modeId*/) {}
  virtual void setRDPScale(ZString* /*profile*/) {}
  virtual void setBPP(int32_t /*bitsPerPixel*/) {}
  virtual void setAppleQuality(ZString* /*quality*/) {}
  virtual void setTEVOQuality(ZString* /*quality*/) {}
  virtual void toggleAppleServerScaling() {}
  // Null: the settings' own choice.
  virtual void setServerOS(ZString* /*os*/) {}
  virtual void toggleSound() {}
  // One step along the playback speeds, staying inside the list.
  virtual void speedDown() {}
  virtual void speedUp() {}
  // The name of the current playback speed ("1x"), "N/A" without one.
  virtual void playbackSpeedName(ZSmartPtr<ZString>& out);
  // A played recording has reached its end.
  virtual bool recordingEnded() const { return false; }
  // Plays a finished recording again from its beginning; false when it
  // did not (nothing to restart, or the file is gone).
  virtual bool restartPlayback() { return false; }
  // Seconds since 1970 at which the current recording started; 0 when none
  // runs.
  virtual double recordingStartTime() const { return 0; }
  // ---- Keyboard input forwarded by the dispatcher ----
  // Each sends only while the connection runs and is controlled, presses
  // only while focused; releases of modifiers and caps lock pass without
  // focus.
  virtual void sendXKeysym(const HVKeyEvent& key) = 0;
  virtual void sendUnicodeString(ZString* text) = 0;
  // Sends the profile's mapping of the chord held with the key; false when
  // none applies.
  virtual bool sendMappedKeySequence(uint16_t keysym) = 0;
  virtual void changeKeyModifierState(ZString* name, bool pressed) = 0;
  virtual void changeCapsLockState(bool state, bool pressed, bool flag) = 0;
  // The keyboard profile's name, or null before one is chosen.
  virtual void keyboardProfileName(ZSmartPtr<ZString>& out) = 0;
  // The modifier map sends the local modifier as nothing.
  virtual bool isModifierSuppressed(ZString* name) = 0;
  // A held modifier is a key of the modifier map.
  virtual bool pressedModifiersRemapped() = 0;
  // Non-zero while the session shows remote applications as local windows.
  virtual int32_t windowOperationsMode() = 0;
};
