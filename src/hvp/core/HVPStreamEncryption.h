// The switch of an HVP connection to AES stream encryption once the agent
// has accepted it. The key is the pre-shared key of the cloud set-up when
// there is one, else the key of the last login; without either the
// connection must not switch. A socket that multiplexes channels itself
// (ZUDP) takes the key for both directions; any other connection has its
// streams wrapped in the crypt streams (AES-128 CBC from a zero IV). The
// encrypted stream carries no integrity check: a party on the path can
// alter bytes unnoticed, which is why nothing shows more than "encrypted".
//
// Threading: stateless; called by the control client under its lock.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZInputStream;
class ZOutputStream;
class ZSocketZUDP;

class HVPStreamEncryption {
 public:
  // The key to switch with: preShared when given, else derived.
  // kZResultNotReady (and a log line) when neither holds 16 bytes.
  static ZResult chooseKey(const ZData* preShared, const ZData* derived, ZSmartPtr<ZData>& out);

  // New input and output streams that decrypt from input and encrypt to
  // output; they replace the plain ones everywhere.
  static ZResult wrapStreams(const ZData* key, ZInputStream* input, ZOutputStream* output,
                             ZSmartPtr<ZInputStream>& encryptedInput,
                             ZSmartPtr<ZOutputStream>& encryptedOutput);

  // Installs the key in the ZUDP socket for both directions.
  static ZResult enableOnSocket(const ZData* key, ZSocketZUDP* socket);
};
