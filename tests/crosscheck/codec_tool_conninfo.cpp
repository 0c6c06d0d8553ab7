// codec_tool modes over the connection-information texts and the remote
// application window record (see conninfo_crosscheck.py). Both read a
// program of lines and answer one line per question; texts travel as hex of
// their UTF-8 bytes, "-" for null.
//
//   codec_tool conninfo
//     put PATH TYPE VALUE    adds to the pending statistics dictionary; PATH
//                            is a key, or Dn/key for display n's dictionary
//                            (made on first use); TYPE i (64-bit), u
//                            (unsigned 64-bit), d (double bits, 16 hex), f
//                            (float bits, 8 hex), b (0/1), s (hex text), x
//                            (hex data), e (empty dictionary), a (empty array)
//     stats RIN ROUT         the lines of the pending dictionary with the
//                            rates (float bits, 8 hex); clears it
//     nostats                the lines without a dictionary
//     size N | rate BITS | dur S          the formatters; the answers of
//                            all but put are hex, "=" for an empty text
//     info NAME USER MACHINE ADDR W H S   title, subtitle, the record's agent
//                            machine id and display address, and the body
//                            text, of an info over a connection whose record
//                            has that name, address and machine id and
//                            whose renderer shows W x H; S 1 hands it the
//                            pending dictionary; clears it
//
//   codec_tool appwindow
//     new OWN VIDEO SCALE    a new window over a 64x64 session picture;
//                            answers its scale
//     frame X Y W H | show S | moving M | zdirty | margins L R B T
//     movehost X Y W H | begin | finish | ready R | attach | mapped M
//     present N | geom X Y W H | invalidate X Y W H | state
//     Answers: "-" for setters, 0/1 for flags, "OK FIRST" for begin, and for
//     state: frame, show state, host frame, layer kind, presented pictures,
//     layer frame and bounds, and the host's calls since the last state.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "connection/ConnectionTesting_test.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInfo.h"
#include "connection/HVWindow.h"
#include "ToolBytes.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "session_renderer/layers/HVGLVideoAlphaLayer.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/RFBServerSettings.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

ZSmartPtr<ZString> str(const std::string& s) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, s);
  return out;
}

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

// "-" is null, "=" the empty text, anything else hex text.
ZSmartPtr<ZString> optText(const std::string& h) {
  if (h == "-") return nullptr;
  return str(h == "=" ? std::string() : unhex(h));
}

std::string hexOf(const ZSmartPtr<ZString>& s) {
  return s ? (s->length() ? crosscheck::hexText(s->stdString()) : std::string("=")) : "-";
}

