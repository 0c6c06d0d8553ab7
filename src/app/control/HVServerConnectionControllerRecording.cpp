// The controller's screenshots, session recordings and playback control:
// the save panels and file names, the files themselves, the speed table
// and the end of a playback. Main thread only, like the rest of it.
#include <string>

#include "app/control/HVServerConnectionController.h"
#include "app/control/MHVServerConnectionDelegate.h"
#include "app/dispatch/HVViewer.h"
#include "app/ports/HVPlatformHelper.h"
#include "connection/HVRemoteConnection.h"
#include "connection/MHVPlaybackControl.h"
#include "connection/MHVRecordingControl.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileInputStream.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/services/ZSavePanel.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"

namespace {

// Carries out the viewer's screenshot, recording and playback commands. A screenshot or recording
// fills a SavePanelRequest and passes it to runSavePanel, which hands the chosen path to the
// request's own handler, at once for a modal panel or later for a sheet. The handler completes the
// extension, writes or opens the file and reports a failure through showSaveError. Playback steps
// an index through the speed table, reopens the recording file to start again, and sets a flag
// when the current connection reports the end.
const char kTag[] = "ServerConnection";
// The user text of an empty recording (the settings' error table).
constexpr int32_t kEmptyRecording = -10144;

ZSmartPtr<ZString> literal(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// Null becomes an empty string, so callers can compare or format the result without a check of
// their own.
std::string utf8(const ZString* text) { return text ? text->UTF8String() : std::string(); }

// The path with the extension, appended (with a dot) unless the path
// already ends in exactly that extension.
void cookedPath(ZSmartPtr<ZString>& out, ZString* path, const char* extension) {
  // With "png", the path "shot.png" comes back as the same object, "shot" becomes "shot.png" and
  // "shot.jpg" becomes "shot.jpg.png": a different extension is kept, not replaced.
  ZSmartPtr<ZString> given;
  path->pathExtension(given);
  if (utf8(given) == extension) {
    out = path;
    return;
  }
  ZString::stringWithCFormat(out, "%s.%s", path->UTF8String(), extension);
}

// Something is at the path, a dangling link included.
bool itemExists(ZFileManager* files, const ZString* path) {
  bool folder = false;
  // Without a file manager the answer is false, the same as for a free path.
  return files && files->fileExists(path, false, &folder);
}

}  // namespace

// Builds names such as "Record 2024-03-05 09.07", or "Screenshot 2024-03-05 09.07.02" with
// seconds. The zero padding and the year-first order make names with the same base sort by time,
// and the dots keep colons out of the file name.
void HVServerConnectionController::defaultFileName(ZSmartPtr<ZString>& out, const ZString* name,
                                                   double secondsSince2001, bool withSeconds) {
  int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  calendarComponentsFromSeconds(false, &day, &month, &year, &hour, &minute, &second, nullptr,
                                secondsSince2001);
  const std::string base = utf8(name);
  if (withSeconds)
    ZString::stringWithCFormat(out, "%s %04d-%02d-%02d %02d.%02d.%02d", base.c_str(), year, month,
                               day, hour, minute, second);
  else
    ZString::stringWithCFormat(out, "%s %04d-%02d-%02d %02d.%02d", base.c_str(), year, month, day,
                               hour, minute);
}

// The selector is a posted one, unlike the direct one used for the save panel, so playbackFinished
// checks that the connection it is told about is still the current one.
void HVServerConnectionController::attachPlaybackCallbacks() {
  if (m_playbackControl)
    m_playbackControl->playbackFinishedList().add(
        newPostedSelector(this, &HVServerConnectionController::playbackFinished));
}

// The name in the live settings wins. The localized fallback is used when there is no connection,
// no live record or an empty name, so the file name has a base in each of these cases.
void HVServerConnectionController::computerName(ZSmartPtr<ZString>& out, const char* fallback,
                                                const char* context) {
  out = nullptr;
  ZSmartPtr<RFBServerSettings> live;
  if (m_remoteConnection) m_remoteConnection->liveSettings(live);
  if (live) live->name(out);
  if (!out || out->length() == 0) localizedString(out, fallback, context);
}

// The request is a local of the caller and is gone by the time a sheet answers, so everything
// needed from it is taken during this call, the handler included.
void HVServerConnectionController::runSavePanel(const SavePanelRequest& request) {
  ZSmartPtr<ZSavePanel> panel;
  ZSavePanel::create(panel);
  if (!panel) {
    zLog(kTag, this, 1, "no save panel.");
    return;
  }
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> folder;
  // If the directories are not available, the folder stays null and is passed to the panel that
  // way.
  if (directories) {
    if (request.documents)
      directories->documentsFolder(folder);
    else
      directories->desktopFolder(folder);
  }
  ZSmartPtr<ZString> name, fileName;
  computerName(name, request.defaultName, request.defaultNameContext);
  defaultFileName(fileName, name, currentTimeSince2001(), request.withSeconds);

  ZSmartPtr<ZString> title;
  localizedString(title, request.title, request.titleContext);
  panel->setTitle(title);
  panel->setDirectory(folder);
  // The suggested name carries no extension; the panel gets that separately.
  panel->setFileName(fileName, literal(request.extension));
  // Two parallel arrays: each description belongs to the extension list at the same index. Here
  // there is one description and one list holding one extension, as in [["png"]].
  ZSmartPtr<ZMutableArray> descriptions, extensions, one;
  ZMutableArray::create(descriptions);
  ZMutableArray::create(extensions);
  ZMutableArray::create(one);
  descriptions->addObject(request.typeDescription);
  one->addObject(literal(request.extension));
  extensions->addObject(one);
  panel->setFileTypes(descriptions, extensions);
  ZSmartPtr<ZNumber> yes;
  ZNumber::numberWithBool(yes, true);
  ZSmartPtr<ZDictionary> options;
  ZDictionary::dictionaryWithObjectForKey(options, yes, hvKey("showAsSheet"));
  panel->setOptions(options);

  // An earlier sheet may still be waiting for its answer. Removing this controller from its list
  // first means that a late answer no longer calls a handler here.
  if (m_savePanel) m_savePanel->completionList().removeFromSelectorList(this);
  // A sheet answers after this method has returned, so the member keeps the panel alive until
  // then.
  m_savePanel = panel;
  if (panel->runsAsSheet()) {
    panel->completionList().add(newSelector(this, request.chosen));
    panel->beginSheet();
    return;
  }
  // The path starts out null, and the handlers take null as a cancel, so the modal and the sheet
  // route need no separate handling of it.
  ZSmartPtr<ZString> path;
  panel->runModal(path);
  (this->*request.chosen)(path);
}

// Without a platform helper no alert can be shown, and the log lines written by the callers are
// then the only trace of the failure.
void HVServerConnectionController::showSaveError(const char* title, const char* titleContext,
                                                 ZString* message) {
  HVPlatformHelper* helper = platformHelper();
  if (!helper) return;
  ZSmartPtr<ZString> heading, ok;
  localizedString(heading, title, titleContext);
  localizedString(ok, "OK", "");
  helper->beginSheetAlert(nullptr, heading, message, ok, nullptr, nullptr, nullptr,
                          HVPlatformHelper::kAlertWarning);
}

// ---- Screenshots ----

void HVServerConnectionController::takeScreenshot() {
  zLog(kTag, this, 3, "taking screenshot.");
  ZSmartPtr<ZString> description;
  localizedString(description, "PNG images", "[Desktop] Screenshot - PNG filter");
  SavePanelRequest request;
  request.title = "Save screenshot";
  request.titleContext = "[Desktop] Viewer Toolbar - screenshot save dialog";
  request.defaultName = "Screenshot";
  request.defaultNameContext = "[Desktop] Screenshot - default filename";
  // With seconds in the name, two screenshots taken in the same minute are offered different
  // names.
  request.withSeconds = true;
  request.extension = "png";
  request.documents = false;
  request.typeDescription = description;
  request.chosen = &HVServerConnectionController::screenshotPathChosen;
  runSavePanel(request);
}

// A null path means that the user canceled; that is logged but raises no alert.
void HVServerConnectionController::screenshotPathChosen(ZString* path) {
  if (!path) {
    zLog(kTag, this, 3, "screenshot: canceled.");
    return;
  }
  logMessage(kTag, this, 3, "screenshot: selected path: [%N].", path);
  ZSmartPtr<ZString> cooked;
  cookedPath(cooked, path, "png");
  logMessage(kTag, this, 3, "screenshot: cookedPath: %N.", cooked.get());
  // Both paths are passed on because the difference between them shows whether the extension was
  // added after the panel had closed.
  if (!screenshotWritten(path, cooked)) {
    // A screenshot the user asked for and did not get must not pass
    // unnoticed.
    ZSmartPtr<ZString> message;
    localizedString(message, "Failed to save the screenshot", "[Desktop] Screenshot error - message");
    showSaveError("Save screenshot", "[Desktop] Screenshot error - panel title", message);
  }
}

// Returns false for each kind of failure and logs which one it was. It shows nothing itself; the
// caller raises one alert for them all.
bool HVServerConnectionController::screenshotWritten(ZString* chosen, ZString* cooked) {
  ZSmartPtr<ZMutableData> data;
  // The picture at its own size.
  if (m_viewer) m_viewer->screenshot(data, 0, 0);
  // Covers both a missing viewer and a viewer that delivered no picture.
  if (!data) {
    zLog(kTag, this, 3, "screenshot: screenshotData() == NULL.");
    return false;
  }
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files) return false;
  // The panel asked before it answered an existing file; a name it never
  // showed (the extension added here) replaces nothing.
  if (!chosen->isEqual(cooked) && itemExists(files, cooked)) {
    // For example, choosing "shot" while "shot.png" exists ends here, but choosing "shot.png"
    // itself goes on to the write, since the two paths are then equal.
    logMessage(kTag, this, 1, "screenshot: %N exists, not replaced.", cooked);
    return false;
  }
  const ZResult result = files->writeFile(cooked, data);
  if (result != kZResultOK) {
    zLog(kTag, this, 1, "screenshot: %s (%d).", resultCodeText(result), static_cast<int>(result));
    return false;
  }
  zLog(kTag, this, 3, "screenshot: done.");
  return true;
}

