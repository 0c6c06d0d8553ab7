// The timing and traffic figures of one session, and the texts of the
// viewer's connection-information panel built from the connection's
// statistics: title, subtitle and a body with duration, resolution,
// per-display video figures, traffic, rates, round-trip time, codecs,
// transport and audio. The size and rate formatters serve the file-transfer
// windows too.
//
// Threading: the main thread (the controller and the viewer). Times are
// seconds of the monotonic clock. Logs under the tag "ConnectionInfo".
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVRemoteConnection;
class ZDictionary;
class ZString;

class HVRemoteConnectionInfo : public ZObject {
  Z_DECLARE_CLASS(HVRemoteConnectionInfo, ZObject)

 public:
  static void create(ZSmartPtr<HVRemoteConnectionInfo>& out, HVRemoteConnection* connection);
  ~HVRemoteConnectionInfo() override;

  virtual void remoteUserPicture(ZSmartPtr<ZObject>& out);
  // The record's name, cut to 40 characters and "...".
  virtual void title(ZSmartPtr<ZString>& out);
  // The remote user, else the agent machine id, else the record's display
  // address.
  virtual void subtitle(ZSmartPtr<ZString>& out);
  virtual void infoText(ZSmartPtr<ZString>& out);

  void framebufferFetched();
  void reconnectStarted();
  void reconnectFinished();
  void setRemoteUser(ZString* name, ZObject* picture);
  // Takes the byte totals of the connection's statistics and turns their
  // change since the last sample into the rates.
  void sampleRates();
  // Seconds since the first framebuffer, without the reconnects.
  double duration();

  // The operations above under the names the controller and viewer use.
  void icon(ZSmartPtr<ZObject>& out) { remoteUserPicture(out); }
  void details(ZSmartPtr<ZString>& out) { infoText(out); }
  void markConnected() { framebufferFetched(); }
  void setAppleUserInfo(ZString* name, ZObject* picture) { setRemoteUser(name, picture); }
  void updateStatistics() { sampleRates(); }

  static void sizeString(ZSmartPtr<ZString>& out, int64_t bytes);
  static void rateString(ZSmartPtr<ZString>& out, float bytesPerSecond);
  // "Duration: mm:ss", or "hh:mm:ss" from an hour on.
  static void durationString(ZSmartPtr<ZString>& out, int64_t seconds);
  // The body lines that come from a statistics dictionary, with the given
  // rates; empty for null.
  static void statisticsText(ZSmartPtr<ZString>& out, const ZDictionary* statistics, float rateIn,
                             float rateOut);

 private:
  explicit HVRemoteConnectionInfo(HVRemoteConnection* connection);
  static double now();

  ZSmartPtr<HVRemoteConnection> m_connection;
  ZSmartPtr<ZString> m_remoteUserName;
  ZSmartPtr<ZObject> m_remoteUserPicture;
  double m_startTime = 0;
  double m_reconnectStart = 0;
  double m_reconnectTotal = 0;
  double m_lastSampleTime = 0;
  int64_t m_lastBytesIn = 0;
  int64_t m_lastBytesOut = 0;
  float m_rateIn = 0;
  float m_rateOut = 0;
};