float floatBits(const std::string& h) {
  const uint32_t bits = static_cast<uint32_t>(std::stoul(h, nullptr, 16));
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

double doubleBits(const std::string& h) {
  const uint64_t bits = std::stoull(h, nullptr, 16);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

ZSmartPtr<ZObject> valueOf(const std::string& type, const std::string& v) {
  if (type == "i" || type == "u" || type == "d" || type == "f" || type == "b") {
    ZSmartPtr<ZNumber> n;
    if (type == "i") ZNumber::numberWithLongLong(n, std::stoll(v));
    if (type == "u") ZNumber::numberWithUnsignedLongLong(n, std::stoull(v));
    if (type == "d") ZNumber::numberWithDouble(n, doubleBits(v));
    if (type == "f") ZNumber::numberWithFloat(n, floatBits(v));
    if (type == "b") ZNumber::numberWithBool(n, v == "1");
    return n.get();
  }
  if (type == "s") return str(unhex(v)).get();
  if (type == "x") {
    const std::string bytes = unhex(v);
    ZSmartPtr<ZData> d;
    ZData::dataWithBytes(d, bytes.data(), bytes.size());
    return d.get();
  }
  if (type == "e") {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::createEmpty(d);
    return d.get();
  }
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  return a.get();
}

// A connection that answers a record, a renderer and a fixed dictionary.
class InfoConnection : public connectiontest::InertConnection {
 public:
  InfoConnection(RFBServerSettings* record, ZDictionary* stats) : m_stats(stats) {
    m_settings = record;
  }
  bool canHandleSettings(RFBServerSettings*) override { return true; }
  bool usesWindowsKeymap() override { return false; }
  void connectionStatistics(ZSmartPtr<ZDictionary>& out, double) override { out = m_stats; }

 private:
  ZSmartPtr<ZDictionary> m_stats;
};

class StatsBuilder {
 public:
  StatsBuilder() { reset(); }
  void reset() { ZMutableDictionary::createEmpty(m_dict); }
  ZMutableDictionary* dict() { return m_dict.get(); }

  void put(const std::string& path, const std::string& type, const std::string& value) {
    ZSmartPtr<ZObject> v = valueOf(type, value);
    if (path.size() > 2 && path[0] == 'D' && path.find('/') != std::string::npos) {
      const size_t slash = path.find('/');
      ZSmartPtr<ZString> dkey = str("kRemoteConnectionHVPVideoDisplay" + path.substr(1, slash - 1));
      ZSmartPtr<ZMutableDictionary> display;
      if (!m_dict->objectForKeyAs(display, dkey)) {
        ZMutableDictionary::createEmpty(display);
        m_dict->setObjectForKey(display, dkey);
      }
      display->setObjectForKey(v, str(path.substr(slash + 1)));
      return;
    }
    m_dict->setObjectForKey(v, str(path));
  }

 private:
  ZSmartPtr<ZMutableDictionary> m_dict;
};

std::string infoLine(std::istringstream& args, StatsBuilder& stats) {
  std::string name, user, machine, address;
  int64_t w = 0, h = 0;
  int withStats = 0;
  if (!(args >> name >> user >> machine >> address >> w >> h >> withStats)) return "?";
  ZSmartPtr<ZMutableDictionary> dict;
  ZMutableDictionary::createEmpty(dict);
  dict->setObjectForKey(str("connectionTypeVNC"), str("connectionType"));
  if (ZSmartPtr<ZString> n = optText(name)) dict->setObjectForKey(n, str("name"));
  if (ZSmartPtr<ZString> a = optText(address)) dict->setObjectForKey(a, str("address"));
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createWithDictionary(record, dict, nullptr, true);
  if (!record) return "?";
  if (ZSmartPtr<ZString> m = optText(machine)) record->setAgentMachineUID(m);
  ZSmartPtr<InfoConnection> connection(
      new InfoConnection(record, withStats ? stats.dict() : nullptr));
  ZSmartPtr<HVHeadlessRenderer> renderer(new HVHeadlessRenderer());
  renderer->setScreenRect(HVDesktopRect{0, 0, w, h});
  connection->setDelegate(renderer.get());
  ZSmartPtr<HVRemoteConnectionInfo> info;
  HVRemoteConnectionInfo::create(info, connection.get());
  info->framebufferFetched();
  info->setRemoteUser(optText(user), nullptr);
  ZSmartPtr<ZString> title, subtitle, uid, shown, body;
  info->title(title);
  info->subtitle(subtitle);
  record->agentMachineUID(uid);
  record->displayAddress(shown);
  info->infoText(body);
  connection->cancel();
  stats.reset();
  return hexOf(title) + " " + hexOf(subtitle) + " " + hexOf(uid) + " " + hexOf(shown) + " " +
         hexOf(body);
}

// A host window that logs what the window asks of it.
class LoggingHost : public HVHeadlessRenderer {
 public:
  void setScreenRect(const HVDesktopRect& r) override {
    log("screen " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
        std::to_string(r.width) + " " + std::to_string(r.height));
    HVHeadlessRenderer::setScreenRect(r);
  }
  void addLayer(HVPLayer* layer) override {
    log(std::string("add ") + kindOf(layer));
    HVHeadlessRenderer::addLayer(layer);
  }
  void removeLayer(HVPLayer* layer) override {
    log(std::string("remove ") + kindOf(layer));
    HVHeadlessRenderer::removeLayer(layer);
  }
  void setLayersUseAlpha(bool alpha) override {
    log(alpha ? "alpha 1" : "alpha 0");
    HVHeadlessRenderer::setLayersUseAlpha(alpha);
  }
  void enterWindowedMode() override {
    log("windowed");
    HVHeadlessRenderer::enterWindowedMode();
  }
  bool allLayersHaveContent() override { return ready; }

  static const char* kindOf(HVPLayer* layer) {
    if (zCast<HVGLVideoAlphaLayer>(layer)) return "video";
    if (zCast<HVGLFrameBufferLayer>(layer)) return "fb";
    return "shared";
  }
  std::string takeLog() {
    std::string out = m_log.empty() ? "none" : m_log;
    m_log.clear();
    return out;
  }
  bool ready = true;

 private:
  void log(const std::string& s) { m_log += (m_log.empty() ? "" : ",") + s; }
  std::string m_log;
};

std::string rectText(const ZIntRect& r) {
  return std::to_string(r.origin.x) + " " + std::to_string(r.origin.y) + " " +
         std::to_string(r.size.width) + " " + std::to_string(r.size.height);
}

bool readRect(std::istringstream& args, ZIntRect& r) {
  return static_cast<bool>(args >> r.origin.x >> r.origin.y >> r.size.width >> r.size.height);
}

}  // namespace

ZResult connInfoProgram(const std::string& in, std::string& out) {
  std::istringstream lines(in);
  std::string line;
  StatsBuilder stats;
  while (std::getline(lines, line)) {
    std::istringstream args(line);
    std::string op;
    args >> op;
    if (op == "put") {
      std::string path, type, value;
      args >> path >> type >> value;
      stats.put(path, type, value);
      continue;  // no answer
    }
    ZSmartPtr<ZString> text;
    if (op == "stats" || op == "nostats") {
      std::string rin = "0", rout = "0";
      args >> rin >> rout;
      HVRemoteConnectionInfo::statisticsText(text, op == "stats" ? stats.dict() : nullptr,
                                             floatBits(rin), floatBits(rout));
      stats.reset();
      out += hexOf(text) + "\n";
    } else if (op == "size") {
      int64_t n = 0;
      args >> n;
      HVRemoteConnectionInfo::sizeString(text, n);
      out += hexOf(text) + "\n";
    } else if (op == "rate") {
      std::string bits;
      args >> bits;
      HVRemoteConnectionInfo::rateString(text, floatBits(bits));
      out += hexOf(text) + "\n";
    } else if (op == "dur") {
      int64_t s = 0;
      args >> s;
      HVRemoteConnectionInfo::durationString(text, s);
      out += hexOf(text) + "\n";
    } else if (op == "info") {
      out += infoLine(args, stats) + "\n";
    } else {
      out += "?\n";
    }
  }
  return kZResultOK;
}

ZResult appWindowProgram(const std::string& in, std::string& out) {
  std::istringstream lines(in);
  std::string line;
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  if (fb->setPhysicalSize(64, 64) != kZResultOK) return kZResultFail;
  fb->setValidated(true);
  ZSmartPtr<HVGLFrameBufferLayer> desktop;
  HVGLFrameBufferLayer::create(desktop, fb.get());
  ZSmartPtr<HVWindow> w;
  ZSmartPtr<LoggingHost> host(new LoggingHost());
  while (std::getline(lines, line)) {
    std::istringstream args(line);
    std::string op;
    args >> op;
    ZIntRect r;
    int v = 0;
    if (op == "new") {
      int own = 0, video = 0;
      std::string scale;
      args >> own >> video >> scale;
      if (w) w->setHostWindow(nullptr);
      host = new LoggingHost();
      HVWindow::create(w, 7, fb.get(), desktop.get(), own, video, floatBits(scale));
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", w ? static_cast<double>(w->scale()) : -1.0);
      out += std::string(buf) + "\n";
      continue;
    }
    if (!w) {
      out += "?\n";
      continue;
    }
    if (op == "frame" && readRect(args, r)) {
      w->setFrame(r);
      out += "-\n";
    } else if (op == "show" && (args >> v)) {
      out += std::to_string(w->setShowState(v)) + "\n";
    } else if (op == "moving" && (args >> v)) {
      out += std::to_string(w->setMoving(v != 0)) + "\n";
    } else if (op == "zdirty") {
      out += std::to_string(w->takeZOrderDirty()) + "\n";
    } else if (op == "margins") {
      HVWindowMargins m;
      args >> m.left >> m.right >> m.bottom >> m.top;
      w->setMargins(m);
      out += std::to_string(w->hasMargins()) + "\n";
    } else if (op == "movehost" && readRect(args, r)) {
      out += std::to_string(w->moveHost(r)) + "\n";
    } else if (op == "begin") {
      bool first = false;
      const bool ok = w->beginDraw(&first);
      out += std::to_string(ok) + " " + std::to_string(first) + "\n";
    } else if (op == "finish") {
      out += std::to_string(w->finishHostChange()) + "\n";
    } else if (op == "ready" && (args >> v)) {
      host->ready = v != 0;
      out += "-\n";
    } else if (op == "attach") {
      w->setHostWindow(host.get());
      out += "-\n";
    } else if (op == "mapped" && (args >> v)) {
      w->setSurfaceMapped(v != 0);
      out += "-\n";
    } else if (op == "present" && (args >> v)) {
      ZSmartPtr<ZMutableArray> samples;
      ZMutableArray::create(samples);
      for (int i = 0; i < v; ++i) samples->addObject(ZSmartPtr<ZObject>(new ZObject()));
      w->presentSamples(samples.get());
      out += "-\n";
    } else if (op == "geom" && readRect(args, r)) {
      w->setRendererGeometry(r);
      out += "-\n";
    } else if (op == "invalidate" && readRect(args, r)) {
      w->invalidate({r});
      ZSmartPtr<HVPLayer> layer;
      w->layer(layer);
      out += rectText(layer->takeInvalidRect()) + "\n";
    } else if (op == "state") {
      ZSmartPtr<HVPLayer> layer;
      w->layer(layer);
      HVGLVideoAlphaLayer* video = zCast<HVGLVideoAlphaLayer>(layer.get());
      out += rectText(w->frame()) + " | " + std::to_string(w->showState()) + " | " +
             rectText(w->hostFrame()) + " | " + LoggingHost::kindOf(layer.get()) + " " +
             std::to_string(video ? video->presentedCount() : 0) + " | " +
             rectText(layer->frameRect()) + " | " + rectText(layer->bounds()) + " | " +
             host->takeLog() + "\n";
    } else {
      out += "?\n";
    }
  }
  if (w) w->setHostWindow(nullptr);
  return kZResultOK;
}
