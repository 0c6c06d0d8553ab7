/*
 * Checks the import from raw bytes to the finished record. Most tests build a small file as text,
 * wrap it with utf16le, utf16be or plist where the form matters, and pass it to import, which runs
 * importData and returns the result together with the record. The record is then read back as text
 * through valueOf, where "(null)" stands for a setting that is not there, or through errorsOf for
 * its own checks. Line syntax is tested directly on parseLines, and ZLogCapture shows what was
 * logged on the way.
 */
#include "settings/RDPFileImport.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "settings/RDPSettings.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

// The size is passed explicitly, so the zero bytes of UTF-16 contents get through.
ZSmartPtr<ZData> bytes(const std::string& s) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, s.data(), s.size());
  return data;
}

// UTF-16LE with a byte-order mark, as Windows writes .rdp files.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  // Suited to ASCII only: each character becomes one unit with a zero high byte, so a multi-byte
  // UTF-8 character would turn into several wrong units.
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// UTF-16BE with its byte-order mark.
std::string utf16be(const std::string& ascii) {
  std::string out = "\xFE\xFF";
  for (char c : ascii) {
    // The zero high byte comes first here, the reverse of utf16le.
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// body is placed in the dictionary as raw XML, so it has to be complete pairs of key and value
// elements.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// result starts as a failure, so an Imported that was never filled in cannot pass for a success.
struct Imported {
  ZResult result = kZResultFail;
  ZSmartPtr<RFBServerSettings> record;
};

// Each call starts with an empty record, so a record that is set afterwards came from this import.
// The name given here is the one the tests expect under "name".
Imported import(const std::string& contents) {
  Imported imported;
  imported.result = RDPFileImport::importData(str("imported"), bytes(contents), imported.record,
                                              nullptr);
  return imported;
}

// Besides plain settings it holds lines that need care: a mixed-case name with blanks around its
// value, a type "b" line that parseLines drops, an unknown name, a user name with a domain in it,
// and a gateway with a port.
const char kSample[] =
    "screen mode id:i:2\r\n"
    "full address:s:win.example:3390\r\n"
    "username:s:CORP\\ann\r\n"
    "session bpp:i:24\r\n"
    "desktopwidth:i:1280\r\n"
    "desktopheight:i:800\r\n"
    "compression:i:1\r\n"
    "audiomode:i:1\r\n"
    "redirectprinters:i:1\r\n"
    "disable wallpaper:i:1\r\n"
    "allow font smoothing:i:0\r\n"
    "Alternate Shell:s:  c:\\tools\\run.exe  \r\n"
    "gatewayhostname:s:gw.example:444\r\n"
    "password 51:b:01000000D08C9DDF0115D1118C7A00C04FC297EB\r\n"
    "remoteapplicationmode:i:1\r\n"
    "remoteapplicationprogram:s:||calc\r\n";

// Runs the same sample as marked UTF-16 in both byte orders, as plain UTF-8 and as UTF-8 with a
// mark, and expects the same record from all four.
TEST(RDPFileImportTest, TextFilesInBothEncodingsGiveTheSameRecord) {
  for (const std::string& contents :
       {utf16le(kSample), utf16be(kSample), std::string(kSample),
        "\xEF\xBB\xBF" + std::string(kSample)}) {
    Imported imported = import(contents);
    ASSERT_TRUE(imported.result.succeeded());
    RFBServerSettings* record = imported.record;
    ASSERT_TRUE(zCast<RDPSettings>(record));
    // The values show the mapping as well as the reading: "disable wallpaper" 1 arrives as
    // enableWallpaper false, 1280 by 800 selects the profile of that size, and the text form
    // leaves the performance profile at Auto.
    struct Case {
      const char* key;
      const char* value;
    } cases[] = {
        {"name", "imported"},
        {"address", "win.example"},
        {"rdp.domain", "CORP"},
        {"rdp.username", "ann"},
        {"rdp.colorDepth", "24"},
        {"rdp.desktopSizeProfile", "rdp.desktopSizeProfile1280x800"},
        {"rdp.desktopWidth", "1280"},
        {"rdp.compression", "1"},
        {"rdp.redirectSound", "rdp.redirectSoundPlayOnComputer"},
        {"rdp.redirectPrinters", "true"},
        {"rdp.enableWallpaper", "false"},
        {"rdp.enableFontSmoothing", "false"},
        {"rdp.alternateShell", "c:\\tools\\run.exe"},
        {"rdp.tsgHost", "gw.example"},
        {"rdp.tsgPort", "444"},
        {"rdp.tsgEnabled", "true"},
        {"rdp.remoteAppMode", "true"},
        {"rdp.remoteAppProgram", "||calc"},
        {"rdp.performanceProfile", "rdp.performanceProfileAuto"},
    };
    for (const Case& c : cases) EXPECT_EQ(valueOf(record, c.key), c.value) << c.key;
    EXPECT_EQ(record->port(), 3390);
    ZSmartPtr<ZMutableDictionary> d;
    record->dictionary(d);
    // An integer, not a boolean.
    EXPECT_EQ(stored(d, "rdp.compression"), "1");
  }
  // Whole UTF-16 units: nothing is said to be dropped.
  ZLogCapture log;
  // The sample has a whole number of units behind its mark, so the branch that drops a trailing
  // byte must not run.
  ASSERT_TRUE(import(utf16le(kSample)).record);
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find("truncated"), std::string::npos) << line;
}

// Covers both sources of an address: "full address" in the text form, with the order of precedence
// among ports, and ConnectionString in a property list, with its stricter rule for empty halves.
TEST(RDPFileImportTest, AddressAndPortRules) {
  // The second and third rows fix the order: server port is used when the address has none, and is
  // ignored when it has one.
  struct Case {
    const char* contents;
    bool ok;
    const char* address;
    int port;
  } cases[] = {
      {"full address:s:host\n", true, "host", 3389},
      {"full address:s:host\nserver port:i:3391\n", true, "host", 3391},
      {"full address:s:host:3392\nserver port:i:3391\n", true, "host", 3392},
      {"full address:s:fe80::1\n", true, "fe80", 3389},
      {"full address:s::3393\n", true, "", 3393},
      // The text form lower-cases names, so only a property list has this one.
      {"ConnectionString:s:cs.example:3394\n", false, nullptr, 0},
      {"username:s:ann\n", false, nullptr, 0},
      {"", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    Imported imported = import(c.contents);
    EXPECT_EQ(imported.result.succeeded(), c.ok) << c.contents;
    // A refused file has to leave the caller's record null; there is nothing further to compare.
    if (!c.ok) {
      EXPECT_FALSE(imported.record) << c.contents;
      continue;
    }
    ASSERT_TRUE(imported.record) << c.contents;
    EXPECT_EQ(valueOf(imported.record, "address"), c.address) << c.contents;
    EXPECT_EQ(imported.record->port(), c.port) << c.contents;
  }
  // A missing port keeps 3389 and a port that is no number reads as 0, while a colon with nothing
  // on one side refuses the import.
  struct Connection {
    const char* text;
    bool ok;
    const char* address;
    int port;
  } connections[] = {{"cs.example:3394", true, "cs.example", 3394},
                     {"cs.example", true, "cs.example", 3389},
                     {"cs.example:x", true, "cs.example", 0},
                     {"cs.example:", false, nullptr, 0},
                     {":3394", false, nullptr, 0}};
  for (const Connection& c : connections) {
    Imported imported = import(plist(std::string("<key>ConnectionString</key><string>") + c.text +
                                     "</string>"));
    EXPECT_EQ(imported.result.succeeded(), c.ok) << c.text;
    if (!c.ok) continue;
    ASSERT_TRUE(imported.record);
    EXPECT_EQ(valueOf(imported.record, "address"), c.address) << c.text;
    EXPECT_EQ(imported.record->port(), c.port) << c.text;
  }
  ZSmartPtr<RFBServerSettings> record;
  // Null data and a null dictionary answer with different results, and neither call may touch
  // record.
  EXPECT_EQ(RDPFileImport::importData(str("n"), nullptr, record, nullptr),
            kZResultInvalidArguments);
  EXPECT_EQ(RDPFileImport::importDictionary(str("n"), nullptr, record, false, nullptr),
            kZResultFail);
  EXPECT_FALSE(record);
}

// A port past 32 bits must stay an invalid port: cut to 32 bits,
// "4294970685" named 3389 and the record looked valid.
TEST(RDPFileImportTest, PortBeyond32BitsStaysInvalid) {
  // 4294970685 is 2^32 + 3389. The two files bring it in by different ways: once inside the
  // address, read by splitHostPort, and once as the separate server port setting.
  for (const std::string& contents :
       {std::string("full address:s:host:4294970685\n"),
        plist("<key>full address</key><string>host</string>"
              "<key>server port</key><integer>4294970685</integer>")}) {
    Imported imported = import(contents);
    ASSERT_TRUE(imported.record) << contents;
    // The import itself succeeds; it is the record's own check that must report the port.
    EXPECT_NE(imported.record->port(), 3389) << contents;
    EXPECT_EQ(errorsOf(imported.record), "rdp.port:errorServerPort") << contents;
  }
}

// Each row is a user name setting, at times with a domain setting, and the two values the record
// should hold. The third row shows that a given domain leaves "CORP\ann" unsplit.
TEST(RDPFileImportTest, UserNameAndDomainForms) {
  struct Case {
    const char* lines;
    const char* domain;
    const char* user;
  } cases[] = {
      {"username:s:CORP\\ann\n", "CORP", "ann"},
      {"username:s:ann@corp.example\n", "corp.example", "ann"},
      {"username:s:CORP\\ann\ndomain:s:OTHER\n", "OTHER", "CORP\\ann"},
      {"username:s:ann\n", "(null)", "ann"},
      // Split at the first separator; an empty half is not stored.
      {"username:s:ann@corp@example\n", "corp@example", "ann"},
      {"username:s:CORP\\sub\\ann\n", "CORP", "sub\\ann"},
      {"username:s:ann@\n", "(null)", "ann"},
      {"username:s:CORP\\\n", "CORP", "(null)"},
  };
  for (const Case& c : cases) {
    // The address line is there because the import fails without one; the rows themselves need
    // none.
    Imported imported = import(std::string("full address:s:h\n") + c.lines);
    ASSERT_TRUE(imported.record) << c.lines;
    EXPECT_EQ(valueOf(imported.record, "rdp.domain"), c.domain) << c.lines;
    EXPECT_EQ(valueOf(imported.record, "rdp.username"), c.user) << c.lines;
  }
}

TEST(RDPFileImportTest, LineSyntax) {
  // The two line ends must give equal dictionaries. A CR left in the value would show up as "x\r".
  ZSmartPtr<ZMutableDictionary> crlf, lf;
  RDPFileImport::parseLines(crlf, str("A:s:x\r\nB:i:7\r\n"));
  RDPFileImport::parseLines(lf, str("A:s:x\nB:i:7\n"));
  EXPECT_TRUE(crlf->isEqual(lf));
  EXPECT_EQ(sortedKeys(lf), "a,b");
  EXPECT_EQ(stored(lf, "b"), "7");

  // keys lists the names that survive parsing, so an empty string means the line was dropped.
  // 4294967296 is 2^32, which no longer fits a 32-bit number.
  struct Case {
    const char* line;
    const char* keys;
  } cases[] = {
      {"empty value:s:\n", ""},
      {"no second colon:s\n", ""},
      {":s:no name\n", ""},
      {"no type::x\n", ""},
      {"bool:b:1\n", ""},
      {"too big:i:4294967296\n", ""},
      {"not a number:i:12x\n", ""},
      {"colon in value:s:a:b:c\n", "colon in value"},
      {"unterminated:s:last", "unterminated"},
      {"twice:s:1\ntwice:s:2\n", "twice"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZMutableDictionary> d;
    RDPFileImport::parseLines(d, str(c.line));
    EXPECT_EQ(sortedKeys(d), c.keys) << c.line;
  }
  ZSmartPtr<ZMutableDictionary> d;
  // The table above compares names only; this checks which value was kept: all that follows the
  // second colon, and the last of two equal names.
  RDPFileImport::parseLines(d, str("colon in value:s:a:b:c\ntwice:s:1\ntwice:s:2"));
  EXPECT_EQ(stored(d, "colon in value"), "a:b:c");
  EXPECT_EQ(stored(d, "twice"), "2");
  // d still holds the two settings from the call before. It must come back as a new, empty
  // dictionary, neither null nor with the old entries.
  RDPFileImport::parseLines(d, nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(sortedKeys(d), "");
}

// A lone CR ends a line as LF and CR LF do: left in the line, it joined the
// address to the next setting ("h.example\rusername").
TEST(RDPFileImportTest, LineEndsAreCRLFLFOrLoneCR) {
  // Each row writes the same three settings with different line ends, so the expectations below
  // are shared.
  struct Case {
    const char* what;
    std::string contents;
  } cases[] = {
      {"CR", "full address:s:h.example\rusername:s:x\rserver port:i:3391"},
      {"LF", "full address:s:h.example\nusername:s:x\nserver port:i:3391\n"},
      {"CR LF", "full address:s:h.example\r\nusername:s:x\r\nserver port:i:3391\r\n"},
      {"mixed", "full address:s:h.example\r\nusername:s:x\rserver port:i:3391\n"},
      {"blank lines", "\r\r\nfull address:s:h.example\n\rusername:s:x\r\n\nserver port:i:3391\r"},
      {"UTF-16 CR", utf16le("full address:s:h.example\rusername:s:x\rserver port:i:3391\r")},
  };
  // The server port is the last line in each row, so reading 3391 shows that the lines before it
  // were separated correctly.
  for (const Case& c : cases) {
    Imported imported = import(c.contents);
    ASSERT_TRUE(imported.record) << c.what;
    EXPECT_EQ(valueOf(imported.record, "address"), "h.example") << c.what;
    EXPECT_EQ(valueOf(imported.record, "rdp.username"), "x") << c.what;
    EXPECT_EQ(imported.record->port(), 3391) << c.what;
    EXPECT_EQ(errorsOf(imported.record), "") << c.what;
  }
  ZSmartPtr<ZMutableDictionary> d;
  // LF followed by CR is two line ends with an empty line between them; only CR followed by LF
  // counts as one. Both ways e must still be found.
  RDPFileImport::parseLines(d, str("a:s:1\rb:s:2\r\nc:s:3\nd:s:4\n\re:i:5"));
  EXPECT_EQ(sortedKeys(d), "a,b,c,d,e");
  EXPECT_EQ(stored(d, "a"), "1");
  EXPECT_EQ(stored(d, "e"), "5");
}

// The address is held to the rule a link's host is; an empty one is left
// to the record's own check.
TEST(RDPFileImportTest, AddressMustBeAPlausibleHost) {
  // The rows pair near misses with accepted hosts: 256 characters are refused and 255 pass, and a
  // percent escape is refused as it stands, not decoded. Non-ASCII letters pass. An address of
  // only a port passes too, because its empty host is left to the record.
  struct Case {
    std::string contents;
    bool ok;
  } cases[] = {
      {"full address:s:h example\n", false},
      {"full address:s:h\x01x\n", false},
      {"full address:s:h\tx:3390\n", false},
      {"full address:s:h\x7F\n", false},
      {"full address:s:ann@h.example\n", false},
      {"full address:s:h.example/x\n", false},
      {"full address:s:h%2Eexample\n", false},
      {"full address:s:" + std::string(256, 'h') + "\n", false},
      {utf16le("full address:s:h example\r\n"), false},
      {plist("<key>full address</key><string>h example</string>"), false},
      {plist("<key>ConnectionString</key><string>h example:3390</string>"), false},
      {plist("<key>ConnectionString</key><string>h\texample</string>"), false},
      {"full address:s:" + std::string(255, 'h') + "\n", true},
      {"full address:s:h_1-2.example:3390\n", true},
      {"full address:s:10.0.0.1\n", true},
      {"full address:s:na\xC3\xAFve.example\n", true},
      {"full address:s::3393\n", true},
      {plist("<key>ConnectionString</key><string>h.example:3390</string>"), true},
  };
  // The capture is made anew for each row, so a message from an earlier row cannot satisfy a later
  // one.
  for (const Case& c : cases) {
    ZLogCapture log;
    Imported imported = import(c.contents);
    EXPECT_EQ(imported.result.succeeded(), c.ok) << c.contents;
    EXPECT_EQ(static_cast<bool>(imported.record), c.ok) << c.contents;
    // Checked in both directions: each refused row has to say why, and an accepted one must not
    // log the refusal.
    EXPECT_EQ(log.contains("refusing the address: not a valid host"), !c.ok) << c.contents;
  }
}

// Each line's colons are looked for within the line: a file of many lines
// without one is read in one pass, not in its length for every line.
// Read in one pass: a scan that started again after every line without a
// colon would keep this test running for minutes.
TEST(RDPFileImportTest, ManyLinesWithoutColonsAreReadInOnePass) {
  std::string text;
  // 400000 characters in all. If each line searched to the end of the text, it would read 200000
  // characters on average, some 40 billion for the whole loop.
  for (int i = 0; i < 200000; ++i) text += "x\n";
  text += "last:s:found\n";
  ZSmartPtr<ZMutableDictionary> d;
  RDPFileImport::parseLines(d, str(text));
  EXPECT_EQ(stored(d, "last"), "found");
}

// Uses the names only a property list can match, with a nested size, a value of the wrong type and
// an unknown name mixed in; the import must still succeed.
TEST(RDPFileImportTest, PropertyListForm) {
  Imported imported = import(plist(
      "<key>ConnectionString</key><string>pl.example:3395</string>"
      "<key>UserName</key><string>ann@corp</string>"
      "<key>PrinterRedirection</key><true/>"
      "<key>DriveRedirectionMode</key><integer>2</integer>"
      "<key>ColorDepth</key><integer>1</integer>"
      "<key>AudioRedirectionMode</key><integer>2</integer>"
      "<key>DesktopSize</key><dict><key>DesktopWidth</key><integer>1366</integer>"
      "<key>DesktopHeight</key><integer>768</integer></dict>"
      "<key>RemoteApplication</key><integer>1</integer>"
      "<key>ApplicationPath</key><string>||word</string>"
      "<key>Themes</key><string>wrong type</string>"
      "<key>redirectprinters</key><integer>0</integer>"
      "<key>full address with capitals</key><string>x</string>"));
  ASSERT_TRUE(imported.result.succeeded());
  // Themes was given as a text, so rdp.enableTheming keeps the value it had. rdp.redirectPrinters
  // is not listed, because PrinterRedirection and redirectprinters both write it here with
  // opposite values. 1366 by 768 yields the custom size profile.
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"address", "pl.example"},
      {"rdp.domain", "corp"},
      {"rdp.username", "ann"},
      {"rdp.redirectFilesMode", "rdp.redirectDisksMode.home"},
      {"rdp.colorDepth", "16"},
      {"rdp.redirectSound", "rdp.redirectSoundNone"},
      {"rdp.desktopSizeProfile", "rdp.desktopSizeProfileCustom"},
      {"rdp.desktopWidth", "1366"},
      {"rdp.remoteAppMode", "true"},
      {"rdp.remoteAppProgram", "||word"},
      {"rdp.enableTheming", "true"},
      {"rdp.performanceProfile", "rdp.performanceProfileCustom"},
  };
  for (const Case& c : cases) EXPECT_EQ(valueOf(imported.record, c.key), c.value) << c.key;
  EXPECT_EQ(imported.record->port(), 3395);

  // Names must match exactly in this form.
  Imported lower = import(plist("<key>full address</key><string>h</string>"
                                "<key>printerredirection</key><integer>1</integer>"));
  ASSERT_TRUE(lower.record);
  // The lower-cased name is unknown in this form, so the record's own value remains.
  EXPECT_EQ(valueOf(lower.record, "rdp.redirectPrinters"), "false");
  // Text-form names match whatever their case.
  Imported text = import("FULL ADDRESS:s:h\nRedirectPrinters:i:1\n");
  ASSERT_TRUE(text.record);
  // parseLines lower-cases the name before it is matched, so the capitals make no difference here.
  EXPECT_EQ(valueOf(text.record, "rdp.redirectPrinters"), "true");
  // A property list that is no dictionary is not an .rdp file.
  EXPECT_TRUE(import("<?xml version=\"1.0\"?><plist><array/></plist>").result.failed());
}

TEST(RDPFileImportTest, GatewayHostAloneKeepsTheGatewayPort) {
  Imported imported = import("full address:s:h\ngatewayhostname:s:gw\n");
  ASSERT_TRUE(imported.record);
  EXPECT_EQ(valueOf(imported.record, "rdp.tsgHost"), "gw");
  // No port was named, so nothing may be stored for it; only the host and the switch that turns
  // the gateway on are set.
  EXPECT_EQ(valueOf(imported.record, "rdp.tsgPort"), "(null)");
  EXPECT_EQ(valueOf(imported.record, "rdp.tsgEnabled"), "true");
  Imported width = import("full address:s:h\ndesktopwidth:i:1280\n");
  // A width without a height must not change the size, so the profile stays at its starting value.
  EXPECT_EQ(valueOf(width.record, "rdp.desktopSizeProfile"), "rdp.desktopSizeProfileAutofit");
}

// Each value a setting can take, and the values it cannot, against the
// record of a file that names only the address. Property-list rows carry
// the mixed-case names that only that form can match.
TEST(RDPFileImportTest, SettingValuesMapToTheirKeys) {
  // Marks rows whose setting must have no effect: instead of a fixed text they are compared with
  // what a file with only an address gives.
  const char* const kUnchanged = nullptr;
  struct Case {
    std::string contents;
    const char* key;
    const char* value;
  } cases[] = {
      {"audiomode:i:0\n", "rdp.redirectSound", "rdp.redirectSoundQualityDynamic"},
      {"audiomode:i:2\n", "rdp.redirectSound", "rdp.redirectSoundNone"},
      {"audiomode:i:3\n", "rdp.redirectSound", kUnchanged},
      {"<key>DriveRedirectionMode</key><integer>1</integer>", "rdp.redirectFilesMode",
       "rdp.redirectDisksMode.allDisks"},
      {"<key>DriveRedirectionMode</key><integer>3</integer>", "rdp.redirectFilesMode",
       "rdp.redirectDisksMode.documents"},
      {"<key>DriveRedirectionMode</key><integer>4</integer>", "rdp.redirectFilesMode",
       kUnchanged},
      {"<key>ColorDepth</key><integer>2</integer>", "rdp.colorDepth", "32"},
      {"compression:i:0\n", "rdp.compression", "0"},
      {"compression:i:7\n", "rdp.compression", "1"},
      {"<key>FullWindowDrag</key><integer>1</integer>", "rdp.enableFullWindowDrag", "true"},
      {"<key>FullWindowDrag</key><integer>0</integer>", "rdp.enableFullWindowDrag", "false"},
      {"disable full window drag:i:0\n", "rdp.enableFullWindowDrag", "true"},
      {"disable full window drag:i:1\n", "rdp.enableFullWindowDrag", "false"},
      {"<key>Wallpaper</key><integer>1</integer>", "rdp.enableWallpaper", "true"},
      {"disable menu anims:i:0\n", "rdp.enableMenuAnimations", "true"},
      {"disable themes:i:1\n", "rdp.enableTheming", "false"},
      {"<key>MenuAnimations</key><integer>0</integer>", "rdp.enableMenuAnimations", "false"},
      {"disable cursor setting:i:1\n", "rdp.enableCursorSettings", "false"},
      {"allow desktop composition:i:1\n", "rdp.enableDesktopComposition", "true"},
      {"<key>FontSmoothing</key><integer>1</integer>", "rdp.enableFontSmoothing", "true"},
      {"audiocapturemode:i:1\n", "rdp.redirectSoundRecording", "true"},
      {"connect to console:i:1\n", "rdp.consoleSession", "true"},
      {"shell working directory:s:c:\\work\n", "rdp.shellWorkingDirectory", "c:\\work"},
      {"remoteapplicationcmdline:s:/safe\n", "rdp.remoteAppCmdLine", "/safe"},
      {"remoteapplicationcmdline:i:5\n", "rdp.remoteAppCmdLine", kUnchanged},
      // A size needs both halves.
      {"desktopheight:i:900\n", "rdp.desktopHeight", kUnchanged},
      {"desktopheight:i:900\n", "rdp.desktopWidth", kUnchanged},
      {"desktopwidth:i:0\ndesktopheight:i:900\n", "rdp.desktopHeight", kUnchanged},
      {"desktopwidth:i:1024\ndesktopheight:i:768\n", "rdp.desktopSizeProfile",
       "rdp.desktopSizeProfile1024x768"},
      {"<key>DesktopSize</key><dict><key>DesktopWidth</key><integer>1366</integer></dict>",
       "rdp.desktopWidth", kUnchanged},
  };
  // Each form gets its own baseline, because a property list alone also switches the performance
  // profile, so the two kinds of record do not start out alike.
  Imported plain = import("full address:s:h\n");
  Imported plainList = import(plist("<key>full address</key><string>h</string>"));
  ASSERT_TRUE(plain.record && plainList.record);
  for (const Case& c : cases) {
    // A row that starts with '<' is a property-list fragment; the others are text lines. Either
    // kind gets the address it needs in its own form.
    const bool listForm = c.contents[0] == '<';
    Imported imported =
        listForm ? import(plist("<key>full address</key><string>h</string>" + c.contents))
                 : import("full address:s:h\n" + c.contents);
    ASSERT_TRUE(imported.record) << c.contents;
    // An unchanged value is taken from the baseline of the same form, so the test does not depend
    // on what the record's defaults are.
    const std::string expected =
        c.value ? c.value : valueOf(listForm ? plainList.record : plain.record, c.key);
    EXPECT_EQ(valueOf(imported.record, c.key), expected) << c.contents << " " << c.key;
  }
}

// One capture spans the whole test: the steps first run through the damaged files, and the checks
// at the end look for the messages those steps left behind.
TEST(RDPFileImportTest, MalformedFilesNeverCrashAndSaySoInTheLog) {
  ZLogCapture log;
  // Over the size cap.
  std::string huge = "full address:s:h\n" + std::string(RDPFileImport::kMaxFileSize, 'x');
  // The valid first line takes 17 bytes, so the file is 17 over the cap. It must be refused
  // although its address could be read.
  EXPECT_TRUE(import(huge).result.failed());

  // An overlong line is skipped; the rest is read.
  std::string longLine = "full address:s:h\nalternate shell:s:" +
                         std::string(RDPFileImport::kMaxLineLength + 1, 'a') +
                         "\nconnect to console:i:1\n";
  // The setting behind the overlong line shows that parsing resumes at the right place.
  Imported skipped = import(longLine);
  ASSERT_TRUE(skipped.record);
  EXPECT_EQ(valueOf(skipped.record, "rdp.alternateShell"), "(null)");
  EXPECT_EQ(valueOf(skipped.record, "rdp.consoleSession"), "true");

  // At the caps themselves a line and a file are still read.
  std::string atCap = "full address:s:h\nalternate shell:s:" +
                      std::string(RDPFileImport::kMaxLineLength - 18, 'a') + "\n";
  // "alternate shell:s:" is 18 characters long, so the line comes to exactly 32768 and is still
  // read.
  Imported lineAtCap = import(atCap);
  ASSERT_TRUE(lineAtCap.record);
  EXPECT_EQ(valueOf(lineAtCap.record, "rdp.alternateShell").size(),
            RDPFileImport::kMaxLineLength - 18);
  // Filled up with line ends to exactly 1048576 bytes, which is accepted; the single byte added
  // below makes it too large.
  atCap += std::string(RDPFileImport::kMaxFileSize - atCap.size(), '\n');
  EXPECT_TRUE(import(atCap).result.succeeded());
  EXPECT_TRUE(import(atCap + "\n").result.failed());
  Imported lineOverCap = import("full address:s:h\nalternate shell:s:" +
                                std::string(RDPFileImport::kMaxLineLength - 17, 'a') + "\n");
  ASSERT_TRUE(lineOverCap.record);
  EXPECT_EQ(valueOf(lineOverCap.record, "rdp.alternateShell"), "(null)");

  // A truncated UTF-16 unit at the end is dropped.
  for (const std::string& odd : {utf16le("full address:s:odd.example\n") + "f",
                                 utf16be("full address:s:odd.example\n") + "f"}) {
    // The mark, 27 characters of two bytes and the extra byte make 57. The last one is dropped and
    // the remaining 56 hold the complete address line.
    Imported truncated = import(odd);
    ASSERT_TRUE(truncated.record);
    EXPECT_EQ(valueOf(truncated.record, "address"), "odd.example");
  }

  // Bytes that are neither UTF-16 nor UTF-8, an unpaired surrogate, a
  // truncated property list, binary noise.
  for (const std::string& bad :
       {std::string("\xFF\xFE\x00\xD8:\x00s\x00:\x00", 10), std::string("\xC3\x28:s:\xFF\n"),
        plist("<key>full address</key><string>h").substr(0, 150),
        std::string("\x00\x01\x02\x03\x04\x05", 6)}) {
    // Two of these strings are built with an explicit length, since their zero bytes would
    // otherwise end them early.
    EXPECT_TRUE(import(bad).result.failed());
  }

  // Unknown settings are logged by name; secret-looking ones without value.
  Imported unknown = import("full address:s:h\nmystery setting:s:visible\nredirectdrives:i:1\n"
                            "password 51:s:pw-S3CRET\nusername:s:ann-S3CRET\n");
  // The password line has type "s" here, so unlike a type "b" line it reaches the dictionary and
  // the log, where its value must be hidden. The user name is a known setting and is not logged at
  // all.
  ASSERT_TRUE(unknown.record);
  bool sawMystery = false;
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    // Known, though not used: no mistyped name.
    EXPECT_EQ(line.find("unknown parameter redirectdrives"), std::string::npos) << line;
    if (line.find("unknown parameter mystery setting with value visible") != std::string::npos)
      sawMystery = true;
  }
  EXPECT_TRUE(sawMystery);
  // These messages come from the steps further up: the file over the cap, the two files with an
  // overlong second line, and the two with an odd byte at the end.
  bool sawSize = false, sawLine = false, sawUnit = false;
  for (const std::string& line : log.lines()) {
    sawSize = sawSize || line.find("refusing a file") != std::string::npos;
    sawLine = sawLine || line.find("skipping line 2") != std::string::npos;
    sawUnit = sawUnit || line.find("truncated last UTF-16 unit") != std::string::npos;
  }
  EXPECT_TRUE(sawSize);
  EXPECT_TRUE(sawLine);
  EXPECT_TRUE(sawUnit);
}

TEST(RDPFileImportTest, ManyUnknownSettingsLogBoundedly) {
  // 500 names that match no setting, well above the 64 that may be logged one by one.
  std::string contents = "full address:s:h\n";
  for (int i = 0; i < 500; ++i) contents += "unknown" + std::to_string(i) + ":i:1\n";
  ZLogCapture log;
  ASSERT_TRUE(import(contents).record);
  // Only lines that begin with the phrase are counted, which leaves out the summary line, as that
  // begins with its number.
  size_t unknownLines = 0;
  for (const std::string& line : log.lines())
    if (line.rfind("unknown parameter ", 0) == 0) ++unknownLines;
  EXPECT_EQ(unknownLines, 64u);
  bool sawSummary = false;
  // 500 names less the 64 shown leave 436; the whole line is compared, so a wrong count fails.
  for (const std::string& line : log.lines())
    sawSummary = sawSummary || line == "436 more unknown parameters not shown";
  EXPECT_TRUE(sawSummary);

  // Exactly as many as are shown: no summary.
  std::string exact = "full address:s:h\n";
  // Sits exactly on the limit, where a comparison off by one would announce 0 further names.
  for (int i = 0; i < 64; ++i) exact += "unknown" + std::to_string(i) + ":i:1\n";
  ZLogCapture exactLog;
  ASSERT_TRUE(import(exact).record);
  for (const std::string& line : exactLog.lines())
    EXPECT_EQ(line.find("more unknown parameters"), std::string::npos) << line;
}

}  // namespace
