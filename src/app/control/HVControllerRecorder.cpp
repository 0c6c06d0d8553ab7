/*
 * Saves screenshots, records a session to a file and plays recordings back with selectable speed.
 * A screenshot or recording fills a SavePanelRequest for runSavePanel, which hands the chosen
 * path, or null on cancel, to the handler named in the request; the handler completes the
 * extension, refuses to replace a file the panel did not ask about and writes or opens the file.
 * The controls must be given by attach before playback or recording can work. startPlayback
 * remembers its path, which restartPlayback needs to open the file again. Saving failures become
 * alerts, while playback failures go to the caller or the host.
 */
#include "app/control/HVControllerRecorder.h"

#include <string>

#include "app/control/HVControllerHost.h"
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
#include "foundation/ZThread.h"
#include "foundation/services/ZSavePanel.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"

namespace {

const char kTag[] = "ServerConnection";
ZSmartPtr<ZString> literal(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// Null becomes an empty string, so the result can be compared and formatted without a check.
std::string utf8(const ZString* text) { return text ? text->UTF8String() : std::string(); }

// The path with the extension, appended (with a dot) unless the path
// already ends in exactly that extension.
void cookedPath(ZSmartPtr<ZString>& out, ZString* path, const char* extension) {
  ZSmartPtr<ZString> given;
  path->pathExtension(given);
  // The comparison is exact, case included. With "png", "shot" becomes "shot.png", "shot.png"
  // stays, and "shot.PNG" becomes "shot.PNG.png".
  if (utf8(given) == extension) {
    // An unchanged path stays equal to the chosen one; the callers use that equality to tell
    // whether the panel has already seen this name.
    out = path;
    return;
  }
  ZString::stringWithCFormat(out, "%s.%s", path->UTF8String(), extension);
}

// Something is at the path, a dangling link included.
bool itemExists(ZFileManager* files, const ZString* path) {
  // The call wants a place for the folder answer, which is ignored: a folder at the path counts as
  // existing too. Without a file manager the answer is false.
  bool folder = false;
  return files && files->fileExists(path, false, &folder);
}

// A speed is kept as a fraction, so the slow ones need no floating point: 1/4 is numer 1 and denom
// 4.
struct Speed {
  const char* name;
  int32_t numer;
  int32_t denom;
};
// Ordered from slow to fast. speedUp and speedDown just move an index by one, so an entry out of
// order would make them jump.
constexpr Speed kSpeeds[] = {{"1/4x", 1, 4}, {"1/2x", 1, 2}, {"1x", 1, 1}, {"2x", 2, 1},
                             {"3x", 3, 1},   {"4x", 4, 1},   {"8x", 8, 1}, {"16x", 16, 1},
                             {"32x", 32, 1}, {"64x", 64, 1}};

}  // namespace

Z_CLASS_NAME_DEF(HVControllerRecorder);

HVControllerRecorder::HVControllerRecorder(HVControllerHost& host) : m_host(host) {
  // The table is copied into dictionaries whose keys "name", "numer" and "denom" are read back by
  // applyPlaybackSpeed and playbackSpeedName; the keys must stay the same in all three places.
  ZMutableArray::create(m_playbackSpeeds);
  for (const Speed& speed : kSpeeds) {
    ZSmartPtr<ZDictionary> entry;
    ZSmartPtr<ZString> text;
    ZString::stringWithUTF8String(text, speed.name);
    ZSmartPtr<ZNumber> numer, denom;
    ZNumber::numberWithInt(numer, speed.numer);
    ZNumber::numberWithInt(denom, speed.denom);
    ZDictionary::createWithThreeEntries(entry, text, hvKey("name"), numer, hvKey("numer"), denom,
                                        hvKey("denom"));
    m_playbackSpeeds->addObject(entry);
  }
}

HVControllerRecorder::~HVControllerRecorder() { detach(); }

void HVControllerRecorder::detach() {
  ZAssertMainThread();
  // A sheet may still be open and would report its path to this object later. The subscription is
  // removed before the panel is let go, and the destructor comes through here for the same reason.
  if (m_savePanel) m_savePanel->completionList().removeFromSelectorList(this);
  m_savePanel = nullptr;
}

// Either control may be null. The methods that use one check it first, so a session without
// playback or recording is a normal case.
void HVControllerRecorder::attach(MHVPlaybackControl* playback, MHVRecordingControl* recording) {
  ZAssertMainThread();
  m_playbackControl = playback;
  m_recordingControl = recording;
}

void HVControllerRecorder::releaseRecording() {
  ZAssertMainThread();
  m_recordingControl = nullptr;
  // Zero means that no recording runs; the time is set to something else only once a stream has
  // been handed to the control.
  m_recordingStartTime = 0;
}

// The failure code is written only when the result is false; on success the caller's variable is
// left as it was.
bool HVControllerRecorder::startPlayback(ZString* path, int32_t& failure) {
  ZAssertMainThread();
  if (!m_playbackControl) {
    zLog(kTag, m_host.hostLogSubject(), 1, "no playback control.");
    failure = kZResultNotImplemented;
    return false;
  }
  ZSmartPtr<ZFileInputStream> stream;
  // A null path counts as a failed open and takes the same way out as a file that cannot be
  // opened.
  const ZResult result = path ? ZFileInputStream::openFile(path, stream) : kZResultFail;
  if (result != kZResultOK || !stream) {
    zLog(kTag, m_host.hostLogSubject(), 1, "can't open input stream: [%s], %s.",
         path ? path->UTF8String() : "(null)", resultCodeText(result));
    // The open may report success and still give no stream. A general failure code is used then,
    // so the caller never gets a success code together with false.
    failure =
        result != kZResultOK ? static_cast<int32_t>(result) : static_cast<int32_t>(kZResultFail);
    return false;
  }
  m_playbackControl->setInputStream(stream);
  // Remembered only after the open succeeded, so restartPlayback never works with a path that
  // could not be opened here.
  m_recordingFile = path;
  return true;
}

void HVControllerRecorder::defaultFileName(ZSmartPtr<ZString>& out, const ZString* name,
                                           double secondsSince2001, bool withSeconds) {
  ZAssertMainThread();
  int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  calendarComponentsFromSeconds(false, &day, &month, &year, &hour, &minute, &second, nullptr,
                                secondsSince2001);
  const std::string base = utf8(name);
  // Fields run from year down to the smallest unit and are padded with zeros, so names with the
  // same base sort by time. A time of 9:05:07 gives "09.05.07" with seconds and "09.05" without.
  if (withSeconds)
    ZString::stringWithCFormat(out, "%s %04d-%02d-%02d %02d.%02d.%02d", base.c_str(), year, month,
                               day, hour, minute, second);
  else
    ZString::stringWithCFormat(out, "%s %04d-%02d-%02d %02d.%02d", base.c_str(), year, month, day,
                               hour, minute);
}

void HVControllerRecorder::computerName(ZSmartPtr<ZString>& out, const char* fallback,
                                        const char* context) {
  // The live settings' name is preferred. There may be no connection, no live record, or an empty
  // name; in each of these cases the localized fallback is used, so the file name does not start
  // with a blank.
  out = nullptr;
  ZSmartPtr<RFBServerSettings> live;
  if (HVRemoteConnection* connection = m_host.hostConnection()) connection->liveSettings(live);
  if (live) live->name(out);
  if (!out || out->length() == 0) localizedString(out, fallback, context);
}

void HVControllerRecorder::runSavePanel(const SavePanelRequest& request) {
  ZSmartPtr<ZSavePanel> panel;
  ZSavePanel::create(panel);
  // The handler is not called on this path: without a panel the action ends with the log line.
  if (!panel) {
    zLog(kTag, m_host.hostLogSubject(), 1, "no save panel.");
    return;
  }
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  // Stays null when the system directories are not available; the panel is then given no folder.
  ZSmartPtr<ZString> folder;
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
  panel->setFileName(fileName, literal(request.extension));
  // Two parallel lists: the description at an index belongs to the list of extensions at the same
  // index. There is one file type here, so its single extension is wrapped in an array of its own.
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
  // This asks for a sheet; whether the panel really runs as one is its own answer, checked below
  // through runsAsSheet.
  ZDictionary::dictionaryWithObjectForKey(options, yes, hvKey("showAsSheet"));
  panel->setOptions(options);

  // An earlier sheet may still be open. It is unsubscribed before the new panel takes its place,
  // so its late answer cannot start a second save.
  if (m_savePanel) m_savePanel->completionList().removeFromSelectorList(this);
  m_savePanel = panel;
  // A sheet returns at once and delivers the path later, so the subscription is made before it
  // begins and m_savePanel keeps the panel alive until then. A modal panel gives the path on
  // return, and the same handler is called directly. Handlers must therefore work in both
  // situations.
  if (panel->runsAsSheet()) {
    panel->completionList().add(newSelector(this, request.chosen));
    panel->beginSheet();
    return;
  }
  ZSmartPtr<ZString> path;
  panel->runModal(path);
  (this->*request.chosen)(path);
}

void HVControllerRecorder::showSaveError(const char* title, const char* titleContext,
                                         ZString* message) {
  HVPlatformHelper* helper = m_host.hostPlatformHelper();
  // Without a desktop helper there is nowhere to show an alert, so the request is dropped.
  if (!helper) return;
  ZSmartPtr<ZString> heading, ok;
  localizedString(heading, title, titleContext);
  localizedString(ok, "OK", "");
  helper->beginSheetAlert(nullptr, heading, message, ok, nullptr, nullptr, nullptr,
                          HVPlatformHelper::kAlertWarning);
}

// ---- Screenshots ----

void HVControllerRecorder::takeScreenshot() {
  ZAssertMainThread();
  zLog(kTag, m_host.hostLogSubject(), 3, "taking screenshot.");
  ZSmartPtr<ZString> description;
  localizedString(description, "PNG images", "[Desktop] Screenshot - PNG filter");
  SavePanelRequest request;
  request.title = "Save screenshot";
  request.titleContext = "[Desktop] Viewer Toolbar - screenshot save dialog";
  request.defaultName = "Screenshot";
  request.defaultNameContext = "[Desktop] Screenshot - default filename";
  // Several screenshots can be taken within one minute; the seconds keep their proposed names
  // apart.
  request.withSeconds = true;
  request.extension = "png";
  request.documents = false;
  request.typeDescription = description;
  request.chosen = &HVControllerRecorder::screenshotPathChosen;
  runSavePanel(request);
}

void HVControllerRecorder::screenshotPathChosen(ZString* path) {
  if (!path) {
    zLog(kTag, m_host.hostLogSubject(), 3, "screenshot: canceled.");
    return;
  }
  logMessage(kTag, m_host.hostLogSubject(), 3, "screenshot: selected path: [%N].", path);
  ZSmartPtr<ZString> cooked;
  cookedPath(cooked, path, "png");
  logMessage(kTag, m_host.hostLogSubject(), 3, "screenshot: cookedPath: %N.", cooked.get());
  if (!screenshotWritten(path, cooked)) {
    // A screenshot the user asked for and did not get must not pass
    // unnoticed.
    ZSmartPtr<ZString> message;
    localizedString(message, "Failed to save the screenshot",
                    "[Desktop] Screenshot error - message");
    showSaveError("Save screenshot", "[Desktop] Screenshot error - panel title", message);
  }
}

bool HVControllerRecorder::screenshotWritten(ZString* chosen, ZString* cooked) {
  // The picture is taken now, after the panel has closed, so it shows the screen at the moment of
  // saving and not when the command was given. It stays null without a viewer or when the viewer
  // produces no picture.
  ZSmartPtr<ZMutableData> data;
  // The picture at its own size.
  if (HVViewer* viewer = m_host.hostViewer()) viewer->screenshot(data, 0, 0);
  if (!data) {
    zLog(kTag, m_host.hostLogSubject(), 3, "screenshot: screenshotData() == NULL.");
    return false;
  }
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files) return false;
  // The panel asked before it answered an existing file; a name it never
  // showed (the extension added here) replaces nothing.
  if (!chosen->isEqual(cooked) && itemExists(files, cooked)) {
    // Example: the user chose "a", the cooked path is "a.png" and that file exists, so the save is
    // refused. Had the user chosen "a.png", both paths would be equal and the file would be
    // replaced.
    logMessage(kTag, m_host.hostLogSubject(), 1, "screenshot: %N exists, not replaced.", cooked);
    return false;
  }
  const ZResult result = files->writeFile(cooked, data);
  if (result != kZResultOK) {
    zLog(kTag, m_host.hostLogSubject(), 1, "screenshot: %s (%d).", resultCodeText(result),
         static_cast<int>(result));
    return false;
  }
  zLog(kTag, m_host.hostLogSubject(), 3, "screenshot: done.");
  return true;
}

