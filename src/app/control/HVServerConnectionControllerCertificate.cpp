// The controller's side of the server certificate question of a VNC
// session: the session ends on a certificate the check refused, the user
// is asked, and an accepted certificate is kept in the record for the host
// before the session is established again.
#include "app/control/HVServerConnectionController.h"
#include "app/control/MHVServerConnectionDelegate.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "net/ZSSLCertificate.h"
#include "settings/RFBSettings.h"

namespace {

const char kTag[] = "ServerConnection";

}  // namespace

void HVServerConnectionController::vncCertificateRequested(HVRemoteConnection* connection,
                                                           ZString* host, ZObject* certificate,
                                                           bool changed) {
  ZAssertMainThread();
  if (!m_remoteConnection || connection != m_remoteConnection) return;
  zLog(kTag, this, 3, "CALLBACK: request certificate acceptance for %s, changed %d.",
       host ? host->UTF8String() : "(null)", changed);
  m_pendingCertificate = certificate;
  if (m_initDelegate)
    m_initDelegate->requestRDPCertificateAcceptance(this, host, certificate, changed);
}

bool HVServerConnectionController::acceptCertificate() {
  ZAssertMainThread();
  ZSmartPtr<ZObject> certificate = std::move(m_pendingCertificate);
  auto* x509 = zCast<ZSSLCertificate>(certificate.get());
  auto* record = zCast<RFBSettings>(m_settings.get());
  if (!x509 || !record) return false;
  ZSmartPtr<ZString> fingerprint;
  x509->sha256FingerprintText(fingerprint);
  if (!fingerprint) {
    zLog(kTag, this, 1, "the accepted certificate has no fingerprint.");
    return false;
  }
  zLog(kTag, this, 2, "certificate %s accepted.", fingerprint->UTF8String());
  record->setAcceptedCertificate(fingerprint);
  return true;
}
