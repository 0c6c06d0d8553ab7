// Test helpers for the settings users: a settings store in a private
// folder, opened again as the next start of the program would, and a
// counter of "HVAppSettingsChanged" with what each one carried.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/FileTestSupport.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNull.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZUserDefaults.h"
#include "ui/preferences/HVAppSettingsController.h"

namespace uitest {

inline ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Settings kept in a folder of their own, removed after the test.
class SettingsFolder {
 public:
  // The user defaults as read from the folder now.
  ZSmartPtr<ZUserDefaults> defaults() const {
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults, m_folder.path().c_str());
    return defaults;
  }
  // Every file of the folder, one after the other.
  std::string filesText() const {
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.path())) {
      std::ifstream in(entry.path());
      out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }
  // A new store over them.
  ZSmartPtr<ZAppSettingsApple> open() const {
    return ZSmartPtr<ZAppSettingsApple>(new ZAppSettingsApple(defaults()));
  }

 private:
  filetest::TemporaryFolder m_folder;
};

class ChangeObserver : public ZObject {
  Z_DECLARE_CLASS(ChangeObserver, ZObject)

 public:
  void changed(ZNotification* notification) {
    ++count;
    ZSmartPtr<ZNull> null;
    ZNull::null(null);
    if (notification->sender() != null.get() || notification->userInfo()) ++malformed;
  }
  int count = 0;
  // Posts with another sender than the shared null or with user info.
  int malformed = 0;
};
inline const char ChangeObserver::kClassName[] = "ChangeObserver";

// Observes "HVAppSettingsChanged" while it lives.
class ChangeCounter {
 public:
  ChangeCounter() {
    ZNotificationCenter::defaultCenter(m_center);
    m_center->addObserver(newSelector(m_observer.get(), &ChangeObserver::changed),
                          str(kHVAppSettingsChangedNotification), nullptr);
  }
  ~ChangeCounter() { m_center->removeObserver(m_observer, nullptr, nullptr); }
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  int count() const { return m_observer->count; }
  int malformed() const { return m_observer->malformed; }
  void reset() { m_observer->count = m_observer->malformed = 0; }

 private:
  ZSmartPtr<ZNotificationCenter> m_center;
  ZSmartPtr<ChangeObserver> m_observer{new ChangeObserver};
};

}  // namespace uitest