// ---- Recording ----

void HVControllerRecorder::startRecording() {
  ZAssertMainThread();
  zLog(kTag, m_host.hostLogSubject(), 3, "starting recording.");
  // The format is translated and contains %N, which is filled with the application's name further
  // down; a translation has to keep that placeholder.
  ZSmartPtr<ZString> format, appName, description;
  localizedString(format, "%N recording",
                  "[Desktop] Recording save panel - file filter; product name");
  if (HVPlatformHelper* helper = m_host.hostPlatformHelper()) helper->applicationName(appName);
  // The helper may be missing or may give no name; the format below needs a string in either case.
  if (!appName) appName = literal("Wendrow Client");
  ZString::stringWithFormat(description, format, appName.get());
  SavePanelRequest request;
  request.title = "Save recording";
  request.titleContext = "[Desktop] Recording save panel - title";
  request.defaultName = "Record";
  request.defaultNameContext = "[Desktop] Recording save panel - default filename";
  request.withSeconds = false;
  request.extension = "wrec";
  request.documents = true;
  request.typeDescription = description;
  request.chosen = &HVControllerRecorder::recordingPathChosen;
  runSavePanel(request);
}

void HVControllerRecorder::recordingPathChosen(ZString* path) {
  if (!path) {
    zLog(kTag, m_host.hostLogSubject(), 3, "recording: canceled.");
    return;
  }
  logMessage(kTag, m_host.hostLogSubject(), 3, "recording: selected path: [%N].", path);
  ZSmartPtr<ZString> cooked;
  cookedPath(cooked, path, "wrec");
  logMessage(kTag, m_host.hostLogSubject(), 3, "recording: cookedPath: %N.", cooked.get());

  ZSmartPtr<ZString> error;
  // Checked here and not before the panel opens, because releaseRecording may run while a sheet is
  // waiting for the user.
  if (!m_recordingControl) {
    zLog(kTag, m_host.hostLogSubject(), 1, "no recording control.");
    error = literal("Internal error");
  } else {
    ZSmartPtr<ZFileManager> files;
    ZFileManager::defaultManager(files);
    ZSmartPtr<ZFileOutputStream> stream;
    // Starts as a failure and is replaced on both branches below; an existing file then shares the
    // log line and the alert with a failed open.
    ZResult result = kZResultFail;
    // As for screenshots: a name the panel never showed replaces nothing.
    if (!path->isEqual(cooked) && itemExists(files, cooked))
      result = kZResultFileExists;
    else
      result = ZFileOutputStream::openFile(cooked, stream);
    // Both are needed, as the open may succeed without giving a stream. The start time is taken
    // after the control has the stream, and the return skips the alert at the end.
    if (result == kZResultOK && stream) {
      m_recordingControl->startRecording(stream);
      m_recordingStartTime = currentTimeSince1970();
      return;
    }
    logMessage(kTag, m_host.hostLogSubject(), 1, "can't open output stream: [%N], %s.",
               cooked.get(), resultCodeText(result));
    localizedString(error, "Failed to open the output file",
                    "[Desktop] Recording error -  message");
  }
  showSaveError("Save recording", "[Desktop] Recording error - panel title", error);
}

