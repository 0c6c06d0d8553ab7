// codec_tool modes over the updater's feed, its download items and its
// verifier (see updater_crosscheck.py). Fields of an input are separated by
// NUL bytes; a field that is a lone 0x01 byte stands for null. Texts in
// answers have bytes below 0x20, the backslash and bytes from 0x7F on
// written as \xHH.
//
//   codec_tool updater-item     a feed in; "read N", then the item's
//                               entries sorted ("T name=text" or
//                               "A enclosure name=value"), then
//                               "version N build short" and
//                               "download N url length signature".
//   codec_tool updater-int      a text in; its intValue.
//   codec_tool updater-length   a content-length value (or null) in; the
//                               item's expectedLength.
//   codec_tool updater-query    key, value, key, value ... in; the query
//                               text of a dictionary of those entries.
//   codec_tool updater-sig      PEM public key and signature (each with a
//                               32-bit big-endian length first), then the
//                               bytes in; "1" when the signature verifies.
//   codec_tool updater-verify   archive path, bundle name, signer name
//                               (each may be null), PEM public key in; the
//                               verified path or "-".
//   codec_tool updater-check CA_PEM KEY_PEM
//                               lines "feed URL<TAB>build<TAB>version<TAB>
//                               silent<TAB>skipped<TAB>user id<TAB>
//                               download" in; per line the user-interface
//                               calls ("ui ..."), then "state N build B"
//                               and "end". A check that offers an update
//                               and has download "1" goes on to fetch and
//                               verify it against the public key in
//                               the file KEY_PEM.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZAppSettings.h"
#include "http/ZCSVerifier.h"
#include "http/ZCSVerifierLinux.h"
#include "http/ZDownloadQueue.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPResponse.h"
#include "http/ZUpdater.h"
#include "http/ZUpdaterAppcast.h"
#include "http/ZUpdaterUIController.h"
#include "net/ZSSLSystemTrustApple.h"
#include "platform/appkit/ZMainThreadLoop.h"

#include "ToolBytes.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  if (text == "\x01") return nullptr;
  ZSmartPtr<ZString> out;
  ZString::stringWithBytes(out, text.data(), text.size(), kZStringEncodingUTF8);
  return out;
}

std::string escaped(const std::string& bytes) { return crosscheck::escapedBytes(bytes); }

std::string text(const ZString* s) { return s ? escaped(s->stdString()) : std::string("-"); }

// The entries of a dictionary of strings as sorted lines with the prefix.
void putEntries(std::vector<std::string>& lines, const ZDictionary* dictionary,
                const std::string& prefix) {
  ZSmartPtr<ZMutableArray> keys;
  dictionary->allKeys(keys);
  for (uint64_t i = 0; keys && i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> value;
    ZSmartPtr<ZDictionary> inner;
    if (dictionary->objectForKeyAs(value, key)) {
      lines.push_back(prefix + text(key) + "=" + text(value));
    } else if (dictionary->objectForKeyAs(inner, key)) {
      putEntries(lines, inner, "A " + text(key) + " ");
    }
  }
}

ZResult itemMode(const std::string& in, std::string& out) {
  ZSmartPtr<ZData> feed;
  ZData::dataWithBytes(feed, in.data(), in.size());
  ZSmartPtr<ZDictionary> item;
  const int32_t read = zappcast::readItem(item, feed);
  out = "read " + std::to_string(read) + "\n";
  if (read != 0) return kZResultOK;
  std::vector<std::string> lines;
  putEntries(lines, item, "T ");
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) out += line + "\n";
  ZUpdaterEnclosure enclosure;
  const int32_t version = zappcast::readVersion(enclosure, item);
  out += "version " + std::to_string(version) + " " + std::to_string(enclosure.build) + " " +
         text(enclosure.shortVersion) + "\n";
  const int32_t download = zappcast::readDownload(enclosure, item);
  out += "download " + std::to_string(download) + " " + text(enclosure.url) + " " +
         std::to_string(enclosure.length) + " " + text(enclosure.signature) + "\n";
  return kZResultOK;
}

ZResult lengthMode(const std::string& in, std::string& out) {
  ZSmartPtr<ZHTTPHeader> headers;
  ZHTTPHeader::create(headers);
  if (in != "\x01")
    ignoreResult(headers->setField(str("Content-Length"), str(in)),
                 "the cross-check compares what this produces");
  ZSmartPtr<ZHTTPResponse> response;
  ZHTTPResponse::createWithStatus(response, 200, str("OK"), nullptr, headers);
  ZSmartPtr<ZDownloadQueueItem> item = new ZDownloadQueueItem(str("http://h/x"), nullptr);
  item->setResponse(response);
  out = std::to_string(item->expectedLength());
  return kZResultOK;
}

ZResult queryMode(const std::string& in, std::string& out) {
  const std::vector<std::string> f = crosscheck::splitFields(in, '\0');
  ZSmartPtr<ZMutableDictionary> parameters;
  ZMutableDictionary::dictionary(parameters);
  for (size_t i = 0; i + 1 < f.size(); i += 2) {
    ZSmartPtr<ZString> key = str(f[i]), value = str(f[i + 1]);
    if (!key || !value) return kZResultFail;
    parameters->setObjectForKey(value, key);
  }
  ZSmartPtr<ZString> query;
  ZURL::queryStringFromDictionary(query, parameters);
  out = query ? query->stdString() : std::string();
  return kZResultOK;
}

void pinKey(const std::string& pem) {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  if (settings)
    settings->setObjectForKey(str(pem), str(ZCSVerifierLinux::kPublicKeySetting));
}

