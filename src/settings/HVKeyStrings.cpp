/*
 * Turns setting keys into UI labels and result codes into messages. Labels come from a table held
 * by a shared object, which the registered creator fills before handing it out; a mutex guards
 * that table. Error texts need no instance state: they are looked up in constant rows on each
 * call, with fallbacks down to "Unknown error".
 */
#include "settings/HVKeyStrings.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "settings/HVKeyStringsTables.h"

Z_CLASS_NAME_DEF(HVKeyStrings);

namespace {

ZObject* createFilledTable() {
  auto* strings = new HVKeyStrings;
  strings->fillTable();
  return strings;
}

const ZClassRegistration gRegistration(HVKeyStrings::kClassName, createFilledTable);

constexpr int32_t kRDGatewayRPCError = -3034;
constexpr int32_t kAgentDisplayCaptureFailed = -10133;

// Codes whose servers or components explain the failure themselves: their
// detail is shown as it came.
bool showsDetail(int32_t code) {
  switch (code) {
    case kZResultFail:
    case kZResultRFBExtendedSecurityError:
    case kZResultRFBAuthFailed:
    case -2062:  // shared credentials refused
    case -3203:  // Remote Desktop component error
      return true;
    default:
      return false;
  }
}

const HVErrorTextRow* rowForCode(int32_t code) {
  // Zero is refused before the scan, so a 0 among a row's codes can never match.
  if (code == 0) return nullptr;
  for (const HVErrorTextRow& row : hvErrorTextRows())
    for (int32_t c : row.codes)
      if (c == code) return &row;
  return nullptr;
}

// An empty translation counts as missing, which lets callers use their own fallback.
bool lookUp(ZSmartPtr<ZString>& out, const char* text, const char* context) {
  localizedString(out, text, context);
  return out && out->length() > 0;
}

// With the number, code -42 reads "Unknown error -42" when the text is not translated.
void unknownError(ZSmartPtr<ZString>& out, int32_t code, bool withNumber) {
  ZSmartPtr<ZString> text;
  if (!lookUp(text, "Unknown error", "Dispatcher error code"))
    ZString::stringWithLiteral(text, "Unknown error");
  if (!withNumber) {
    out = text;
    return;
  }
  ZString::stringWithCFormat(out, "%s %d", text->UTF8String(), code);
}

}  // namespace

HVKeyStrings::HVKeyStrings() {
  initRecursiveMutex(&m_mutex);
  ZMutableDictionary::createEmpty(m_labels);
}

HVKeyStrings::~HVKeyStrings() { pthread_mutex_destroy(&m_mutex); }

void HVKeyStrings::shared(ZSmartPtr<HVKeyStrings>& out) {
  ZClassFactory::sharedSingleton(out);
}

void HVKeyStrings::labelForKey(ZSmartPtr<ZString>& out, const ZString* key) {
  ZSmartPtr<HVKeyStrings> strings;
  shared(strings);
  if (strings)
    strings->label(out, key);
  else
    out = const_cast<ZString*>(key);
}

void HVKeyStrings::labelForKey(ZSmartPtr<ZString>& out, const char* key) {
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, key);
  labelForKey(out, text);
}

void HVKeyStrings::label(ZSmartPtr<ZString>& out, const ZString* key) {
  out = nullptr;
  if (!key) return;
  ZSmartPtr<ZString> found;
  {
    // Held only for the lookup; found keeps its own reference, so the label stays valid if
    // fillTable empties the table afterwards.
    ZLockGuard guard(&m_mutex);
    m_labels->stringForKey(found, key);
  }
  out = found ? found.get() : const_cast<ZString*>(key);
}

void HVKeyStrings::fillTable() {
  // Looked up before the lock is taken: the lookup reads the catalogue.
  ZSmartPtr<ZMutableDictionary> labels;
  ZMutableDictionary::createEmpty(labels);
  for (const HVKeyLabelRow& row : hvKeyLabelRows()) {
    ZSmartPtr<ZString> key, text;
    ZString::stringWithLiteral(key, row.key);
    localizedString(text, row.label, row.context);
    if (!text) ZString::stringWithLiteral(text, row.label);
    labels->setObjectForKey(text, key);
  }
  // Clearing and refilling happen under one lock, so a reader meets either the old labels or the
  // new ones, never a half-filled table.
  ZLockGuard guard(&m_mutex);
  m_labels->removeAllObjects();
  m_labels->addEntriesFromDictionary(labels);
}

// Tries the detail alone, then the gateway prefix with the detail, then the table text of the code
// or its family, and last the unknown error text.
void HVKeyStrings::errorDescription(ZSmartPtr<ZString>& out, int32_t code,
                                    const ZString* detail) {
  const bool hasDetail = detail && detail->length() > 0;
  if (hasDetail && showsDetail(code)) {
    out = const_cast<ZString*>(detail);
    return;
  }
  // Here the detail is kept but introduced: "denied" becomes "RD gateway error: denied" when
  // untranslated.
  if (code == kRDGatewayRPCError && hasDetail) {
    ZSmartPtr<ZString> prefix;
    if (!lookUp(prefix, "RD gateway error: ", "[RDP] Dispatcher error code"))
      ZString::stringWithLiteral(prefix, "RD gateway error: ");
    ZSmartPtr<ZMutableString> text;
    ZMutableString::stringWithString(text, prefix);
    text->appendString(detail);
    out = text.get();
    return;
  }

  int32_t shown = code;
  for (const HVErrorFamilyRow& row : hvErrorFamilyRows()) {
    if (row.code == code) {
      shown = row.family;
      break;
    }
  }
  // A code whose family is the general failure gets no row, so it ends as an unknown error with
  // its own number instead of the general text. kZResultFail itself may still use its row.
  const HVErrorTextRow* row = shown == kZResultFail && shown != code ? nullptr : rowForCode(shown);
  ZSmartPtr<ZString> text;
  if (!row || !lookUp(text, row->text, row->context)) {
    // Reports the original code, not the family, and omits the number for the general failure.
    unknownError(out, code, code != kZResultFail);
    return;
  }
  // Tests code rather than shown, so other members of the same family do not get the help address.
  if (code == kAgentDisplayCaptureFailed) {
    ZSmartPtr<ZString> withAddress;
    ZString::stringWithCFormat(withAddress, "%s %s", text->UTF8String(),
                               kHVAgentPermissionsHelpURL);
    text = withAddress;
  }
  out = text;
}
