// The dialog against a real VNC server (Xvnc on 127.0.0.1, with VNC
// authentication or a certificate the client does not know): the
// dispatcher, the controller with the factory's VNC connection and the real
// dialog and certificate windows, answered with keys typed and clicks made
// through the X server as a person would.
#include <gtest/gtest.h>

#include "app/control/RealControllerTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZURL.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZOpenSSLCertificate.h"
#include "settings/RFBSettings.h"
#include "support/TestJanitor.h"
#include "support/XdotoolInput.h"
#include "support/XvncPeer.h"
#include "ui/dialog/DialogTesting_test.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"

namespace {

using namespace dialogtest;

[[maybe_unused]] const bool kRegistered = controltest::registerHeadlessRenderer();

const char kPassword[] = "s3cret12";

// Real controllers, reporting to the dispatcher, with the program's
// defaults; real dialogs; viewers that only journal.
class PeerServices : public controltest::RealControllers<RealDialogServices> {
 public:
  using RealControllers::RealControllers;
  void createViewer(ZSmartPtr<HVViewer>& out, HVServerConnection*) override {
    out = new dispatchtest::FakeScreenViewer(&viewerJournal, "viewer");
  }
  Journal viewerJournal;
};

class HVInitDialogPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    input = wztest::XdotoolInput(display());
    ASSERT_TRUE(server.start(serverOptions())) << server.log();
    registerAppDefaults(store);
    f.dispatcher->setSessionFactory(services.get());
    ZSmartPtr<RFBServerSettings> record = controltest::recordForPort(server.port());
    ASSERT_TRUE(record);
    connect(record);
  }
  virtual wztest::XvncPeer::Options serverOptions() {
    wztest::XvncPeer::Options options;
    options.securityTypes = "VncAuth";
    options.password = kPassword;
    return options;
  }
  // The program's one connection, to the computer of the record, with its
  // dialog.
  void connect(RFBServerSettings* record) {
    f.dispatcher->connectToServer(record, false, false, false);
    ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
    dialog = zCast<HVInitDialogController>(f.record(0)->initDialogController()->object());
    window = windowOf(dialog);
  }
  void TearDown() override {
    if (f.dispatcher && f.dispatcher->connections()->count() > 0) {
      f.dispatcher->dropConnection(f.record(0));
      spin();
    }
  }

  HVServerConnectionController* controller() {
    if (f.dispatcher->connections()->count() == 0) return nullptr;
    return static_cast<HVServerConnectionController*>(f.record(0)->serverConnection());
  }
  // The password question is shown and has the focus.
  bool asked() {
    return spinUntil([&] { return onScreen(find(window, "password-field")) &&
                                  gtk_widget_get_sensitive(find(window, "password-field")); },
                     20);
  }
  // Types into the dialog as a person does, then Return.
  bool type(const std::string& text) {
    return focus() && input.run({"type", "--delay", "15", text}) &&
           spinUntil([&] { return labelOf(find(window, "password-field")) == text; }) &&
           input.key("Return");
  }
  // The X server gives the window (the dialog by default) the keyboard,
  // and GTK has seen it.
  bool focus(GtkWidget* target = nullptr) {
    GtkWindow* w = GTK_WINDOW(target ? target : window);
    return gtkwindowtest::focus(w, 10) && gtk_window_is_active(w);
  }
  bool running() {
    return spinUntil(
        [&] {
          return controller() && controller()->state() == kHVServerConnectionFramebufferFetched;
        },
        20);
  }

  wztest::XvncPeer server;
  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store = folder.open();
  SingletonDispatcher f;
  ZSmartPtr<PeerServices> services{new PeerServices(&f.journal, store)};
  // Made once the display is up: its DISPLAY is taken at creation.
  wztest::XdotoolInput input{""};
  HVInitDialogController* dialog = nullptr;
  GtkWidget* window = nullptr;
};

