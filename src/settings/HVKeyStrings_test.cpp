/*
 * Checks the texts that users read from the key-label and error-text tables. Some tests go through
 * HVKeyStrings as a caller would, by way of two small helpers that turn the results into plain
 * strings; others walk the raw rows to check counts, translator contexts and the links between
 * codes and families. The expected English texts are written out, so rewording a row quoted here
 * means changing its expectation too. One test puts a French catalogue in place, and the last
 * compares the tables with the result codes declared in the source tree.
 */
#include "settings/HVKeyStrings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/ZLocalizedString.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "net/ZProxyClient.h"
#include "net/ZSSLTypes.h"
#include "platform/foundation/NSBundleStrings.h"
#include "settings/HVKeyStringsTables.h"
#include "settings/SettingsTesting_test.h"
#include "support/DeclaredResultCodes.h"
#include "support/TestCatalogue.h"

namespace {

using settingstest::str;
using settingstest::text;

// Goes through the static lookup and so through the shared table, which is filled once, on first
// use. A test that needs another language must fill a table of its own instead.
std::string labelOf(const char* key) {
  ZSmartPtr<ZString> label;
  HVKeyStrings::labelForKey(label, key);
  return text(label);
}

// A null detail stays null, while "" becomes an empty string object, so the cases can tell the two
// apart. The temporary made by str() lives until the whole call expression ends, which keeps the
// raw pointer valid while errorDescription runs.
std::string describe(int32_t code, const char* detail = nullptr) {
  ZSmartPtr<ZString> shown;
  HVKeyStrings::errorDescription(shown, code, detail ? str(detail).get() : nullptr);
  return text(shown);
}

// The identifiers cover several uses of one table: field names, stored values, placeholders such
// as "3389", validation texts and language codes. The last three cases have no row and must come
// back unchanged, the empty key included.
TEST(HVKeyStringsTest, LabelsOfKeysValuesAndIdentifiers) {
  struct Case {
    const char* key;
    const char* label;
  } cases[] = {
      {"rdp.tsgHost", "Host"},
      {"connectionTypeHVP", "TEVO"},
      {"connectionType", "Connection type"},
      {"promptPortRDP", "3389"},
      {"promptTSGPort", "443"},
      {"promptAddress", "Computer address"},
      {"errorServerName", "Enter server name."},
      {"errorServerPort", "Invalid port specified"},
      {"errorAgentMachineUID", "Enter computer ID."},
      {"de-CH", "German Swiss"},
      {"apple.qualityLevelBlackAndWhite", "Black & white"},
      {"kNetScannerErrorMaskBits", "The mask bits value must be in the range from 8 to 32."},
      {"kNetScannerKeyPromptARDPort", "3283"},
      {"rdp.enableEGFX", "Enhanced graphics (H.264)"},
      {"agent.useAgentKind", "Use Tessory Cloud"},
      {"apple.qualityLevel.sharp", "Sharp"},
      {"hvp.keyboardModeKeysyms", "Keycodes"},
      {"name", "Name"},
      // Keys without a row are shown as they are.
      {"serverUid", "serverUid"},
      {"rdp.noSuchKey", "rdp.noSuchKey"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(labelOf(c.key), c.label) << c.key;

  // The cast picks the ZString overload; a bare nullptr would fit both overloads and not compile.
  // A null key is handed back as it came, so the label is null and not an empty string.
  ZSmartPtr<ZString> label;
  HVKeyStrings::labelForKey(label, static_cast<const ZString*>(nullptr));
  EXPECT_FALSE(label);
}

// The counts prove that "name" is the one repeated key: 257 rows with 256 distinct keys leave a
// single surplus row, and "name" is seen twice. Adding a label row means raising both numbers by
// one.
TEST(HVKeyStringsTest, TableHasItsRowsOnceEachButName) {
  std::map<std::string, int> seen;
  size_t rows = 0;
  std::string nameContext;
  for (const HVKeyLabelRow& row : hvKeyLabelRows()) {
    ++rows;
    ++seen[row.key];
    EXPECT_TRUE(row.label && *row.label) << row.key;
    EXPECT_TRUE(row.context && *row.context) << row.key;
    // Each match overwrites the one before, so after the loop this holds the context of the last
    // "name" row, the one whose label fillTable keeps.
    if (std::string(row.key) == "name") nameContext = row.context;
  }
  EXPECT_EQ(rows, 257u);
  // Must be checked before seen["name"] is read: operator[] inserts a missing key and would change
  // the size.
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(seen["name"], 2);
  // The later row of "name" wins: the shared credential's.
  EXPECT_EQ(nameContext, "[Common] Common credentials");
}

// Translators find a row by its context, so the contexts they were given
// must stand as they are, the first "name" row's included.
TEST(HVKeyStringsTest, RowsCarryTheContextsTranslatorsKnow) {
  struct Case {
    const char* key;
    const char* label;
    const char* context;
  } cases[] = {
      {"connectionType", "Connection type", "HV settings connection type"},
      {"name", "Name", "HV settings server name"},
      {"apple", "Screen Sharing", "HV settings server type - apple"},
      {"alwaysShowCursor", "Force show cursor", "[Common] Server settings"},
      {"kNetScannerSubnetRFBPort", "VNC port", "Subnet scanner VNC port"},
      {"kNetScannerKeyPromptRFBPort", "5900", "Netscanner RFB port placeholder"},
      {"kHVAppSettingCursorScale", "Cursor scale", "[iOS] cursor size"},
      {"kiosk.keepWIFI", "Keep Wi-Fi alive", "[Kiosk-Droid] keep wifi on option"},
  };
  // Stops at the first row of a key, the reverse of fillTable, where the last one wins. For "name"
  // this finds "HV settings server name", while the test above looks at the later "[Common] Common
  // credentials".
  for (const Case& c : cases) {
    const HVKeyLabelRow* found = nullptr;
    for (const HVKeyLabelRow& row : hvKeyLabelRows())
      if (std::string(row.key) == c.key) {
        found = &row;
        break;
      }
    // An assertion that ends the test, as the next two lines dereference found.
    ASSERT_TRUE(found) << c.key;
    EXPECT_STREQ(found->label, c.label) << c.key;
    EXPECT_STREQ(found->context, c.context) << c.key;
  }
}

TEST(HVKeyStringsTest, LabelsAndErrorsFollowTheCatalogue) {
  // Receives a result that is not read; the lookup is made for its effect on the catalogue
  // binding, before the test catalogue replaces it.
  ZSmartPtr<ZString> warm;
  localizedString(warm, "Host", "");  // binds the default catalogue folder
  wztest::ScopedCatalogue catalogue(nsbundle::kTextDomain,
                                    {{"Host", "Hôte"},
                                     {"Connection refused", "Connexion refusée"},
                                     {"Unknown error", "Erreur inconnue"}});
  // Without an active catalogue the French expectations below would all fail for a reason
  // unrelated to HVKeyStrings, so the test stops here.
  ASSERT_TRUE(catalogue.active());

  // A table filled now sees the language; the shared one keeps what it read.
  ZSmartPtr<HVKeyStrings> strings = new HVKeyStrings;
  // Has to follow the catalogue's installation: the texts are looked up while the table is filled,
  // and label() then only reads what was stored.
  strings->fillTable();
  ZSmartPtr<ZString> label;
  strings->label(label, str("rdp.tsgHost"));
  EXPECT_EQ(text(label), "Hôte");
  // "Port" is not among the three translations, so a text that the catalogue lacks stays English.
  strings->label(label, str("ssh.tunnelPort"));
  EXPECT_EQ(text(label), "Port");

  // Error sentences come from a static call that looks its text up each time, so no table has to
  // be refilled. In the second case only the words are translated; the number -509 is added to
  // them.
  EXPECT_EQ(describe(kZResultSocketConnectionRefused), "Connexion refusée");
  EXPECT_EQ(describe(kZResultFileNoSpace), "Erreur inconnue -509");
}

// Each case gives a code, an optional detail and the full sentence. Read them in pairs:
// kZResultRFBAuthFailed shows "Bad password" when given it, but kZResultRFBTooManyConnections
// keeps its own text and drops "ignored". For -3034 the detail is placed inside a sentence, giving
// "RD gateway error: 0x800759DB". A code outside the tables drops its detail and shows its number.
TEST(HVKeyStringsTest, ErrorTextsByCode) {
  struct Case {
    int32_t code;
    const char* detail;
    const char* shown;
  } cases[] = {
      {kZResultFail, nullptr, "Unknown error"},
      {kZResultFail, "Server says no", "Server says no"},
      {kZResultFail, "", "Unknown error"},
      {kZResultTimeout, nullptr, "Network timeout"},
      {kZResultNoPermission, nullptr, "No permission"},
      {kZResultRFBExtendedSecurityError, nullptr, "Unknown error -2003"},
      {kZResultRFBExtendedSecurityError, "Locked out", "Locked out"},
      {kZResultRFBAuthFailed, nullptr,
       "Authentication failed. Check the validity of the credentials."},
      {kZResultRFBAuthFailed, "Bad password", "Bad password"},
      {kZResultRFBTooManyConnections, "ignored", "Too many connections"},
      {-2062, "Refused", "Refused"},
      {-3203, nullptr, "Unknown Microsoft Remote Desktop component error"},
      {-3203, "COM failure", "COM failure"},
      {-3034, nullptr, "RD gateway RPC error."},
      {-3034, "0x800759DB", "RD gateway error: 0x800759DB"},
      {kZResultSocketConnectionRefused, nullptr, "Connection refused"},
      {kZResultEOF, nullptr, "The connection was interrupted."},
      {kZResultSocketNotConnected, nullptr, "The connection was interrupted."},
      {kZResultSocketBrokenPipe, nullptr, "The connection was interrupted."},
      {-10109, nullptr, "The user of the computer failed to respond in a timely manner."},
      {-2063, nullptr, "The user of the computer failed to respond in a timely manner."},
      {-3210, nullptr,
       "The credentials are right, but the password must be changed. Contact your system "
       "administrator."},
      {-3012, nullptr,
       "The credentials are right, but the password must be changed. Contact your system "
       "administrator."},
      {kZResultFBDecoderInternalError, nullptr, "Decoder internal error"},
      {kZResultZLibError, nullptr, "Decoder internal error"},
      {kZResultProxyAuthRequired, nullptr, "Proxy: authentication is required"},
      {kZResultSSLFailed, nullptr, "SSL/TLS negotiation failed."},
      {kZResultSSLSelfSigned, nullptr, "Invalid SSL self-signed certificate"},
      {kZResultGSNoTunnelsCanBeConnected, nullptr,
       "Failed to connect to the Cloud servers. Your network configuration prohibits outbound "
       "connections."},
      {-10142, nullptr,
       "Currently, there are no available logon servers to check the user authentication.\n"
       "If the computer is in a domain, check the availability of the domain controller."},
      {-10133, nullptr,
       "Display capture failed to start on the remote Mac. Verify that Wendrow Agent has the "
       "required permissions.\nSee https://www.halvane.com/help/wendrow-agent-macos-permissions"},
      {-99993, nullptr,
       "Proxy connection error. Please make sure your proxy configuration is correct."},
      {-14056, nullptr, "The workload is turned off or is not connected to the Internet"},
      // No text of their own: the family's general failure.
      {kZResultSSLAltNameMismatch, nullptr, "SSL/TLS negotiation failed."},
      {kZResultRFBAuthRefused, nullptr,
       "Authentication failed. Check the validity of the credentials."},
      {kZResultZLibBufError, nullptr, "Decoder internal error"},
      {kZResultSocketAddressNotAvailable, nullptr, "Connection error"},
      {kZResultFileNoSpace, nullptr, "Unknown error -509"},
      // Malformed server data: a length beyond what the client takes in, a
      // count beyond the bytes that came, a message or encoding nobody asked
      // for.
      {kZResultFBInvalidMessageFormat, nullptr, "Invalid VNC server data received"},
      {kZResultOverflow, nullptr, "Invalid VNC server data received"},
      {kZResultInsufficientData, nullptr, "Invalid VNC server data received"},
      // Outside the table.
      {kZResultOK, nullptr, "Unknown error 0"},
      {5, nullptr, "Unknown error 5"},
      {-424242, "detail of an unknown code", "Unknown error -424242"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(c.code, c.detail), c.shown) << c.code << " " << (c.detail ? c.detail : "");
}

// Every failure code that the sources declare (the foundation, the network
// layer, the protocol clients ...) reaches the user as a sentence: a row of
// its own or its family's. A new code without either fails here.
TEST(HVKeyStringsTest, EveryDeclaredCodeHasAText) {
  // rows collects the codes with a text of their own, families those that borrow one. Zero marks
  // an unused slot in a text row and is left out; otherwise 0 would count as a code with a text.
  std::set<int32_t> rows, families;
  for (const HVErrorTextRow& row : hvErrorTextRows())
    for (int32_t code : row.codes)
      if (code) rows.insert(code);
  for (const HVErrorFamilyRow& row : hvErrorFamilyRows()) {
    families.insert(row.code);
    // A code belongs to one table only, or it would be unclear which text applies.
    EXPECT_FALSE(rows.count(row.code)) << row.code << " has a text of its own";
    // A family must lead to a text in one step: it is either a code with a row or kZResultFail,
    // which stands for the numbered general form. A family that itself borrows from another family
    // fails here.
    EXPECT_TRUE(row.family == kZResultFail || rows.count(row.family)) << row.code;
  }

  const std::vector<wztest::DeclaredResultCode> declared =
      wztest::declaredResultCodes(WZ_SOURCE_DIR);
  for (const wztest::DeclaredResultCode& it : declared) {
    const int32_t code = it.code;
    EXPECT_TRUE(rows.count(code) || families.count(code))
        << it.name << " (" << code << ") in " << it.path << " has no text";
    const std::string shown = describe(code);
    EXPECT_FALSE(shown.empty()) << it.name;
    // Codes with a row must not fall through to the general form. kZResultFail is left out because
    // "Unknown error" is its proper text, and family codes are not checked since some, such as
    // -509, are meant to show it.
    if (rows.count(code) && code != kZResultFail) {
      EXPECT_EQ(shown.find("Unknown error"), std::string::npos) << it.name;
    }
  }
  // The foundation's and the network layer's codes at least.
  EXPECT_GT(declared.size(), 80u);
}

}  // namespace