ZResult verifyMode(const std::string& in, std::string& out) {
  const std::vector<std::string> f = crosscheck::splitFields(in, '\0');
  if (f.size() != 4) return kZResultFail;
  pinKey(f[3]);
  ZSmartPtr<ZCSVerifier> verifier;
  ZCSVerifier::create(verifier);
  if (!verifier) return kZResultFail;
  ZSmartPtr<ZString> verified;
  verifier->verify(verified, str(f[0]), str(f[1]), str(f[2]));
  out = verified ? verified->stdString() : std::string("-");
  return kZResultOK;
}

class Recorder : public ZUpdaterUIController {
 public:
  void bringToFront() override { add("front"); }
  void appcastURLChanged() override {}
  void showError(int32_t code, bool manual) override {
    add("error " + std::to_string(code) + (manual ? " manual" : ""));
  }
  void showChecking() override { add("checking"); }
  void showUpToDate(const ZString* version) override { add("uptodate " + text(version)); }
  void showDownloading() override { add("downloading"); }
  void showProgress(uint64_t received, int64_t expected) override {
    progress = std::to_string(received) + " " + std::to_string(expected);
  }
  void showReadyToUpdate(bool automatic) override { add(automatic ? "ready 1" : "ready 0"); }
  void showNewUpdate(const ZString* newVersion, const ZString* current, bool hasURL) override {
    add("offer " + text(newVersion) + "|" + text(current) + "|" + (hasURL ? "1" : "0"));
  }
  void showNewUpdateShort(const ZString* newVersion, const ZString* current) override {
    add("short " + text(newVersion) + "|" + text(current));
  }
  void setChangelog(const ZString* notes) override { add("notes " + text(notes)); }
  void openManualUpdatePage(const ZString* url) override { add("manual " + text(url)); }
  void setSkippedVersion(int32_t build) override { skipped = build; }
  int32_t skippedVersion() override { return skipped; }
  void setUIFlag(bool) override {}

  void add(const std::string& line) { calls.push_back(line); }
  bool saw(const std::string& prefix) const {
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<std::string> calls;
  std::string progress;
  int32_t skipped = 0;
};

ZResult checkMode(int argc, char** argv, const std::string& in, std::string& out) {
  if (argc < 3) return kZResultInvalidArguments;
  ZSSLSystemTrustApple::setAnchorLocations(argv[1], nullptr);
  ZSmartPtr<ZString> keyPath = str(argv[2]), pem;
  ZString::stringWithContentsOfFile(pem, keyPath, kZStringEncodingUTF8);
  if (!pem) return kZResultFail;
  pinKey(pem->stdString());
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = crosscheck::splitFields(line, '\t');
    if (f.size() != 7) return kZResultFail;
    ZSmartPtr<Recorder> ui = new Recorder;
    ui->skipped = std::atoi(f[4].c_str());
    ZSmartPtr<ZUpdater> updater = new ZUpdater;
    updater->setUIController(ui);
    updater->setApplicationInfo(str("com.example.client"), str(f[2]), std::atoi(f[1].c_str()));
    updater->setApplicationBundleName(str("Client.app"));
    updater->setInstallFolder(str("/nonexistent-install"));
    updater->setManualUpdateURLs(str("https://example.invalid/manual"), nullptr);
    if (f[5] != "-") updater->setUserID(str(f[5]));
    updater->setAppcastURL(str(f[0]));
    ui->calls.clear();
    updater->checkForUpdates(f[3] == "1");
    auto settled = [&] {
      if (updater->state() == ZUpdater::kFetchingAppcast ||
          updater->state() == ZUpdater::kDownloading)
        return false;
      return !ui->saw("offer") || ui->saw("notes");
    };
    ZMainThreadLoop::runUntil(settled, 20);
    if (f[6] == "1" && updater->state() == ZUpdater::kOffered) {
      updater->downloadUpdate();
      ZMainThreadLoop::runUntil(settled, 20);
      if (updater->state() == ZUpdater::kReadyToApply)
        ui->add("verified " + text(updater->verifiedPath()));
      if (!ui->progress.empty()) ui->add("progress " + ui->progress);
    }
    for (const std::string& call : ui->calls) out += "ui " + call + "\n";
    out += "state " + std::to_string(updater->state()) + " build " +
           std::to_string(updater->fetchedBuild()) + "\n";
    out += "end\n";
    updater->cancelAllOperations();
  }
  return kZResultOK;
}

}  // namespace

ZResult updaterConvert(int argc, char** argv, const std::string& in, std::string& out) {
  const std::string mode = argv[0];
  if (mode == "updater-item") return itemMode(in, out);
  if (mode == "updater-int") {
    ZSmartPtr<ZString> s = str(in);
    if (!s) return kZResultFail;
    out = std::to_string(s->intValue());
    return kZResultOK;
  }
  if (mode == "updater-length") return lengthMode(in, out);
  if (mode == "updater-query") return queryMode(in, out);
  if (mode == "updater-sig") {
    crosscheck::FieldReader r(in);
    const std::string pem = r.take(r.be(4));
    const std::string signature = r.take(r.be(4));
    const std::string bytes = r.rest();
    if (!r.ok()) return kZResultFail;
    out = ZCSVerifierLinux::checkSignature(bytes, signature, pem) ? "1" : "0";
    return kZResultOK;
  }
  if (mode == "updater-verify") return verifyMode(in, out);
  if (mode == "updater-check") return checkMode(argc, argv, in, out);
  return kZResultInvalidArguments;
}
