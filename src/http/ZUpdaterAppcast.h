// The maker's update feed ("appcast", an RSS document) as the updater reads
// it: the first item of the first channel that has one, and the checked
// facts of that item's enclosure. The feed comes from the network and is
// hostile input: every answer is a value or one of the updater's error
// codes below, never a guess.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZData;
class ZDictionary;
class ZString;

// The updater's failures, positive as the user sees them ("Error: %d").
enum : int32_t {
  kZUpdaterErrorAppcastDownload = 2000,    // the feed could not be fetched
  kZUpdaterErrorAppcastUnreadable = 2001,  // not a readable XML document
  kZUpdaterErrorAppcastNoItem = 2002,      // no "channel" with an "item"
  kZUpdaterErrorItemIncomplete = 2003,     // the item describes no usable update
  kZUpdaterErrorArchiveDownload = 2004,    // the archive download failed
  kZUpdaterErrorArchiveNotWritten = 2005,  // the archive could not be stored
  kZUpdaterErrorNotVerified = 2006,        // the archive failed verification
  kZUpdaterErrorRelaunchToolMissing = 2008,
  kZUpdaterErrorApplyFailed = 2009,
};

// What the enclosure says about the update on offer.
struct ZUpdaterEnclosure {
  // The build number ("sparkle:version") and the version shown to people
  // ("sparkle:shortVersionString").
  int32_t build = 0;
  ZSmartPtr<ZString> shortVersion;
  // Where the archive is, how many bytes it has, and its detached signature
  // in base64 ("url", "length", "sparkle:edSignature").
  ZSmartPtr<ZString> url;
  int32_t length = 0;
  ZSmartPtr<ZString> signature;
};

namespace zappcast {

// The largest archive the updater fetches: what the verifier accepts.
constexpr int32_t kMaxArchiveLength = int32_t{1} << 30;
constexpr size_t kMaxSignatureLength = 4096;

// The item dictionary of the feed: each child element of the item that has
// text as name -> text, "enclosure" -> the dictionary of its attributes; a
// later element of a name replaces an earlier one. 0, or
// kZUpdaterErrorAppcastUnreadable, or kZUpdaterErrorAppcastNoItem.
int32_t readItem(ZSmartPtr<ZDictionary>& out, const ZData* feed);

// The build number and short version of the item's enclosure: 0, or
// kZUpdaterErrorItemIncomplete when either is missing or the build number
// is no decimal number that fits.
int32_t readVersion(ZUpdaterEnclosure& out, const ZDictionary* item);

// The archive's URL, length and signature: 0, or
// kZUpdaterErrorItemIncomplete when the URL is missing, not HTTPS or has no
// host, when the length is missing, zero, no decimal number or above
// kMaxArchiveLength, or when the signature is missing or too long.
int32_t readDownload(ZUpdaterEnclosure& out, const ZDictionary* item);

// Whether the text is an absolute https URL with a host.
bool isHTTPSURL(const ZString* text);

// zhttp::parseDecimal of the text; false for none.
bool parseDecimal(const ZString* text, int32_t* value);

}  // namespace zappcast
