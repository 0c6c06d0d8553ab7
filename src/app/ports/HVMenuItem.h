// One item of the application's main menu as data: what the control
// library builds for a viewer's View and Actions menus and the menu
// controller of the shell shows.
//
// Threading: plain values, copied between threads like any struct.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What an item does when chosen.
enum class HVMenuAction : uint8_t {
  kNone,
  kPerformClose,
  kMenuAction,
  kSubmenuAction,
  kStandard,
  // "app.displaySelectorAction" with the tag.
  kDisplaySelector,
};

struct HVMenuItem {
  int32_t tag = 0;
  std::string title;
  HVMenuAction action = HVMenuAction::kNone;
  // For kStandard: the action's name in the model ("clipboard.copy" ...).
  std::string standardAction;
  // The key equivalent as the toolkit writes it ("<Control>f"), or empty.
  std::string accel;
  bool hasTarget = false;
  bool targetIsController = false;
  bool hidden = false;
  // The item's own enabled state, set directly (top-level menus).
  bool enabled = true;
  // Items that share a section number stand between the same separators.
  int section = 0;
  bool hasSubmenu = false;
  std::vector<HVMenuItem> submenu;

  bool operator==(const HVMenuItem&) const = default;
};
