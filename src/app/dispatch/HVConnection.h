// One live session as the dispatcher keeps it: the per-connection
// controller, the connection dialog's controller, the viewer once it
// exists, an optional attached object and the dispatcher's flag word. The
// record owns what it binds: destroying it drops the connection, cleans the
// viewer up and lets go of the rest. Logs under "Connection".
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVServerConnection;
class HVViewer;
class MHVInitDialog;
class RFBServerSettings;

// The dispatcher's flag bits.
enum : uint32_t {
  kHVConnectionReconnect = 0x02,
  kHVConnectionObserve = 0x04,
  kHVConnectionCurtain = 0x08,
  kHVConnectionStoreCredentials = 0x20,
  kHVConnectionFileTransferOnly = 0x40,
  kHVConnectionQuickConnect = 0x80,
};

class HVConnection : public ZObject {
  Z_DECLARE_CLASS(HVConnection, ZObject)

 public:
  HVConnection(HVServerConnection* serverConnection, MHVInitDialog* initDialogController,
               ZObject* attachment, uint32_t flags);
  ~HVConnection() override;

  HVServerConnection* serverConnection() const { return m_serverConnection; }
  MHVInitDialog* initDialogController() const { return m_initDialogController; }
  HVViewer* viewer() const { return m_viewer; }
  ZObject* attachment() const { return m_attachment; }
  uint32_t flags() const { return m_flags; }
  void setFlags(uint32_t flags) { m_flags = flags; }

  // Replaces the dialog controller (null when the dialog closed).
  void setInitDialogController(MHVInitDialog* controller);
  // Replaces the viewer without cleaning the old one up.
  void setViewer(HVViewer* viewer);

  // Hands the keyboard focus to or from the viewer and its controller; does
  // nothing without a viewer of a whole remote screen.
  void focus();
  void unfocus();

  // True for a computer reached over VNC or the own protocol: the sessions
  // that can start view-only.
  static bool supportsObserveMode(const RFBServerSettings* settings);

 private:
  void setFocused(bool focused);

  ZSmartPtr<HVServerConnection> m_serverConnection;
  ZSmartPtr<MHVInitDialog> m_initDialogController;
  ZSmartPtr<HVViewer> m_viewer;
  ZSmartPtr<ZObject> m_attachment;
  uint32_t m_flags;
};
