// codec_tool modes over the proxy settings and Wake-on-LAN (see
// proxies_crosscheck.py). Texts in answers have bytes below 0x20, the
// backslash and bytes from 0x7F on written as \xHH.
//
//   codec_tool proxy-exclude  host, then the exception entries, NUL apart
//                             (a lone 0x01 host stands for null); "1" when
//                             the host is excluded, else "0".
//   codec_tool proxy-env      lines NAME=VALUE: the process environment's
//                             proxy variables, the others unset; one line
//                             per scheme of kSchemes from the system
//                             settings: "SCHEME none" or
//                             "SCHEME TYPE HOST PORT USER PASSWORD EXC,EXC"
//                             ("-" for a null user, password or list).
//   codec_tool proxy-custom   lines "TYPE HOST PORT" (the list) and
//                             "? SCHEME" (a question); one answer line per
//                             question: "TYPE HOST PORT" or "none".
//   codec_tool wol-magic      hardware address bytes in; the packet out.
//   codec_tool wol-send       target address text, NUL, hardware address
//                             bytes; "rc=N".
//   codec_tool arp-lookup     an address text; "rc=N HEX".
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "net/ZARPQuery.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"
#include "net/ZSocketAddress.h"
#include "net/ZWakeOnLAN.h"
#include "platform/cfnetwork/CFNetworkProxySettings.h"

namespace {

const char* const kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
const char* const kSchemes[] = {"http", "ws", "https", "wss", "tcp", "ftp", "socks", "HTTP"};

std::vector<std::string> split(const std::string& in, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream stream(in);
  while (std::getline(stream, field, sep)) out.push_back(field);
  if (!in.empty() && in.back() == sep) out.push_back("");
  return out;
}

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

std::string escaped(const ZString* text) {
  if (!text) return "-";
  std::string out;
  for (unsigned char c : text->stdString()) {
    if (c < 0x20 || c == '\\' || c >= 0x7F || c == ' ') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string hex(const ZData* data) {
  std::string out;
  if (!data) return out;
  char buffer[4];
  for (uint64_t i = 0; i < data->length(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", data->bytes()[i]);
    out += buffer;
  }
  return out;
}

std::string describeProxy(const ZProxyInfo* proxy) {
  std::string out = escaped(proxy->type()) + " " + escaped(proxy->host()) + " " +
                    std::to_string(proxy->port()) + " " + escaped(proxy->user()) + " " +
                    escaped(proxy->password()) + " ";
  const ZArray* exceptions = proxy->exceptions();
  if (!exceptions) return out + "-";
  for (uint64_t i = 0; i < exceptions->count(); ++i) {
    if (i) out += ",";
    out += escaped(zCast<ZString>(exceptions->objectAtIndexUnretained(i)));
  }
  return out;
}

ZResult exclude(const std::string& in, std::string& out) {
  const std::vector<std::string> f = split(in, '\0');
  if (f.empty()) return kZResultInvalidArguments;
  ZSmartPtr<ZMutableArray> entries;
  ZMutableArray::create(entries);
  for (size_t i = 1; i < f.size(); ++i) entries->addObject(str(f[i]));
  ZSmartPtr<ZString> host = f[0] == "\x01" ? nullptr : str(f[0]);
  out = cfnetwork::isHostExcludedFromProxies(host, entries) ? "1" : "0";
  return kZResultOK;
}

ZResult environment(const std::string& in, std::string& out) {
  for (const char* name : kVariables) unsetenv(name);
  for (const std::string& line : split(in, '\n')) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  ZSmartPtr<ZProxySettings> settings;
  ZProxySettings::createSystem(settings);
  if (!settings) return kZResultFail;
  for (const char* scheme : kSchemes) {
    ZSmartPtr<ZProxyInfo> proxy;
    settings->proxyForScheme(proxy, str(scheme));
    out += scheme;
    out += " ";
    out += proxy ? describeProxy(proxy) : "none";
    out += "\n";
  }
  return kZResultOK;
}

ZResult custom(const std::string& in, std::string& out) {
  ZSmartPtr<ZProxySettingsCustom> settings;
  ZProxySettingsCustom::create(settings);
  for (const std::string& line : split(in, '\n')) {
    const std::vector<std::string> f = split(line, ' ');
    if (f.size() == 2 && f[0] == "?") {
      ZSmartPtr<ZProxyInfo> proxy;
      settings->proxyForScheme(proxy, str(f[1]));
      out += proxy ? escaped(proxy->type()) + " " + escaped(proxy->host()) + " " +
                         std::to_string(proxy->port())
                   : std::string("none");
      out += "\n";
    } else if (f.size() == 3) {
      ZSmartPtr<ZProxyInfo> proxy;
      ZProxyInfo::create(proxy, str(f[0]), str(f[1]), std::atoll(f[2].c_str()), nullptr, nullptr);
      settings->addProxy(proxy);
    }
  }
  return kZResultOK;
}

ZResult wakeSend(const std::string& in, std::string& out) {
  const size_t nul = in.find('\0');
  if (nul == std::string::npos) return kZResultInvalidArguments;
  ZSmartPtr<ZSocketAddress> target;
  if (nul > 0) ZSocketAddress::fromCString(target, in.substr(0, nul).c_str());
  ZSmartPtr<ZData> address;
  ZData::dataWithBytes(address, in.data() + nul + 1, in.size() - nul - 1);
  ZSmartPtr<ZWakeOnLAN> wake;
  ZWakeOnLAN::create(wake);
  out = "rc=" + std::to_string(static_cast<int>(wake->send(address, target)));
  return kZResultOK;
}

ZResult arpLookup(const std::string& in, std::string& out) {
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::fromCString(address, in.c_str());
  ZSmartPtr<ZARPQuery> query;
  ZARPQuery::create(query);
  if (!query) return kZResultFail;
  ZSmartPtr<ZData> found;
  const ZResult result = query->lookup(address, found);
  out = "rc=" + std::to_string(static_cast<int>(result)) + " " + hex(found);
  return kZResultOK;
}

}  // namespace

bool proxyModes(const std::string& mode, const std::string& in, std::string& out,
                ZResult* result) {
  if (mode == "proxy-exclude") {
    *result = exclude(in, out);
  } else if (mode == "proxy-env") {
    *result = environment(in, out);
  } else if (mode == "proxy-custom") {
    *result = custom(in, out);
  } else if (mode == "wol-magic") {
    ZSmartPtr<ZData> address, packet;
    ZData::dataWithBytes(address, in.data(), in.size());
    ZWakeOnLAN::magicPacket(packet, address);
    if (packet) out.assign(reinterpret_cast<const char*>(packet->bytes()), packet->length());
    *result = packet ? kZResultOK : kZResultFail;
  } else if (mode == "wol-send") {
    *result = wakeSend(in, out);
  } else if (mode == "arp-lookup") {
    *result = arpLookup(in, out);
  } else {
    return false;
  }
  return true;
}