TEST_F(HVInitDialogPeerTest, TheTypedPasswordStartsTheSession) {
  ASSERT_TRUE(asked()) << server.log();
  EXPECT_EQ(labelOf(find(window, "single-type-label")), "With VNC password");
  EXPECT_FALSE(savePicture(window, "init-dialog-peer-password").empty());
  ZLogCapture capture;
  ASSERT_TRUE(type(kPassword));
  EXPECT_TRUE(running()) << "state " << (controller() ? controller()->state() : -1) << "\n"
                         << server.log();
  // The dialog closes with the first frame.
  EXPECT_TRUE(spinUntil([&] { return !gtk_widget_get_visible(window); }));
  EXPECT_FALSE(services->viewerJournal.empty());
  for (const std::string& line : capture.lines())
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(HVInitDialogPeerTest, AWrongPasswordShowsTheErrorAndAsksAgain) {
  ASSERT_TRUE(asked()) << server.log();
  ASSERT_TRUE(type("wrong123"));
  ASSERT_TRUE(spinUntil([&] { return onScreen(find(window, "error-label")); }, 20))
      << server.log();
  EXPECT_EQ(titleOf(window).find("Authentication failed") != std::string::npos, true)
      << titleOf(window);
  EXPECT_EQ(labelOf(find(window, "action-button")), "Reconnect");
  EXPECT_FALSE(labelOf(find(window, "error-label")).empty());
  EXPECT_FALSE(savePicture(window, "init-dialog-peer-wrong-password").empty());
  // Return reconnects; the question comes again, without the refused
  // password.
  ASSERT_TRUE(focus() && input.key("Return"));
  ASSERT_TRUE(asked()) << server.log();
  EXPECT_EQ(labelOf(find(window, "password-field")), "");
  ASSERT_TRUE(type(kPassword));
  EXPECT_TRUE(running()) << server.log();
}

TEST_F(HVInitDialogPeerTest, EscapeCancelsTheAttemptCleanly) {
  ASSERT_TRUE(asked()) << server.log();
  ZSmartPtr<HVRemoteConnection> remote;
  controller()->remoteConnection(remote);
  ZLogCapture capture;
  ASSERT_TRUE(focus() && input.key("Escape"));
  ASSERT_TRUE(spinUntil([&] { return f.dispatcher->connections()->count() == 0; }));
  EXPECT_TRUE(capture.contains("action: cancel."));
  EXPECT_FALSE(gtk_widget_get_visible(window));
  ASSERT_TRUE(remote);
  EXPECT_TRUE(spinUntil([&] { return remote->isCancelled(); }));
}

// The SHA-256 text of a certificate, as the record keeps an accepted one.
std::string sha256Text(X509* certificate) {
  ZSmartPtr<ZOpenSSLCertificate> wrapped;
  ZOpenSSLCertificate::certificateWithX509(wrapped, certificate);
  ZSmartPtr<ZString> text;
  if (wrapped) wrapped->sha256FingerprintText(text);
  return text ? text->UTF8String() : "";
}

// A server whose certificate comes from an authority this client does not
// know (X509None: no password), for the certificate question.
class CertificateQuestionPeerTest : public HVInitDialogPeerTest {
 protected:
  wztest::XvncPeer::Options serverOptions() override {
    wztest::XvncPeer::Options options;
    options.securityTypes = "X509None";
    options.extraArguments = {"-X509Cert=" + pem("cert.pem", stranger.chainPEM(leaf.get())),
                              "-X509Key=" + pem("key.pem", ssltest::pemOf(ssltest::serverKey()))};
    return options;
  }
  std::string pem(const std::string& name, const std::string& text) {
    const std::string path = pemFolder.at(name);
    if (FILE* file = fopen(path.c_str(), "w")) {
      fwrite(text.data(), 1, text.size(), file);
      fclose(file);
    }
    return path;
  }

  // The certificate window the dialog opened, once it is on screen.
  GtkWidget* certificateWindow() {
    GtkWidget* shownWindow = nullptr;
    spinUntil(
        [&] {
          HVRDPCertificateWindowController* controller =
              dialog->bridge()->windowController()->certificateWindow();
          auto* native = controller ? static_cast<GtkWidget*>(controller->nativeWindow()) : nullptr;
          shownWindow = native && gtk_widget_get_visible(native) ? native : nullptr;
          return shownWindow != nullptr;
        },
        20);
    return shownWindow;
  }
  std::string detailsOf(GtkWidget* certificate) {
    GtkTextBuffer* buffer =
        gtk_text_view_get_buffer(GTK_TEXT_VIEW(find(certificate, "certificate-details")));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  // The SHA-256 of the leaf as the certificate window shows it.
  std::string shownFingerprint() {
    std::string text = sha256Text(leaf.get());
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
  }
  // A copy of the live record of the connection.
  ZSmartPtr<RFBSettings> recordOfConnection() {
    ZSmartPtr<RFBServerSettings> settings;
    if (controller()) controller()->settings(settings);
    ZSmartPtr<RFBServerSettings> copy;
    if (settings) settings->copySettings(copy);
    return ZSmartPtr<RFBSettings>(zCast<RFBSettings>(copy.get()));
  }
  void dropAll() {
    while (f.dispatcher->connections()->count() > 0) f.dispatcher->dropConnection(f.record(0));
    spin();
  }

  ssltest::Authority stranger{"Stranger Root"};
  ssltest::X509Ptr leaf =
      stranger.issue(ssltest::serverSpec("vnc.test", {"vnc.test"}, {"127.0.0.1"}));
  wztest::TempFolder pemFolder{"wz-dialog-pem-"};
};

// The question shows the host and the certificate's details; accepting
// connects, and the computer's record then trusts that certificate for
// that server only: the same server again connects without asking, the
// same certificate on another port asks again.
TEST_F(CertificateQuestionPeerTest, ContinueConnectsAndIsRememberedForThatServerOnly) {
  GtkWidget* certificate = certificateWindow();
  ASSERT_TRUE(certificate) << server.log();
  EXPECT_FALSE(gtk_widget_get_visible(window)) << "the dialog hides behind the question";
  EXPECT_EQ(labelOf(find(certificate, "certificate-label")),
            "The certificate for host '127.0.0.1' cannot be verified back to the root "
            "certificate. Do you want to continue?");
  const std::string details = detailsOf(certificate);
  EXPECT_NE(details.find("CN = Stranger Root"), std::string::npos) << details;
  EXPECT_NE(details.find("SHA-256 fingerprint: " + shownFingerprint()), std::string::npos)
      << details;
  EXPECT_FALSE(savePicture(certificate, "certificate-question-peer").empty());
  EXPECT_FALSE(controller()->state() == kHVServerConnectionFramebufferFetched);

  ZLogCapture capture;
  ASSERT_TRUE(gtkwindowtest::clickWidget(find(certificate, "accept-button")));
  EXPECT_TRUE(running()) << "state " << (controller() ? controller()->state() : -1) << "\n"
                         << server.log();
  EXPECT_TRUE(capture.contains("action: accept."));
  ZSmartPtr<RFBSettings> record = recordOfConnection();
  ASSERT_TRUE(record);
  ZSmartPtr<ZString> accepted;
  record->acceptedCertificate(accepted);
  EXPECT_EQ(accepted ? std::string(accepted->UTF8String()) : "", sha256Text(leaf.get()));

  SCOPED_TRACE("the same server again");
  dropAll();
  connect(record);
  EXPECT_TRUE(running()) << server.log();
  EXPECT_FALSE(dialog->bridge()->windowController()->certificateWindow());

  SCOPED_TRACE("another port");
  dropAll();
  wztest::XvncPeer second;
  ASSERT_TRUE(second.start(serverOptions())) << second.log();
  record->setPort(static_cast<int32_t>(second.port()));
  connect(record);
  certificate = certificateWindow();
  ASSERT_TRUE(certificate) << second.log();
  EXPECT_EQ(labelOf(find(certificate, "certificate-label")).find("has changed"),
            std::string::npos);
  dropAll();
}

// Escape in the certificate window cancels: nothing connects, the attempt
// ends, and the record keeps no certificate.
TEST_F(CertificateQuestionPeerTest, CancelDoesNotConnect) {
  GtkWidget* certificate = certificateWindow();
  ASSERT_TRUE(certificate) << server.log();
  ZSmartPtr<RFBSettings> record = recordOfConnection();
  ZLogCapture capture;
  ASSERT_TRUE(focus(certificate) && input.key("Escape"));
  ASSERT_TRUE(spinUntil([&] { return f.dispatcher->connections()->count() == 0; }));
  EXPECT_TRUE(capture.contains("action: close."));
  EXPECT_FALSE(capture.contains("certificate accepted"));
  EXPECT_TRUE(services->viewerJournal.empty()) << "a viewer was made";
  ASSERT_TRUE(record);
  ZSmartPtr<ZString> accepted;
  record->acceptedCertificate(accepted);
  EXPECT_FALSE(accepted);
}

// A server whose certificate differs from the one accepted for it asks
// with the warning that it changed.
TEST_F(CertificateQuestionPeerTest, AnotherCertificateThanTheAcceptedOneIsAChange) {
  ASSERT_TRUE(certificateWindow()) << server.log();
  ZSmartPtr<RFBSettings> record = recordOfConnection();
  ASSERT_TRUE(record);
  dropAll();
  ssltest::X509Ptr earlier = stranger.issue(ssltest::serverSpec("vnc.test", {"vnc.test"}));
  record->setAcceptedCertificate(str(sha256Text(earlier.get())));
  connect(record);
  GtkWidget* certificate = certificateWindow();
  ASSERT_TRUE(certificate) << server.log();
  EXPECT_EQ(labelOf(find(certificate, "certificate-label")),
            "Warning! The certificate for host '127.0.0.1' has changed! Do you want to "
            "continue?");
  EXPECT_FALSE(savePicture(certificate, "certificate-question-peer-changed").empty());
}

}  // namespace

Z_CLASS_NAME_DEF(dispatchtest::FakeServices);
Z_CLASS_NAME_DEF(dispatchtest::FakeDialog);
Z_CLASS_NAME_DEF(dispatchtest::FakeScreenViewer);

// fontconfig's caches live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