// ---- Recording ----

void HVServerConnectionController::startRecording() {
  zLog(kTag, this, 3, "starting recording.");
  ZSmartPtr<ZString> format, appName, description;
  localizedString(format, "%N recording",
                  "[Desktop] Recording save panel - file filter; product name");
  if (HVPlatformHelper* helper = platformHelper()) helper->applicationName(appName);
  // The format's %N needs an object, so a fixed name stands in when the helper is missing or gives
  // none.
  if (!appName) appName = literal("Wendrow Client");
  ZString::stringWithFormat(description, format, appName.get());
  SavePanelRequest request;
  request.title = "Save recording";
  request.titleContext = "[Desktop] Recording save panel - title";
  request.defaultName = "Record";
  request.defaultNameContext = "[Desktop] Recording save panel - default filename";
  // The name stops at the minute, so a second recording within the same minute is offered the same
  // name as the first.
  request.withSeconds = false;
  request.extension = "wrec";
  request.documents = true;
  request.typeDescription = description;
  request.chosen = &HVServerConnectionController::recordingPathChosen;
  runSavePanel(request);
}

// Success returns from the middle of the method. A missing control, a name already taken and a
// failed open all fall through to the one alert at the end, each with its error text set.
void HVServerConnectionController::recordingPathChosen(ZString* path) {
  if (!path) {
    zLog(kTag, this, 3, "recording: canceled.");
    return;
  }
  logMessage(kTag, this, 3, "recording: selected path: [%N].", path);
  ZSmartPtr<ZString> cooked;
  cookedPath(cooked, path, "wrec");
  logMessage(kTag, this, 3, "recording: cookedPath: %N.", cooked.get());

  ZSmartPtr<ZString> error;
  // Checked before the file is opened, so that no output file is created when nothing could record
  // into it.
  if (!m_recordingControl) {
    zLog(kTag, this, 1, "no recording control.");
    error = literal("Internal error");
  } else {
    ZSmartPtr<ZFileManager> files;
    ZFileManager::defaultManager(files);
    ZSmartPtr<ZFileOutputStream> stream;
    ZResult result = kZResultFail;
    // As for screenshots: a name the panel never showed replaces nothing.
    if (!path->isEqual(cooked) && itemExists(files, cooked))
      result = kZResultFileExists;
    else
      result = ZFileOutputStream::openFile(cooked, stream);
    if (result == kZResultOK && stream) {
      m_recordingControl->startRecording(stream);
      // Set only after the control has been given the stream, so a failed start leaves the earlier
      // value; stopRecording sets it back to 0.
      m_recordingStartTime = currentTimeSince1970();
      return;
    }
    logMessage(kTag, this, 1, "can't open output stream: [%N], %s.", cooked.get(),
               resultCodeText(result));
    localizedString(error, "Failed to open the output file", "[Desktop] Recording error -  message");
  }
  showSaveError("Save recording", "[Desktop] Recording error - panel title", error);
}

