// The window that asks whether to accept a server certificate that cannot
// be verified, or that differs from the one accepted before: the question,
// the certificate's details (subject, issuer, validity, serial number,
// fingerprints and extensions, read with OpenSSL) and an Accept button.
// Accepting or closing the window (its close button or Escape) is reported
// to the delegate, exactly once. Logs under "RDPCertWnd".
//
// Threading: main thread only; no lock. It holds the certificate and the
// delegate until the delegate is cleared; GTK's types stay in the source.
#pragma once

#include <string>

#include "foundation/ZObject.h"

class HVRDPCertificateWindowController;
class ZString;

class MHVRDPCertificateWindowDelegate : public MObject {
  Z_DECLARE_INTERFACE(MHVRDPCertificateWindowDelegate)

 public:
  virtual void certificateAccepted(HVRDPCertificateWindowController* window) = 0;
  virtual void certificateNotAccepted(HVRDPCertificateWindowController* window) = 0;
};

class HVRDPCertificateWindowController : public ZObject {
  Z_DECLARE_CLASS(HVRDPCertificateWindowController, ZObject)

 public:
  // certificate: a ZSSLCertificate (or its DER bytes as ZData); the window
  // is built at once, not shown.
  HVRDPCertificateWindowController(ZObject* certificate, ZString* labelText,
                                   ZString* windowTitle);
  ~HVRDPCertificateWindowController() override;

  // Null stops every report.
  void setDelegate(MHVRDPCertificateWindowDelegate* delegate) { m_delegate = delegate; }
  // Centres nothing (the window system places it) and brings it up with
  // the Accept button focused.
  void showWindow();
  void acceptAction();

  // The details as shown, one "Name: value" per line; empty when the
  // certificate cannot be read.
  const std::string& detailsText() const { return m_details; }
  // The GtkWindow.
  void* nativeWindow() const { return m_window; }

  // The details of a DER-encoded certificate.
  static std::string describeCertificate(const unsigned char* der, size_t length);

  // The toolkit's close request (from the source file).
  void windowWillClose();

 private:
  ZSmartPtr<ZObject> m_certificate;
  ZSmartPtr<MHVRDPCertificateWindowDelegate> m_delegate;
  std::string m_details;
  void* m_window = nullptr;
};
