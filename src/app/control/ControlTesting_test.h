// Fakes for the controller tests: a delegate that journals every report
// and question, viewers that journal what they are told, a platform helper
// with a clipboard of its own and alerts it only notes, and a settings
// store in a private folder with the program's defaults. Test code only.
#pragma once

#include <string>
#include <vector>

#include "app/control/HVServerConnectionController.h"
#include "app/control/MHVServerConnectionDelegate.h"
#include "app/dispatch/HVViewer.h"
#include "app/ports/HVPlatformHelper.h"
#include "clipboard/model/HVClipboard.h"
#include "connection/HVRemoteConnection.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBServerSettings.h"
#include "support/FakeViewer.h"

namespace controltest {

using Journal = std::vector<std::string>;

// A null string reads as "null", so an entry shows which part of a question was missing.
inline std::string text(const ZString* s) { return s ? s->UTF8String() : "null"; }

// The record a connection URL makes, or null.
inline ZSmartPtr<RFBServerSettings> recordFromURL(const std::string& address) {
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, address);
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  // An address that ZURL cannot parse skips this step and leaves the record null. The error and
  // the flags are dropped, so a null record is the only sign of failure a caller gets.
  if (url) HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  return record;
}

// The record of a VNC server on 127.0.0.1, or null.
inline ZSmartPtr<RFBServerSettings> recordForPort(uint16_t port) {
  return recordFromURL("vnc://127.0.0.1:" + std::to_string(port) + "/");
}

// Makes the sessions of this process that the class factory gives a
// renderer draw into a headless one (no window, no GL), ahead of the
// others registered. Once per process; true, so that a file can call it
// in a constant's initialiser, before any test runs.
inline bool registerHeadlessRenderer() {
  // The initialiser of a static local runs once, and since the function is inline all files that
  // include this header share that one variable. Several files can therefore call it without
  // registering the renderer twice.
  static const bool registered = [] {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    registry->registerImplementation(HVHeadlessRenderer::kClassName, MHVPRenderer::kClassName,
                                     []() -> ZObject* { return new HVHeadlessRenderer; }, 1);
    return true;
  }();
  return registered;
}

// Both delegates of a controller. What it does in answer to a report is
// set per test, as the dispatcher's work at that point.
class FakeDelegate : public ZObject,
                     public MHVServerConnectionDelegate,
                     public MHVServerConnectionInitDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeDelegate, ZObject, MHVServerConnectionDelegate,
                                  MHVServerConnectionInitDelegate)

 public:
  Journal journal;
  // Left empty, the report is only journaled. A test that sets it gets the connection that
  // reported and can answer from inside the callback.
  std::function<void(HVServerConnection*)> onFinishedInit;
  std::function<void(HVServerConnection*)> onFramebufferFetched;

  void connectionError(HVServerConnection*, int32_t code) override {
    note("error " + std::to_string(code));
  }
  void connectionSequenceStarted(HVServerConnection*) override { note("sequence"); }
  void connectionFinishedInit(HVServerConnection* c) override {
    // Noted before the hook runs, so that whatever the hook sets off is journaled after the report
    // that caused it. The fetched report keeps the same order.
    note("finished init");
    if (onFinishedInit) onFinishedInit(c);
  }
  void connectionFramebufferProgress(HVServerConnection*, int32_t percent) override {
    note("progress " + std::to_string(percent));
  }
  void connectionFramebufferFetched(HVServerConnection* c) override {
    note("fetched");
    if (onFramebufferFetched) onFramebufferFetched(c);
  }
  void connectionFileManagerReady(HVServerConnection*) override { note("file manager"); }
  void connectionFocused(HVServerConnection*) override { note("focused"); }
  void connectionUnfocused(HVServerConnection*) override { note("unfocused"); }
  void viewerWindowClosed(HVServerConnection*) override { note("window closed"); }
  void viewerError(HVServerConnection*, ZString* error) override {
    note("viewer error " + text(error));
  }
  void releaseGlobalInputLock() override { note("release lock"); }

  void requestSecurityType(HVServerConnection*, ZArray* types) override {
    // Only the length of the list is kept: three offered types give "security types 3", and a null
    // list counts as 0.
    note("security types " + std::to_string(types ? types->count() : 0));
  }
  void requestSSHKeyPassphrase(HVServerConnection*) override { note("ssh passphrase"); }
  void requestSSHPassword(HVServerConnection*) override { note("ssh password"); }
  void requestSessionSelect(HVServerConnection*, ZString* user, bool ask, bool login) override {
    // The two flags stand side by side as digits: user "guest" with ask true and login false gives
    // "session select guest 10".
    note("session select " + text(user) + " " + std::to_string(ask) + std::to_string(login));
  }
  void requestRDPAuth(HVServerConnection*, ZString* u, ZString* p, ZString* d) override {
    // A question with nothing filled in reads "rdp auth null null null".
    note("rdp auth " + text(u) + " " + text(p) + " " + text(d));
  }
  void requestRDPCertificateAcceptance(HVServerConnection*, ZString* host, ZObject*,
                                       bool changed) override {
    // The certificate object is left out of the entry; the last digit is 1 when the certificate is
    // reported as changed.
    note("certificate " + text(host) + " " + std::to_string(changed));
  }
  void requestRDPGatewayAuth(HVServerConnection*, ZString* u, ZString* p, ZString* d) override {
    note("gateway auth " + text(u) + " " + text(p) + " " + text(d));
  }
  void requestHVPAuth(HVServerConnection*, ZArray*) override { note("hvp auth"); }
  void requestHVPSessionSelect(HVServerConnection*, ZArray*) override { note("hvp sessions"); }
  void authError(HVServerConnection*, int32_t code, ZObject*) override {
    note("auth error " + std::to_string(code));
  }
  void sessionSelectFailed(HVServerConnection*) override { note("session select failed"); }
  void msrdpDialogVisibilityChanged(HVServerConnection*, bool visible) override {
    note("msrdp " + std::to_string(visible));
  }

  // Compares whole entries, so "error 5" is not found in "viewer error 5" or "error 50". It says
  // nothing about order or repeats; a test that cares about those compares the journal itself.
  bool has(const std::string& entry) const {
    for (const std::string& e : journal)
      if (e == entry) return true;
    return false;
  }

 private:
  void note(const std::string& entry) { journal.push_back(entry); }
};
// Inline, because this header can be included by several test files linked into one program, and a
// plain definition would then exist more than once.
inline const char FakeDelegate::kClassName[] = "FakeDelegate";

