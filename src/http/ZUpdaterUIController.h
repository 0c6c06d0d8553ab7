// What the updater (ZUpdater) tells the person at the computer, and the
// one thing it asks (the skipped build). The windows that implement it
// register with the class registry under "ZUpdaterUIController"; the
// updater takes that singleton and runs without a user interface when
// none is registered.
//
// Threading: the updater calls every operation on the main thread; an
// implementation calls back into the updater there too.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZString;

class ZUpdaterUIController : public ZObject {
  Z_DECLARE_CLASS(ZUpdaterUIController, ZObject)

 public:
  // Activates the application and raises the updater window in use.
  virtual void bringToFront() = 0;
  virtual void appcastURLChanged() = 0;
  // A positive updater error (kZUpdaterError...); whether a manual-update
  // page is known.
  virtual void showError(int32_t code, bool manualUpdatePossible) = 0;
  virtual void showChecking() = 0;
  // The feed's version text, "short version (build)".
  virtual void showUpToDate(const ZString* version) = 0;
  virtual void showDownloading() = 0;
  // Archive bytes received so far and expected; expected is -1 when unknown.
  virtual void showProgress(uint64_t received, int64_t expected) = 0;
  virtual void showReadyToUpdate(bool automatic) = 0;
  virtual void showNewUpdate(const ZString* newVersion, const ZString* currentVersion,
                             bool hasUpdateURL) = 0;
  virtual void showNewUpdateShort(const ZString* newVersion, const ZString* currentVersion) = 0;
  // Release notes (HTML) or a plain message.
  virtual void setChangelog(const ZString* text) = 0;
  virtual void openManualUpdatePage(const ZString* url) = 0;
  virtual void setSkippedVersion(int32_t build) = 0;
  // The skipped build, 0 when none.
  virtual int32_t skippedVersion() = 0;
  virtual void setUIFlag(bool flag) = 0;
};