void HVControllerRecorder::stopRecording() {
  ZAssertMainThread();
  if (m_recordingControl) m_recordingControl->stopRecording();
  // Cleared even without a recording control, so no start time outlives the recording.
  m_recordingStartTime = 0;
}

// ---- Playback ----

bool HVControllerRecorder::restartPlayback() {
  ZAssertMainThread();
  // Nothing to play again: the caller must not take it for a restart.
  if (!m_playbackControl || !m_recordingFile) return false;
  ZSmartPtr<ZFileInputStream> stream;
  const ZResult result = ZFileInputStream::openFile(m_recordingFile, stream);
  if (result != kZResultOK || !stream) {
    zLog(kTag, m_host.hostLogSubject(), 1, "can't open input stream: [%s], %s.",
         m_recordingFile->UTF8String(), resultCodeText(result));
    // startPlayback leaves a failed open to its caller; here a session already exists, so the host
    // is told to fail it. The false returned afterwards only says that nothing was restarted.
    m_host.hostFailSession(result != kZResultOK ? static_cast<int32_t>(result)
                                                : static_cast<int32_t>(kZResultFail));
    return false;
  }
  m_playbackControl->setInputStream(stream);
  // Reset only once the new stream is in place; after a failed restart the recording still counts
  // as ended.
  m_recordingEnded = false;
  return true;
}