using FakeViewer = wztest::FakeViewer;

// A viewer of a whole screen: it journals the clipboard notices and gives
// the screenshot data set by the test.
class ScreenViewer : public FakeViewer, public MHVViewerActions {
  Z_DECLARE_CLASS_WITH_INTERFACES(ScreenViewer, FakeViewer, MHVViewerActions)

 public:
  // Null until a test sets it, and a screenshot then gives null. The size asked for is ignored.
  ZSmartPtr<ZMutableData> picture;
  void screenshot(ZSmartPtr<ZMutableData>& out, int32_t, int32_t) override { out = picture; }
  void setFocused(bool) override {}
  void connectionInfoChanged() override {}
  void performAction(const ZString*, ZObject*) override {}
  // Each notice has its own text, so a test can tell a failed send from a failed receive, and a
  // transfer that began from one that finished.
  void clipboardSending() override { note("sending"); }
  void clipboardSendError() override { note("send error"); }
  void clipboardSent() override { note("sent"); }
  void clipboardReceiving() override { note("receiving"); }
  void clipboardReceiveError() override { note("receiving error"); }
  void clipboardReceived() override { note("received"); }
};
inline const char ScreenViewer::kClassName[] = "ScreenViewer";

// The desktop as the controller reaches it: a clipboard of type names to
// texts, reads and writes that fail on request, and sheet alerts and the
// quit it is asked for noted.
class FakePlatformHelper : public HVPlatformHelper {
 public:
  // The local clipboard: type identifier to text.
  std::vector<std::pair<std::string, std::string>> pasteboard;
  // Fails the whole read and the read of files. The read of a single type does not look at it and
  // goes by the list of unreadable types instead.
  bool failReads = false;
  // Fails the write before the pasteboard is cleared, so the earlier texts are still there
  // afterwards.
  bool failWrites = false;
  // Types that cannot be read one by one.
  std::vector<std::string> unreadable;
  Journal journal;

