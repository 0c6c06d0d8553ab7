// What the handshake reads from and records in the session's settings
// record: the server kind, its host system, the encodings it supports and
// the Apple ServerInit findings. RFBSettings implements it; the handshake
// also runs without one. It lives with the settings so that the record,
// below the VNC client, can implement it.
//
// Threading: as the implementing record (one thread at a time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"

class MRFBClientSettings : public MObject {
  Z_DECLARE_INTERFACE(MRFBClientSettings)

 public:
  virtual bool isAppleServer() = 0;
  // "apple", "auto", "realvnc" or "ultra".
  virtual void setServerType(const char* type) = 0;
  // True when the server type is "realvnc" (its cut text may be
  // Windows-1251).
  virtual bool isRealVNCServer() { return false; }
  virtual void setHostOS(const char* hostOS) = 0;
  virtual void setSupportedEncodings(const int32_t* encodings, size_t count) = 0;
  virtual void setAppleDisplayTypeSupported(bool supported) = 0;
  virtual void setAppleServer10_4(bool isServer10_4) = 0;
};