void HVControllerRecorder::speedDown() {
  ZAssertMainThread();
  // At the slowest entry the index stays at 0 and the same speed is applied again.
  if (m_playbackSpeedIndex > 0) --m_playbackSpeedIndex;
  applyPlaybackSpeed();
}

void HVControllerRecorder::speedUp() {
  ZAssertMainThread();
  // Adding to the index, not subtracting from the count, keeps the test right for an empty list.
  // With ten entries the last index is 9, and 9 + 1 < 10 stops it there.
  if (m_playbackSpeeds && m_playbackSpeedIndex + 1 < m_playbackSpeeds->count())
    ++m_playbackSpeedIndex;
  applyPlaybackSpeed();
}

void HVControllerRecorder::applyPlaybackSpeed() {
  if (!m_playbackSpeeds || m_playbackSpeedIndex >= m_playbackSpeeds->count()) return;
  auto* entry = zCast<ZDictionary>(m_playbackSpeeds->objectAtIndexUnretained(m_playbackSpeedIndex));
  if (!entry) return;
  ZSmartPtr<ZNumber> numer, denom;
  entry->numberForKey(numer, hvKey("numer"));
  entry->numberForKey(denom, hvKey("denom"));
  // The index has already moved by now. Without a playback control the chosen speed still changes
  // and playbackSpeedName shows it, but nothing is told to play at it.
  if (!numer || !denom || !m_playbackControl) return;
  zLog(kTag, m_host.hostLogSubject(), 3, "setting playback speed: %d/%d.", numer->intValue(),
       denom->intValue());
  m_playbackControl->setSpeed(numer->intValue(), denom->intValue());
}

void HVControllerRecorder::playbackSpeedName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZDictionary* entry = nullptr;
  if (m_playbackSpeeds && m_playbackSpeedIndex < m_playbackSpeeds->count())
    entry = zCast<ZDictionary>(m_playbackSpeeds->objectAtIndexUnretained(m_playbackSpeedIndex));
  if (entry) entry->stringForKey(out, hvKey("name"));
  // "N/A" stands for an index without an entry. An entry that has no name leaves the result null,
  // so callers should be ready for that.
  if (!entry) out = literal("N/A");
}

// The result tells whether there is a viewer to react to the end, not whether a recording was
// playing. False comes back only without a viewer, and then the end is not noted either.
bool HVControllerRecorder::playbackFinished(bool playing) {
  ZAssertMainThread();
  if (!m_host.hostViewer()) {
    zLog(kTag, m_host.hostLogSubject(), 3, "playback finished without viewer.");
    return false;
  }
  if (!playing) return true;
  zLog(kTag, m_host.hostLogSubject(), 3, "end of recording.");
  // Set only when the recording was really playing; restartPlayback takes it back.
  m_recordingEnded = true;
  return true;
}
