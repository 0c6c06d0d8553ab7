// Fakes for the controller tests: a delegate that journals every report
// and question, a viewer that journals what it is told, and a settings
// store in a private folder with the program's defaults. Test code only.
#pragma once

#include <string>
#include <vector>

#include "app/control/HVServerConnectionController.h"
#include "app/control/MHVServerConnectionDelegate.h"
#include "app/dispatch/HVViewer.h"
#include "connection/HVRemoteConnection.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"

namespace controltest {

using Journal = std::vector<std::string>;

inline std::string text(const ZString* s) { return s ? s->UTF8String() : "null"; }

// Both delegates of a controller. What it does in answer to a report is
// set per test, as the dispatcher's work at that point.
class FakeDelegate : public ZObject,
                     public MHVServerConnectionDelegate,
                     public MHVServerConnectionInitDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeDelegate, ZObject, MHVServerConnectionDelegate,
                                  MHVServerConnectionInitDelegate)

 public:
  Journal journal;
  std::function<void(HVServerConnection*)> onFinishedInit;
  std::function<void(HVServerConnection*)> onFramebufferFetched;

  void connectionError(HVServerConnection*, int32_t code) override {
    note("error " + std::to_string(code));
  }
  void connectionSequenceStarted(HVServerConnection*) override { note("sequence"); }
  void connectionFinishedInit(HVServerConnection* c) override {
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
    note("security types " + std::to_string(types ? types->count() : 0));
  }
  void requestSSHKeyPassphrase(HVServerConnection*) override { note("ssh passphrase"); }
  void requestSSHPassword(HVServerConnection*) override { note("ssh password"); }
  void requestSessionSelect(HVServerConnection*, ZString* user, bool ask, bool login) override {
    note("session select " + text(user) + " " + std::to_string(ask) + std::to_string(login));
  }
  void requestRDPAuth(HVServerConnection*, ZString* u, ZString* p, ZString* d) override {
    note("rdp auth " + text(u) + " " + text(p) + " " + text(d));
  }
  void requestRDPCertificateAcceptance(HVServerConnection*, ZString* host, ZObject*,
                                       bool changed) override {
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

  bool has(const std::string& entry) const {
    for (const std::string& e : journal)
      if (e == entry) return true;
    return false;
  }

 private:
  void note(const std::string& entry) { journal.push_back(entry); }
};
inline const char FakeDelegate::kClassName[] = "FakeDelegate";

class FakeViewer : public HVViewer {
 public:
  Journal journal;
  void cleanup() override { journal.push_back("cleanup"); }
  void activate() override { journal.push_back("activate"); }
  void screenshot(ZSmartPtr<ZMutableData>& out, int32_t, int32_t) override { out = nullptr; }
  void close() override { journal.push_back("close"); }
  void initialize(bool) override {}
  void framebufferFetched() override { journal.push_back("show session"); }
  void applicationDeactivated() override {}
  void activated(ZObject*, ZNotification*) override {}
  void deactivated(ZObject*, ZNotification*) override {}
  void updateCursor(ZObject*, int64_t hotX, int64_t hotY, double, int64_t x, int64_t y) override {
    journal.push_back("cursor " + std::to_string(hotX) + "," + std::to_string(hotY) + " at " +
                      std::to_string(x) + "," + std::to_string(y));
  }
  void fail(ZObject* error) { failureList().invoke(error); }
};

}  // namespace controltest