// Can be called when nothing is being recorded: the control is optional, and the start time is
// cleared either way.
void HVServerConnectionController::stopRecording() {
  if (m_recordingControl) m_recordingControl->stopRecording();
  m_recordingStartTime = 0;
}

// ---- Playback ----

bool HVServerConnectionController::restartPlayback() {
  // Nothing to play again: the caller must not take it for a restart.
  if (!m_playbackControl || !m_recordingFile) return false;
  // Playing again means opening the file anew and giving the control a fresh stream in place of
  // the one it has used.
  ZSmartPtr<ZFileInputStream> stream;
  const ZResult result = ZFileInputStream::openFile(m_recordingFile, stream);
  if (result != kZResultOK || !stream) {
    zLog(kTag, this, 1, "can't open input stream: [%s], %s.", m_recordingFile->UTF8String(),
         resultCodeText(result));
    zLog(kTag, this, 3, "******** PAUSE ********");
    // Looks at the state the session was in, so it has to come before the state is overwritten
    // below. Only a session that had reached its first frame is paused.
    if (m_state == kHVServerConnectionFramebufferFetched && m_remoteConnection)
      m_remoteConnection->pause();
    m_state = kHVServerConnectionError;
    // The state is already the error state when the delegate is called. An open that reported
    // success but gave no stream is passed on as a general failure, so the delegate never gets a
    // success code here.
    if (m_delegate) m_delegate->connectionError(this, result != kZResultOK ? result : kZResultFail);
    return false;
  }
  m_playbackControl->setInputStream(stream);
  // Cleared only once the new stream is in place; after a failed open the flag keeps its value.
  m_recordingEnded = false;
  return true;
}

