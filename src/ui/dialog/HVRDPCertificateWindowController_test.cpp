/*
 * Checks the RDP certificate window in two ways: directly, by reading the text it builds from a
 * certificate, and through the init dialog, by answering its question and watching the log, the
 * windows and the connection count. The certificate is made in memory with OpenSSL, so no server
 * or file is needed, and the expected strings repeat the fields set there. The dialog tests need a
 * running display and spin the GTK main loop where an effect arrives later than the call that
 * causes it.
 */
#include "ui/dialog/HVRDPCertificateWindowController.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "foundation/ZLog.h"
#include "net/ZOpenSSLCertificate.h"
#include "support/XdotoolInput.h"
#include "ui/dialog/DialogTesting_test.h"

namespace {

using namespace dialogtest;

class HVRDPCertificateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below may rely on the display
    // being up.
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

// A self-signed certificate for rdp.example.test with a few extensions.
ZSmartPtr<ZOpenSSLCertificate> serverCertificate() {
  // This function owns key and x509 and frees both at the end. The name fetched from x509 below is
  // an inner pointer and must not be freed.
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x509 = X509_new();
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 0x1234);
  X509_gmtime_adj(X509_getm_notBefore(x509), 0);
  // Valid for 30 days from now: 3600 * 24 * 30 = 2592000 seconds.
  X509_gmtime_adj(X509_getm_notAfter(x509), 3600L * 24 * 30);
  X509_set_pubkey(x509, key);
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Example Org"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("rdp.example.test"), -1, -1,
                             0);
  // The call copies the name, so both entries must be in it by now. Using the subject as issuer is
  // what makes the certificate self-issued.
  X509_set_issuer_name(x509, name);
  X509V3_CTX context;
  X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
  for (auto [id, value] : {std::pair{NID_subject_alt_name, "DNS:rdp.example.test"},
                           {NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_ext_key_usage, "serverAuth"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
    // X509_add_ext stores a copy, which is why the extension is still freed in this loop.
    X509_add_ext(x509, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  X509_sign(x509, key, EVP_sha256());
  ZSmartPtr<ZOpenSSLCertificate> out;
  ZOpenSSLCertificate::certificateWithX509(out, x509);
  // The caller uses the result after this reference is dropped, so the wrapper must keep the
  // certificate alive by itself.
  X509_free(x509);
  EVP_PKEY_free(key);
  return out;
}

TEST_F(HVRDPCertificateWindowTest, DetailsComeFromTheCertificatesFields) {
  ZSmartPtr<ZOpenSSLCertificate> certificate = serverCertificate();
  ASSERT_TRUE(certificate);
  ZSmartPtr<HVRDPCertificateWindowController> window(
      new HVRDPCertificateWindowController(certificate, str("Question?"), str("pc: RDP")));
  const std::string& details = window->detailsText();
  // The serial number set as 0x1234 is expected in hexadecimal, not as 4660. Dates and
  // fingerprints change from run to run, so just their labels are looked for here.
  for (const char* expected :
       {"Subject: O = Example Org, CN = rdp.example.test",
        "Issuer: O = Example Org, CN = rdp.example.test", "Serial number: 1234",
        "Not valid before: ", "Not valid after: ", "SHA-256 fingerprint: ", "SHA-1 fingerprint: ",
        "X509v3 Subject Alternative Name: DNS:rdp.example.test",
        "X509v3 Basic Constraints (critical): CA:FALSE",
        "X509v3 Extended Key Usage: TLS Web Server Authentication"})
    EXPECT_NE(details.find(expected), std::string::npos) << expected << "\n" << details;
  ZSmartPtr<ZString> sha1;
  certificate->fingerprintText(sha1);
  // The details must show the same digits and separators as fingerprintText, but in capitals.
  std::string upper = dispatchtest::text(sha1);
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_NE(details.find("SHA-1 fingerprint: " + upper), std::string::npos) << details;
}

TEST_F(HVRDPCertificateWindowTest, UnreadableBytesGiveNoDetails) {
  const unsigned char junk[] = {0x30, 0x82, 0xff, 0xff, 0x01};
  EXPECT_EQ(HVRDPCertificateWindowController::describeCertificate(junk, sizeof junk), "");
  // A null pointer with length zero is valid input and gives the same empty text as bytes that do
  // not parse.
  EXPECT_EQ(HVRDPCertificateWindowController::describeCertificate(nullptr, 0), "");
}

// Through the dialog: Accept answers 9 and the dialog shows connecting;
// leaving the certificate window is a cancel.
TEST_F(HVRDPCertificateWindowTest, AcceptOrLeaveThroughTheDialog) {
  struct Case {
    const char* name;
    bool changed;
    bool accept;
    const char* question;
  } cases[] = {
      {"unverified, accepted", false, true,
       "The certificate for host 'rdp.example.test' cannot be verified back to the root "
       "certificate. Do you want to continue?"},
      {"changed, left", true, false,
       "Warning! The certificate for host 'rdp.example.test' has changed! Do you want to "
       "continue?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dispatcher for each case, so the connection counts below start from the one connection
    // opened here.
    SingletonDispatcher f;
    HVInitDialogController* dialog = f.open("u1");
    // Puts the dialog into its connecting state first; the accept case checks that this message is
    // showing when the dialog returns.
    dialog->showConnectingMessage();
    ZSmartPtr<ZOpenSSLCertificate> certificate = serverCertificate();
    dialog->requestRDPCertificateAcceptance(str("rdp.example.test"), certificate, c.changed);
    HVRDPCertificateWindowController* certificateWindow =
        dialog->bridge()->windowController()->certificateWindow();
    ASSERT_NE(certificateWindow, nullptr);
    GtkWidget* window = static_cast<GtkWidget*>(certificateWindow->nativeWindow());
    // Mapping happens in the main loop, so the size and picture checks below have to wait for it.
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
    // The certificate window takes the dialog's place: the dialog stays hidden until the question
    // is answered.
    EXPECT_FALSE(gtk_widget_get_visible(windowOf(dialog)));
    EXPECT_EQ(titleOf(window), "pc: RDP certificate");
    EXPECT_EQ(labelOf(find(window, "certificate-label")), c.question);
    EXPECT_LE(gtk_widget_get_width(find(window, "certificate-scroll")), 600);
    EXPECT_FALSE(savePicture(window, std::string("certificate-window-") +
                                         (c.changed ? "changed" : "unverified"))
                     .empty());
    // Capturing starts after the setup, so the log checks see just what the answer itself causes.
    ZLogCapture capture;
    if (c.accept) {
      // Emitting the signal runs the handler before the call returns, so the checks can follow
      // without spinning.
      g_signal_emit_by_name(find(window, "accept-button"), "clicked");
      EXPECT_TRUE(capture.contains("dialog action: 9."));
      EXPECT_FALSE(capture.contains("action: cancel."));
      EXPECT_TRUE(gtk_widget_get_visible(windowOf(dialog)));
      EXPECT_EQ(labelOf(find(windowOf(dialog), "connecting-label")), "Connecting...");
      EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
    } else {
      // A real key press goes through the X server to the focused window, so Escape is sent after
      // the window has become active.
      wztest::XdotoolInput input(display());
      ASSERT_TRUE(input.focus(xid(GTK_WINDOW(window))));
      ASSERT_TRUE(spinUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
      ASSERT_TRUE(input.key("Escape"));
      // Cancelling drops the connection, from 1 to 0, whereas accepting leaves it at 1.
      ASSERT_TRUE(spinUntil([&] { return f.dispatcher->connections()->count() == 0; }));
      EXPECT_TRUE(capture.contains("action: cancel."));
      EXPECT_FALSE(capture.contains("dialog action: 9."));
    }
    EXPECT_FALSE(gtk_widget_get_visible(window));
  }
}

TEST_F(HVRDPCertificateWindowTest, ClosingTheDialogSilencesTheCertificateWindow) {
  SingletonDispatcher f;
  // Holding the dialog lets its bridge be asked again after closeWindow.
  ZSmartPtr<HVInitDialogController> dialog(f.open("u1"));
  dialog->requestRDPCertificateAcceptance(str("rdp.example.test"), serverCertificate(), false);
  // This reference keeps the certificate window alive once the dialog has let go of it, so that it
  // can still be closed by hand below.
  ZSmartPtr<HVRDPCertificateWindowController> certificateWindow(
      dialog->bridge()->windowController()->certificateWindow());
  ASSERT_TRUE(certificateWindow);
  dialog->closeWindow();
  EXPECT_EQ(dialog->bridge()->windowController()->certificateWindow(), nullptr);
  ZLogCapture capture;
  // The late close must not reach the dialog as an answer: nothing is logged and the connection
  // count stays at 1.
  gtk_window_close(GTK_WINDOW(certificateWindow->nativeWindow()));
  spin();
  EXPECT_FALSE(capture.contains("action: close."));
  EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
}

}  // namespace
