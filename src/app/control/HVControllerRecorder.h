// The per-connection controller's part for screenshots, session
// recordings and playback: the save panels and file names, the files
// themselves, the speed table and the end of a playback. A screenshot or
// recording that cannot be saved is reported in an alert; a name the panel
// did not show (the extension added to the user's) never replaces an
// existing file.
//
// Threading: main thread only, like the controller. A reference-counted
// object so that a save panel's answer can reach it; the controller owns
// it and calls detach() before it goes. It holds the connection's
// recording and playback interfaces, the file being played and the save
// panel it opened; the host is borrowed.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVControllerHost;
class MHVPlaybackControl;
class MHVRecordingControl;
class ZMutableArray;
class ZSavePanel;
class ZString;

class HVControllerRecorder : public ZObject {
  Z_DECLARE_CLASS(HVControllerRecorder, ZObject)

 public:
  explicit HVControllerRecorder(HVControllerHost& host);
  ~HVControllerRecorder() override;

  // The connection's interfaces (either may be null).
  void attach(MHVPlaybackControl* playback, MHVRecordingControl* recording);
  // A recording ends with its connection; the playback control stays for
  // the viewer's controls until the next session replaces it.
  void releaseRecording();
  // Lets go of the save panel's answer: the host is going.
  void detach();

  // Opens the file and feeds it to the playback control; false (and the
  // file not kept) when there is no control or the file cannot be opened.
  bool startPlayback(ZString* path, int32_t& failure);

  void takeScreenshot();
  void startRecording();
  void stopRecording();
  // Plays the recording again from its beginning. False when there is no
  // playback to restart, and when the file cannot be opened (the session
  // then fails with the error).
  bool restartPlayback();
  // One step through the speed table, staying at its ends.
  void speedDown();
  void speedUp();
  // The current speed's name, or "N/A".
  void playbackSpeedName(ZSmartPtr<ZString>& out);
  // The playback reached its end; false when no viewer is there to show
  // it (the caller fails the session).
  bool playbackFinished(bool playing);

  bool recordingEnded() const { return m_recordingEnded; }
  double recordingStartTime() const { return m_recordingStartTime; }
  MHVPlaybackControl* playbackControl() const { return m_playbackControl; }
  ZMutableArray* playbackSpeeds() const { return m_playbackSpeeds; }
  uint64_t playbackSpeedIndex() const { return m_playbackSpeedIndex; }

  // "<name> 2024-03-05 09.07[.03]": the name and the local time of the
  // seconds since 2001.
  static void defaultFileName(ZSmartPtr<ZString>& out, const ZString* name,
                              double secondsSince2001, bool withSeconds);

 private:
  struct SavePanelRequest {
    const char* title;
    const char* titleContext;
    const char* defaultName;
    const char* defaultNameContext;
    bool withSeconds;
    const char* extension;
    // The Documents folder, else the Desktop.
    bool documents;
    ZString* typeDescription;
    void (HVControllerRecorder::*chosen)(ZString*);
  };
  void runSavePanel(const SavePanelRequest& request);
  void screenshotPathChosen(ZString* path);
  bool screenshotWritten(ZString* chosen, ZString* cooked);
  void recordingPathChosen(ZString* path);
  void showSaveError(const char* title, const char* titleContext, ZString* message);
  // The live record's name, or the localised fallback.
  void computerName(ZSmartPtr<ZString>& out, const char* fallback, const char* context);
  void applyPlaybackSpeed();

  HVControllerHost& m_host;
  ZSmartPtr<ZString> m_recordingFile;
  ZSmartPtr<MHVPlaybackControl> m_playbackControl;
  ZSmartPtr<MHVRecordingControl> m_recordingControl;
  ZSmartPtr<ZSavePanel> m_savePanel;
  bool m_recordingEnded = false;
  double m_recordingStartTime = 0;
  ZSmartPtr<ZMutableArray> m_playbackSpeeds;
  uint64_t m_playbackSpeedIndex = 2;
};
