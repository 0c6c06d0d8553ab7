// The user texts of the settings and of result codes. The key-label table
// turns a settings key, a stored value or an identifier of a prompt or a
// validation text (such as "promptAddress" or "errorServerName") into a label
// in the user's language; a key without a row is shown as itself. The
// error-text table turns a result code, with an optional detail that the
// failing component supplied (a server's message, say), into the sentence a
// user reads when a session, a login or a proxy test fails. Both tables are
// data (HVKeyLabels.cpp, HVErrorTexts.cpp) whose English texts go through the
// UI text lookup, so a translation replaces them.
//
// Threading: any thread. The label table is filled under the object's lock
// and read under it; nothing here calls out.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZObject.h"

class ZMutableDictionary;
class ZString;

class HVKeyStrings : public ZObject {
  Z_DECLARE_CLASS(HVKeyStrings, ZObject)

 public:
  // An empty table; the registry's creator fills it.
  HVKeyStrings();
  ~HVKeyStrings() override;

  // The registry's shared table, filled on first use; null when the class is
  // not registered.
  static void shared(ZSmartPtr<HVKeyStrings>& out);
  // The shared table's label of key, or key itself (also without a table).
  static void labelForKey(ZSmartPtr<ZString>& out, const ZString* key);
  static void labelForKey(ZSmartPtr<ZString>& out, const char* key);

  // The label stored for key, or key itself when the table has no row.
  void label(ZSmartPtr<ZString>& out, const ZString* key);
  // Empties the table, then looks up and stores every row in order (a later
  // row of the same key wins). Labels follow the language of the moment.
  void fillTable();

  // The sentence for a result code; never null. A detail replaces the fixed
  // text for the codes whose servers explain themselves (kZResultFail,
  // kZResultRFBExtendedSecurityError, kZResultRFBAuthFailed ...); a code
  // without a text of its own gets its family's general failure, or
  // "Unknown error" and the number.
  static void errorDescription(ZSmartPtr<ZString>& out, int32_t code, const ZString* detail);

 private:
  mutable pthread_mutex_t m_mutex;
  ZSmartPtr<ZMutableDictionary> m_labels;
};
