// Helpers for the connection tests: a settings record whose protocol port
// is a plain key (the protocol attachments give it in the program), and
// the count of open descriptors for leak checks. Test code only.
#pragma once

#include <dirent.h>

#include <string>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"

namespace connectiontest {

class PortRecord : public RFBServerSettings {
 public:
  int32_t port() override { return intForKey("port"); }
};

inline ZSmartPtr<ZString> text(const std::string &value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, value);
  return out;
}

inline ZSmartPtr<RFBServerSettings> record(const char *type, const std::string &address,
                                           int32_t port, const char *agentKind = nullptr) {
  ZSmartPtr<RFBServerSettings> out(new PortRecord);
  out->setObjectForKey(text(type), hvKey("connectionType"));
  out->setAddress(text(address));
  out->setIntForKey(port, hvKey("port"));
  if (agentKind) out->setUseAgentKind(text(agentKind));
  return out;
}

inline int openDescriptors() {
  int count = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace connectiontest
