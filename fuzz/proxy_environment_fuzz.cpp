// The proxy environment variables (set by the user, a login script or a
// parent program) as any text: the input holds, split at NUL bytes,
// http_proxy, https_proxy, all_proxy, no_proxy and a host name. Every
// proxy the dictionary names has a host and a port in 1 ... 65535, and the
// host is checked against its exception list and against the no_proxy
// entries as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "platform/cfnetwork/CFNetworkProxySettings.h"

#include "FuzzSupport.h"

namespace {

void checkProxy(const ZDictionary* dictionary, const char* prefix) {
  const std::string p = prefix;
  ZSmartPtr<ZNumber> enable;
  dictionary->numberForKey(enable, wzfuzz::str((p + "Enable").c_str()));
  if (!enable) return;
  ZSmartPtr<ZString> host;
  dictionary->stringForKey(host, wzfuzz::str((p + "Proxy").c_str()));
  ZSmartPtr<ZNumber> port;
  dictionary->numberForKey(port, wzfuzz::str((p + "Port").c_str()));
  if (!host || host->length() == 0 || !port) std::abort();
  const long long value = port->longLongValue();
  if (value < 1 || value > 65535) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Five NUL-ended fields; missing ones are unset.
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = 0; i < size && fields.size() < 5; ++i) {
    if (data[i] == 0) {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(static_cast<char>(data[i]));
    }
  }
  if (fields.size() < 5) fields.push_back(field);
  fields.resize(5);
  static const char* const kNames[4] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};
  auto getenv = [&](const char* name) -> const char* {
    for (int i = 0; i < 4; ++i)
      if (std::strcmp(name, kNames[i]) == 0) return fields[i].c_str();
    return nullptr;
  };
  ZSmartPtr<ZDictionary> dictionary;
  cfnetwork::proxySettingsFromEnvironment(dictionary, getenv);
  if (!dictionary) std::abort();
  checkProxy(dictionary, "HTTP");
  checkProxy(dictionary, "HTTPS");
  checkProxy(dictionary, "SOCKS");

  ZSmartPtr<ZString> host;
  ZString::stringWithStdString(host, fields[4]);
  ZSmartPtr<ZArray> exceptions;
  dictionary->arrayForKey(exceptions, wzfuzz::str("ExceptionsList"));
  (void)cfnetwork::isHostExcludedFromProxies(host, exceptions);

  // The no_proxy text itself as entries, split at commas only.
  ZSmartPtr<ZMutableArray> entries;
  ZMutableArray::create(entries);
  size_t start = 0;
  const std::string& noProxy = fields[3];
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    ZSmartPtr<ZString> entry;
    ZString::stringWithStdString(entry, noProxy.substr(start, comma - start));
    if (entry) entries->addObject(entry);
    start = comma + 1;
  }
  (void)cfnetwork::isHostExcludedFromProxies(host, entries);
  return 0;
}
