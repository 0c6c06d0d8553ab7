// What a per-connection controller reports to its owner (the dispatcher):
// MHVServerConnectionDelegate carries progress, focus and errors,
// MHVServerConnectionInitDelegate the questions a connection asks while it
// is set up. Each operation's first argument is the reporting controller.
//
// Threading: main thread only; the controller calls them with no lock held.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVServerConnection;
class ZArray;
class ZString;

class MHVServerConnectionDelegate : public MObject {
  Z_DECLARE_INTERFACE(MHVServerConnectionDelegate)

 public:
  virtual void connectionError(HVServerConnection* connection, int32_t code) = 0;
  virtual void connectionSequenceStarted(HVServerConnection* connection) = 0;
  // Authentication succeeded: the owner creates the viewer now.
  virtual void connectionFinishedInit(HVServerConnection* connection) = 0;
  virtual void connectionFramebufferProgress(HVServerConnection* connection, int32_t percent) = 0;
  virtual void connectionFramebufferFetched(HVServerConnection* connection) = 0;
  virtual void connectionFileManagerReady(HVServerConnection* connection) = 0;
  virtual void connectionFocused(HVServerConnection* connection) = 0;
  virtual void connectionUnfocused(HVServerConnection* connection) = 0;
  virtual void viewerWindowClosed(HVServerConnection* connection) = 0;
  // error: the viewer's error text, or null.
  virtual void viewerError(HVServerConnection* connection, ZString* error) = 0;
  virtual void releaseGlobalInputLock() = 0;
};

class MHVServerConnectionInitDelegate : public MObject {
  Z_DECLARE_INTERFACE(MHVServerConnectionInitDelegate)

 public:
  // types: the offered security types as numbers.
  virtual void requestSecurityType(HVServerConnection* connection, ZArray* types) = 0;
  virtual void requestSSHKeyPassphrase(HVServerConnection* connection) = 0;
  virtual void requestSSHPassword(HVServerConnection* connection) = 0;
  virtual void requestSessionSelect(HVServerConnection* connection, ZString* userOnConsole,
                                    bool wouldAsk, bool wouldLogin) = 0;
  // Each text may be null.
  virtual void requestRDPAuth(HVServerConnection* connection, ZString* user, ZString* password,
                              ZString* domain) = 0;
  virtual void requestRDPCertificateAcceptance(HVServerConnection* connection, ZString* host,
                                               ZObject* certificate, bool changed) = 0;
  virtual void requestRDPGatewayAuth(HVServerConnection* connection, ZString* user,
                                     ZString* password, ZString* domain) = 0;
  virtual void requestHVPAuth(HVServerConnection* connection, ZArray* types) = 0;
  // sessions: one dictionary per session offered.
  virtual void requestHVPSessionSelect(HVServerConnection* connection, ZArray* sessions) = 0;
  // details: the connection's description of the failure, or null.
  virtual void authError(HVServerConnection* connection, int32_t code, ZObject* details) = 0;
  virtual void sessionSelectFailed(HVServerConnection* connection) = 0;
  virtual void msrdpDialogVisibilityChanged(HVServerConnection* connection, bool visible) = 0;
};
