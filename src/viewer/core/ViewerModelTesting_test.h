// The fixture of the viewer's toolbar and menu model tests: a running
// session of a connection type under the real controller with a journalled
// viewer, and readers of the model's item dictionaries.
//
// Threading: main thread only. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/control/ControlTesting_test.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "viewer/core/HVViewerActionsModel.h"
#include "viewer/core/ViewerTesting_test.h"

namespace modeltest {

using viewertest::drainPosted;
using viewertest::Journal;
using viewertest::JournalledController;
using viewertest::TestRemote;
using viewertest::TestViewer;

// A null or non-string object reads as an empty string, so a comparison simply fails where a model
// lacks the entry.
inline std::string text(const ZObject* object) {
  auto* s = zCast<ZString>(object);
  return s ? s->stdString() : std::string();
}

inline std::string stringOf(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZObject> value;
  if (d) d->objectForKey(value, hvKey(key));
  return text(value);
}

inline bool flagOf(const ZDictionary* d, const char* key) { return d && d->boolForKey(hvKey(key)); }

// Returns null for a null dictionary or a missing key. The readers accept null in turn, so lookups
// can be chained and checked once at the end.
inline ZSmartPtr<ZArray> arrayOf(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZArray> out;
  if (d) d->arrayForKey(out, hvKey(key));
  return out;
}

inline ZSmartPtr<ZDictionary> dictOf(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZDictionary> out;
  if (d) d->dictionaryForKey(out, hvKey(key));
  return out;
}

// The pointer is not retained: it is valid only while the array lives. An index past the end gives
// null.
inline ZDictionary* at(const ZArray* a, uint64_t i) {
  return a && i < a->count() ? zCast<ZDictionary>(a->objectAtIndexUnretained(i)) : nullptr;
}

// The "type" of each entry, or for menu items their title.
inline std::vector<std::string> names(const ZArray* items) {
  std::vector<std::string> out;
  for (uint64_t i = 0; items && i < items->count(); ++i) {
    ZDictionary* item = at(items, i);
    std::string type = stringOf(item, "type");
    // Many entries share the types "menuitem" and "submenu", so only the title tells them apart.
    out.push_back(type == "menuitem" || type == "submenu" ? stringOf(item, "title") : type);
  }
  return out;
}

// The first entry whose type, or title, is the name.
inline ZDictionary* find(const ZArray* items, const std::string& name) {
  for (uint64_t i = 0; items && i < items->count(); ++i) {
    ZDictionary* item = at(items, i);
    if (stringOf(item, "type") == name || stringOf(item, "title") == name) return item;
  }
  return nullptr;
}

inline ZSmartPtr<ZMutableDictionary> display(uint32_t id, int32_t width, int32_t height,
                                      std::vector<uint32_t> modeIds = {}) {
  ZSmartPtr<ZMutableDictionary> entry;
  ZMutableDictionary::createEmpty(entry);
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithUnsignedInt(n, id);
  entry->setObjectForKey(n, hvKey("displayId"));
  entry->setIntegerForKey(width, hvKey("width"));
  entry->setIntegerForKey(height, hvKey("height"));
  // Without mode ids the "modes" key is left out altogether, not stored as an empty array.
  if (!modeIds.empty()) {
    ZSmartPtr<ZMutableArray> modes;
    ZMutableArray::create(modes);
    // Each mode is 640 wider than the one before and keeps 16:9: the first is 1280 x 720, the
    // second 1920 x 1080, the third 2560 x 1440. Physical and logical sizes are equal.
    int32_t w = 1280;
    for (uint32_t modeId : modeIds) {
      ZSmartPtr<ZMutableDictionary> mode;
      ZMutableDictionary::createEmpty(mode);
      ZSmartPtr<ZNumber> idNumber;
      ZNumber::numberWithUnsignedInt(idNumber, modeId);
      mode->setObjectForKey(idNumber, hvKey("modeId"));
      for (const char* key : {"physicalWidth", "logicalWidth"})
        mode->setIntegerForKey(w, hvKey(key));
      for (const char* key : {"physicalHeight", "logicalHeight"})
        mode->setIntegerForKey(w * 9 / 16, hvKey(key));
      mode->setIntegerForKey(60, hvKey("refreshRate"));
      modes->addObject(mode);
      w += 640;
    }
    entry->setObjectForKey(modes, hvKey("modes"));
  }
  return entry;
}

// Each test gets a fresh settings store and model but no session; start() must run before
// toolbar() or other() has a viewer to describe.
class ModelTest : public testing::Test {
 protected:
  void SetUp() override {
    viewertest::registerTestRemote();
    TestRemote::viewOnly = false;
    store = folder.open();
    registerAppDefaults(store);
    delegate = new controltest::FakeDelegate;
    HVViewerActionsModel::create(model);
  }
  void TearDown() override {
    if (viewer) viewer->cleanup();
    // The flag is static, so it is also reset on the way out, for tests of other fixtures in the
    // same program.
    TestRemote::viewOnly = false;
  }

  // A running session of the type; the record is adjusted before it
  // starts.
  RFBServerSettings* start(const char* type,
                           const std::function<void(RFBServerSettings*)>& adjust = nullptr) {
    // A test may call start() repeatedly to go through several types; the earlier viewer is shut
    // down before it is replaced.
    if (viewer) viewer->cleanup();
    ZSmartPtr<RFBServerSettings> record;
    ZSmartPtr<ZString> name = hvKey("Test"), address = hvKey("model.test");
    RFBServerSettings::createForConnectionType(record, hvKey(type), name, address, nullptr);
    EXPECT_EQ(record->setBoolForKey(true, hvKey("test.viewer")), kZResultOK);
    // Has to happen before the record is handed to the controller, so that the session starts with
    // the adjusted values.
    if (adjust) adjust(record);
    // Its journal is left null here, so the overridden operations do nothing and leave no trace.
    controller = new JournalledController(delegate, record);
    controller->setAppSettings(store);
    ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(store));
    mapper->load();
    controller->setKeyMapper(mapper);
    viewer = new TestViewer(controller, &journal);
    controller->establish(false, false, false);
    // Set by the constructor of the remote that establish() has just created through the class
    // factory.
    TestRemote* remote = TestRemote::last;
    EXPECT_NE(remote, nullptr);
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    drainPosted();
    viewer->initialize(false);
    ZSmartPtr<RFBServerSettings> live;
    remote->liveSettings(live);
    // The caller gets a plain pointer and no ownership: use it only until the next start() or the
    // end of the test.
    return live;
  }
  ZSmartPtr<ZArray> toolbar() {
    ZSmartPtr<ZDictionary> out;
    model->viewerToolbarModel(out, viewer, nullptr);
    // Keeps the whole model, so that a test can read its other keys after the items were returned.
    // Each call builds the model anew and replaces it.
    lastModel = out;
    return arrayOf(out, "items");
  }
  // The temporary array of toolbar() lives until the end of this expression, which is long enough
  // for the unretained entry that find() returns.
  ZSmartPtr<ZArray> other() { return arrayOf(find(toolbar(), "otherSelector"), "children"); }

  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<controltest::FakeDelegate> delegate;
  ZSmartPtr<JournalledController> controller;
  ZSmartPtr<TestViewer> viewer;
  ZSmartPtr<HVViewerActionsModel> model;
  ZSmartPtr<ZDictionary> lastModel;
  Journal journal;
};

}  // namespace modeltest
