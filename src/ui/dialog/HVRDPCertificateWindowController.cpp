/*
 * Turns a certificate into readable text and puts it in a GTK window whose outcome goes to a
 * delegate. The constructor gets the DER bytes, has describeCertificate parse them with OpenSSL
 * and builds the hidden window around the result; showWindow then brings it up. The Accept button
 * leads to acceptAction, while Escape and the close button both end in windowWillClose. Both
 * methods take the delegate out of m_delegate before calling it, and that emptied member is what
 * limits the report to one. Static callbacks carry the controller as a raw pointer, so the
 * destructor has to cut them off from the window before destroying it.
 */
#include "ui/dialog/HVRDPCertificateWindowController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "net/ZSSLCertificate.h"
#include "ui/dialog/HVDialogWidgets.h"

Z_CLASS_NAME_DEF(MHVRDPCertificateWindowDelegate);
Z_CLASS_NAME_DEF(HVRDPCertificateWindowController);

namespace {

const char kTag[] = "RDPCertWnd";
constexpr int kMaxDetailsWidth = 600;

HVRDPCertificateWindowController* ownerOf(gpointer data) {
  return static_cast<HVRDPCertificateWindowController*>(data);
}

// Returning FALSE lets GTK go on with its default handling, which hides the window because
// hide-on-close is set. Returning TRUE would leave it on screen.
gboolean closeRequested(GtkWindow*, gpointer data) {
  ownerOf(data)->windowWillClose();
  return FALSE;
}

// The user data here is the window, not the controller as in the other callbacks. Escape goes
// through gtk_window_close, so it raises the same close request as the close button and needs no
// reporting of its own.
gboolean keyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                    gpointer window) {
  if (keyval != GDK_KEY_Escape) return FALSE;
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

void acceptClicked(GtkButton*, gpointer data) { ownerOf(data)->acceptAction(); }

// What a BIO collected, as text.
std::string drain(BIO* bio) {
  // BIO_get_mem_data hands out a pointer into the BIO's own memory, so the text is copied here and
  // callers may free the BIO afterwards.
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(bio, &bytes);
  return length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

std::string nameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  // Without the ESC_MSB flag, letters outside ASCII stay as UTF-8; with it they would appear as
  // backslash escapes of their bytes.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  std::string out = drain(bio);
  BIO_free(bio);
  return out;
}

std::string timeText(const ASN1_TIME* time) {
  BIO* bio = BIO_new(BIO_s_mem());
  ASN1_TIME_print(bio, time);
  std::string out = drain(bio);
  BIO_free(bio);
  return out;
}

// Gives upper-case hex pairs joined by colons, or an empty text when the digest fails. The bytes
// 0x3F 0xA0 become "3F:A0": the high four bits pick the first digit, the low four the second.
std::string digestText(const X509* certificate, const EVP_MD* digest) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, digest, bytes, &length) != 1) return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) out += ':';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// Accepts either a certificate object or raw DER data. An object of another type leaves out empty,
// which describeCertificate then treats as unreadable.
void derOf(ZObject* certificate, std::string& out) {
  out.clear();
  ZSmartPtr<ZMutableData> der;
  if (auto* ssl = zCast<ZSSLCertificate>(certificate)) {
    ssl->derData(der);
    if (der) out.assign(reinterpret_cast<const char*>(der->bytes()), der->length());
  } else if (auto* data = zCast<ZData>(certificate)) {
    out.assign(reinterpret_cast<const char*>(data->bytes()), data->length());
  }
}

}  // namespace

std::string HVRDPCertificateWindowController::describeCertificate(const unsigned char* der,
                                                                  size_t length) {
  ZAssertMainThread();
  // d2i_X509 takes its length as a long, so a larger size_t is refused before the cast could
  // change its value.
  if (!der || length == 0 || length > static_cast<size_t>(LONG_MAX)) return "";
  // d2i_X509 moves the pointer it is given past the bytes it has read, so it works on a copy and
  // der stays as it was.
  const unsigned char* cursor = der;
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
  if (!certificate) return "";
  std::string out;
  out += "Subject: " + nameText(X509_get_subject_name(certificate)) + "\n";
  out += "Issuer: " + nameText(X509_get_issuer_name(certificate)) + "\n";
  // The conversion allocates both the number and its hex text, and each is freed here. The get0
  // calls around it return parts that belong to the certificate and must not be freed.
  if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr)) {
    if (char* hex = BN_bn2hex(serial)) {
      out += std::string("Serial number: ") + hex + "\n";
      OPENSSL_free(hex);
    }
    BN_free(serial);
  }
  out += "Not valid before: " + timeText(X509_get0_notBefore(certificate)) + "\n";
  out += "Not valid after: " + timeText(X509_get0_notAfter(certificate)) + "\n";
  out += "SHA-256 fingerprint: " + digestText(certificate, EVP_sha256()) + "\n";
  out += "SHA-1 fingerprint: " + digestText(certificate, EVP_sha1()) + "\n";
  const int extensions = X509_get_ext_count(certificate);
  for (int i = 0; i < extensions; ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate, i);
    BIO* bio = BIO_new(BIO_s_mem());
    i2a_ASN1_OBJECT(bio, X509_EXTENSION_get_object(extension));
    const std::string name = drain(bio);
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    // Extensions that OpenSSL has no printer for make this call return 0; their raw data is then
    // printed as a string instead.
    if (!X509V3_EXT_print(bio, extension, 0, 0))
      ASN1_STRING_print(bio, X509_EXTENSION_get_data(extension));
    std::string value = drain(bio);
    BIO_free(bio);
    // Some extensions print over several lines. Joining them keeps to one line for each detail.
    for (char& c : value)
      if (c == '\n') c = ' ';
    out += name + (X509_EXTENSION_get_critical(extension) ? " (critical)" : "") + ": " + value +
           "\n";
  }
  X509_free(certificate);
  return out;
}