  ZResult writeClipboardToPasteboard(HVClipboard* clipboard) override {
    // Noted before the outcome is decided, so a failed attempt appears in the journal too; the
    // reads do the same.
    journal.push_back("write");
    if (failWrites || !clipboard) return kZResultFail;
    // A write replaces the whole content, so types that only the earlier content had are gone.
    pasteboard.clear();
    ZArray* types = clipboard->types();
    // A clipboard without a type list is still a successful write and leaves the pasteboard empty.
    for (uint64_t i = 0; types && i < types->count(); ++i) {
      auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
      ZSmartPtr<ZData> data;
      clipboard->dataForType(data, type);
      // A type that has no data is kept with an empty text, so a test can still see that the type
      // was written.
      pasteboard.emplace_back(text(type), data ? std::string(reinterpret_cast<const char*>(data->bytes()),
                                                             data->length())
                                               : std::string());
    }
    return kZResultOK;
  }
  ZResult readPasteboardIntoClipboard(HVClipboard* clipboard) override {
    journal.push_back("read all");
    if (failReads) return kZResultFail;
    for (const auto& [type, value] : pasteboard) put(clipboard, type, value);
    return kZResultOK;
  }
  // Fails for a type listed as unreadable even when the pasteboard holds it, and for a type the
  // pasteboard lacks. This lets a test make one type of a request fail while the others can be
  // read.
  ZResult readPasteboardTypeIntoClipboard(const ZString* type, HVClipboard* clipboard) override {
    journal.push_back("read " + text(type));
    for (const std::string& t : unreadable)
      if (t == text(type)) return kZResultFail;
    for (const auto& [t, value] : pasteboard)
      if (t == text(type)) {
        put(clipboard, t, value);
        return kZResultOK;
      }
    return kZResultFail;
  }
  // Copies the same pairs as the whole read. Only the entry "read files" tells them apart, and it
  // shows that the controller chose to send promises rather than the content.
  ZResult readPasteboardFilesIntoClipboard(HVClipboard* clipboard) override {
    journal.push_back("read files");
    if (failReads) return kZResultFail;
    for (const auto& [type, value] : pasteboard) put(clipboard, type, value);
    return kZResultOK;
  }
  // The completion is not called, so the alert stays unanswered. Message "A", informative text "B"
  // and first button "OK" give the entry "alert A: B [OK]".
  void beginSheetAlert(MHVAlertCompletion*, const ZString* message, const ZString* informative,
                       const ZString* button1, const ZString*, const ZString*, ZObject*,
                       int32_t) override {
    journal.push_back("alert " + text(message) + ": " + text(informative) + " [" + text(button1) +
                      "]");
  }

  // Members the tests do not follow give neutral answers. Those with an out pointer clear it, so a
  // caller that reuses a pointer is not left with an earlier object.
  void bundleIdentifier(ZSmartPtr<ZString>& out) override { out = nullptr; }
  void applicationCode(ZSmartPtr<ZString>& out) override { out = nullptr; }
  void buildNumber(ZSmartPtr<ZString>& out) override { out = nullptr; }
  void shortVersion(ZSmartPtr<ZString>& out) override { out = nullptr; }
  void fullVersion(ZSmartPtr<ZString>& out) override { out = nullptr; }
  // Only noted, so the test process goes on running when the controller asks to quit.
  void terminateApplication() override { journal.push_back("terminate"); }
  void showLogsFolder() override {}
  double mainScreenScale() override { return 1; }
  double screenScaleAtMouse() override { return 1; }
  ZIntSize mainScreenSize() override { return {}; }
  ZIntRect mainScreenWorkArea() override { return {}; }
  void beep() override {}
  int32_t runAlert(const ZString*, const ZString*, const ZString*, const ZString*,
                   const ZString*, int32_t) override {
    // Returns at once, so no test waits for a button to be pressed.
    return 0;
  }
  int32_t processIdentifier() override { return 1; }
  void logsFolder(ZSmartPtr<ZURL>& out) override { out = nullptr; }
  void osVersionString(ZSmartPtr<ZString>& out) override { out = nullptr; }
  void copyTextToPasteboard(const ZString*) override {}
  void openHelp(const ZString*) override {}
  void openURL(const ZString*, bool) override {}
  void showAboutPanel() override {}
  void checkForUpdates() override {}
  ZResult revealFile(const ZString*, const ZString*) override { return kZResultFail; }
  void modifierSymbolName(ZSmartPtr<ZString>& out, const ZString*) override { out = nullptr; }
  void shortcutDescription(ZSmartPtr<ZString>& out, uint32_t, uint32_t, bool) override {
    out = nullptr;
  }
  ZResult loadImage(const ZString*) override { return kZResultFail; }
  void image(ZSmartPtr<ZBitmap>& out, const ZString*) override { out = nullptr; }
  void configureUpdater() override {}
  void applyUpdateChannel() override {}

 private:
  // A clipboard that refuses the data fails the running test here, through the expectation; the
  // read that called this still returns OK.
  static void put(HVClipboard* clipboard, const std::string& type, const std::string& value) {
    ZSmartPtr<ZData> data;
    // The length goes along with the bytes, so a text with zero bytes inside arrives whole.
    ZData::dataWithBytes(data, value.data(), value.size());
    EXPECT_EQ(clipboard->setDataForType(type.c_str(), data), kZResultOK);
  }
};

}  // namespace controltest
