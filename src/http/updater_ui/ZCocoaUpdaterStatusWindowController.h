// The updater's status window: a title text, a progress bar with the size
// received, and two buttons whose labels and actions follow the state
// (checking, downloading, ready, error, up to date). Its buttons cancel
// the updater's operations, apply the update or open the manual-update
// page; the close button cancels. Logs its actions under
// "UpdaterStatusWindow".
//
// Threading: main thread only; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "http/updater_ui/ZCocoaUpdaterWindowController.h"

class ZCocoaUpdaterStatusWindowController : public ZCocoaUpdaterWindowController {
  Z_DECLARE_CLASS(ZCocoaUpdaterStatusWindowController, ZCocoaUpdaterWindowController)

 public:
  enum State : int32_t {
    kChecking = 0,
    kDownloading = 1,
    kReady = 2,
    kReadyAutomatic = 3,
    kErrorManualUpdate = 4,
    kClosable = 5,  // an error without a manual update, or up to date
  };

  explicit ZCocoaUpdaterStatusWindowController(ZCocoaUpdaterDialogController* owner);
  ~ZCocoaUpdaterStatusWindowController() override;

  void setTitle(const std::string& title);
  const std::string& title() const { return m_title; }
  // A percent below 0 means the total is unknown: the bar pulses.
  void setPercentAndSizeDescription(float percent, const std::string& size);
  void setState(int32_t state);
  int32_t state() const { return m_state; }

  void updateAction();
  void manualUpdateAction();
  void cancelAction();
  void windowWillClose() override;

  // The left or right button's action (from the source file).
  void buttonClicked(bool left);

 private:
  enum class Action { kNone, kCancel, kUpdate, kManualUpdate };
  void setButton(void* button, const std::string& label, Action action, Action& slot);
  void setPulsing(bool on);

  std::string m_title;
  int32_t m_state = kChecking;
  Action m_leftAction = Action::kNone;
  Action m_rightAction = Action::kNone;
  void* m_titleField = nullptr;
  void* m_downloadSizeField = nullptr;
  void* m_progressBar = nullptr;
  void* m_leftButton = nullptr;
  void* m_rightButton = nullptr;
  unsigned m_pulseSource = 0;
};