HVRDPCertificateWindowController::HVRDPCertificateWindowController(ZObject* certificate,
                                                                   ZString* labelText,
                                                                   ZString* windowTitle)
    : m_certificate(certificate) {
  std::string der;
  derOf(certificate, der);
  m_details = describeCertificate(reinterpret_cast<const unsigned char*>(der.data()), der.size());
  // An unreadable certificate does not stop the construction: the window is still built, with an
  // empty details area.
  if (m_details.empty()) zLog(kTag, this, 1, "the certificate cannot be read.");

  GtkWidget* window = gtk_window_new();
  gtk_widget_set_name(window, "certificate-window");
  gtk_window_set_title(GTK_WINDOW(window), hvdialog::utf8(windowTitle).c_str());
  gtk_window_set_hide_on_close(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "close-request", G_CALLBACK(closeRequested), this);
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), window);
  gtk_widget_add_controller(window, keys);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_start(box, 20);
  gtk_widget_set_margin_end(box, 20);
  gtk_widget_set_margin_top(box, 20);
  gtk_widget_set_margin_bottom(box, 20);
  GtkWidget* label = gtk_label_new(hvdialog::utf8(labelText).c_str());
  gtk_widget_set_name(label, "certificate-label");
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_append(GTK_BOX(box), label);

  GtkWidget* details = gtk_text_view_new();
  gtk_widget_set_name(details, "certificate-details");
  gtk_text_view_set_editable(GTK_TEXT_VIEW(details), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(details), FALSE);
  // A SHA-256 fingerprint is 95 characters without a space (64 digits and 31 colons), so breaking
  // at words alone would not be enough. Horizontal scrolling is off below, which makes wrapping
  // necessary.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(details), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(details), 6);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(details), 6);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(details)), m_details.c_str(),
                           -1);
  GtkWidget* scroll = gtk_scrolled_window_new();
  gtk_widget_set_name(scroll, "certificate-scroll");
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), details);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scroll, 400, 300);
  gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scroll), kMaxDetailsWidth);
  gtk_box_append(GTK_BOX(box), scroll);

  GtkWidget* accept = gtk_button_new_with_label(
      hvdialog::uiText("Accept", "[Mac] Init Dialog - RDP cert acceptance window").c_str());
  gtk_widget_set_name(accept, "accept-button");
  gtk_widget_set_halign(accept, GTK_ALIGN_END);
  gtk_widget_add_css_class(accept, "suggested-action");
  g_signal_connect(accept, "clicked", G_CALLBACK(acceptClicked), this);
  gtk_box_append(GTK_BOX(box), accept);
  gtk_window_set_child(GTK_WINDOW(window), box);
  // As the default widget, the button also answers Return, and showWindow finds it again through
  // this setting.
  gtk_window_set_default_widget(GTK_WINDOW(window), accept);
  // GTK holds its own reference to a toplevel window. This extra one keeps m_window valid until
  // the destructor, even if the window is destroyed earlier.
  m_window = g_object_ref(window);
}

HVRDPCertificateWindowController::~HVRDPCertificateWindowController() {
  GtkWidget* window = static_cast<GtkWidget*>(m_window);
  // Disconnected first, so that destroying the window cannot call back into an object that is
  // already being torn down. The final unref gives back the reference taken in the constructor.
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(window);
}

void HVRDPCertificateWindowController::showWindow() {
  ZAssertMainThread();
  GtkWidget* window = static_cast<GtkWidget*>(m_window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(gtk_window_get_default_widget(GTK_WINDOW(window)));
}

void HVRDPCertificateWindowController::acceptAction() {
  ZAssertMainThread();
  logAction(kTag, this, "accept.");
  // The delegate may drop its last reference to this object during the call, so it is kept alive
  // until the method ends.
  ZSmartPtr<HVRDPCertificateWindowController> hold(this);
  // Cleared first: the closing that follows reports nothing.
  ZSmartPtr<MHVRDPCertificateWindowDelegate> delegate = std::move(m_delegate);
  // Hiding the window directly raises no close request, so windowWillClose does not run from here.
  gtk_widget_set_visible(static_cast<GtkWidget*>(m_window), FALSE);
  if (delegate) delegate->certificateAccepted(this);
}

void HVRDPCertificateWindowController::windowWillClose() {
  ZAssertMainThread();
  ZSmartPtr<HVRDPCertificateWindowController> hold(this);
  // No delegate means that the outcome was already reported or that nobody wants it; neither the
  // log nor the delegate then hears of the close.
  if (!m_delegate) return;
  logAction(kTag, this, "close.");
  ZSmartPtr<MHVRDPCertificateWindowDelegate> delegate = std::move(m_delegate);
  delegate->certificateNotAccepted(this);
}
