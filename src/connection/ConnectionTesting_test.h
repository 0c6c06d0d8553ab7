// Helpers for the connection tests: a settings record whose protocol port
// is a plain key (the protocol attachments give it in the program), a
// protocol connection that does nothing, and the count of open descriptors
// for leak checks. Test code only.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "connection/HVRemoteConnection.h"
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
  EXPECT_EQ(out->setObjectForKey(text(type), hvKey("connectionType")), kZResultOK);
  out->setAddress(text(address));
  EXPECT_EQ(out->setIntForKey(port, hvKey("port")), kZResultOK);
  if (agentKind) out->setUseAgentKind(text(agentKind));
  return out;
}

// Every operation a protocol supplies answers at once and sends nothing.
// Fakes derive from it and override what they record; which records they
// take (canHandleSettings) is theirs to say.
class InertConnection : public HVRemoteConnection {
 public:
  ZResult sendKeyEvent(uint32_t, bool) override { return kZResultOK; }
  bool isCancelled() override { return false; }
  void cancel() override { clearEventLists(); }
  ZResult start() override { return kZResultOK; }
  void continueWithInit() override {}
  void pause() override { m_paused = true; }
  ZResult resume() override {
    m_paused = false;
    return kZResultOK;
  }
  ZResult applyLiveSettings(RFBServerSettings *) override { return kZResultOK; }
  void settings(ZSmartPtr<RFBServerSettings> &out) override { out = m_settings; }
  ZResult sendPointerEvent(uint32_t, int64_t, int64_t, bool) override { return kZResultOK; }
  ZResult sendScroll(int64_t, int64_t, uint32_t, float, float) override { return kZResultOK; }
  ZResult sendString(ZString *, ZString *, bool) override { return kZResultOK; }
  ZResult sendXKeysym(const HVKeyEvent &) override { return kZResultOK; }
  void lastErrorDescription(ZSmartPtr<ZString> &out) override { out = nullptr; }
  bool isObserveOnly() override { return false; }
  bool supportsHorizontalScroll() override { return false; }
  bool supportsExtendedInput() override { return false; }
  bool isControlAllowed() override { return true; }
};

inline int openDescriptors() {
  int count = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace connectiontest