// The index stops at 0. The speed is applied again even when the index did not move.
void HVServerConnectionController::speedDown() {
  if (m_playbackSpeedIndex > 0) --m_playbackSpeedIndex;
  applyPlaybackSpeed();
}

// With five entries the index stops at 4. Comparing index + 1 with the count also handles an empty
// table, where subtracting from an unsigned count would wrap around.
void HVServerConnectionController::speedUp() {
  if (m_playbackSpeeds && m_playbackSpeedIndex + 1 < m_playbackSpeeds->count())
    ++m_playbackSpeedIndex;
  applyPlaybackSpeed();
}

// The speed is a fraction held in the table entry: numer 3 and denom 2 lead to setSpeed(3, 2). If
// the entry, either number or the control is missing, the current speed stays as it is.
void HVServerConnectionController::applyPlaybackSpeed() {
  if (!m_playbackSpeeds || m_playbackSpeedIndex >= m_playbackSpeeds->count()) return;
  // Borrowed from the table without a reference of its own, so the pointer must not be kept beyond
  // this call.
  auto* entry = zCast<ZDictionary>(m_playbackSpeeds->objectAtIndexUnretained(m_playbackSpeedIndex));
  if (!entry) return;
  ZSmartPtr<ZNumber> numer, denom;
  entry->numberForKey(numer, hvKey("numer"));
  entry->numberForKey(denom, hvKey("denom"));
  if (!numer || !denom || !m_playbackControl) return;
  zLog(kTag, this, 3, "setting playback speed: %d/%d.", numer->intValue(), denom->intValue());
  m_playbackControl->setSpeed(numer->intValue(), denom->intValue());
}

void HVServerConnectionController::playbackSpeedName(ZSmartPtr<ZString>& out) {
  out = nullptr;
  ZDictionary* entry = nullptr;
  if (m_playbackSpeeds && m_playbackSpeedIndex < m_playbackSpeeds->count())
    entry = zCast<ZDictionary>(m_playbackSpeeds->objectAtIndexUnretained(m_playbackSpeedIndex));
  if (entry) entry->stringForKey(out, hvKey("name"));
  // Stands for a missing table, an index outside it or an entry that is not a dictionary.
  if (!entry) out = literal("N/A");
}

void HVServerConnectionController::playbackFinished(HVRemoteConnection* connection) {
  // A late notice from a connection that has since been replaced or released is ignored.
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  // The playback ended before a viewer was attached, so there was nothing to show, and the
  // delegate is told that the recording is empty.
  if (!m_viewer) {
    zLog(kTag, this, 3, "playback finished without viewer.");
    if (m_delegate) m_delegate->connectionError(this, kEmptyRecording);
    return;
  }
  if (!m_playingRecording) return;
  zLog(kTag, this, 3, "end of recording.");
  // The connection is left in place here; restartPlayback clears the flag when the recording is
  // played again.
  m_recordingEnded = true;
}
