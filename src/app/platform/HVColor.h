// The application's palette: one class method per named colour, each
// answering the light or the dark variant by whether the dark appearance is
// active at the moment of the call, and that question itself (isDarkTheme),
// which windows, the notifier and the updater use to pick their own
// variants. Nothing is cached: a change of the desktop's appearance shows in
// the next answer.
//
// Threading: main thread only (the appearance is read from the toolkit's
// settings there).
#pragma once

#include "foundation/ZObject.h"

class ZColor;

class HVColor {
 public:
  // True when the toolkit runs and its settings ask for a dark theme
  // (the prefer-dark flag, or a theme whose name carries "dark"); false
  // before the toolkit is initialised.
  static bool isDarkTheme();

  static void linkColor(ZSmartPtr<ZColor>& out);
  static void separatorColor(ZSmartPtr<ZColor>& out);
  static void statusBarSeparatorColor(ZSmartPtr<ZColor>& out);
  static void statusBarBackgroundColor(ZSmartPtr<ZColor>& out);
  static void statusBarTextColor(ZSmartPtr<ZColor>& out);
  static void dividerColor(ZSmartPtr<ZColor>& out);
  static void initDialogAuthHeaderColor(ZSmartPtr<ZColor>& out);
  static void sidebarFixedTitleColor(ZSmartPtr<ZColor>& out);
  static void sidebarFixedSelectedTitleColor(ZSmartPtr<ZColor>& out);
  static void sidebarFixedSubtitleColor(ZSmartPtr<ZColor>& out);
  static void sidebarTreeTitleColor(ZSmartPtr<ZColor>& out);
  static void sidebarTreeSelectedTitleColor(ZSmartPtr<ZColor>& out);
  static void sidebarBackgroundColor(ZSmartPtr<ZColor>& out);
  static void sidebarSelectedRowColor(ZSmartPtr<ZColor>& out);
  static void serversThumbBorderColor(ZSmartPtr<ZColor>& out);
  static void serversTableRowSecondaryColor(ZSmartPtr<ZColor>& out);
  static void serversListRowColorNormal(ZSmartPtr<ZColor>& out);
  static void serversListRowColorDimmed(ZSmartPtr<ZColor>& out);
  static void serversListTitleTextColor(ZSmartPtr<ZColor>& out);
  static void serversListSubtitleTextColor(ZSmartPtr<ZColor>& out);
  static void serversListProtocolsTextColor(ZSmartPtr<ZColor>& out);
  static void serversListProtocolsBadgeColor(ZSmartPtr<ZColor>& out);
  static void serversGridCellColorNormal(ZSmartPtr<ZColor>& out);
  static void serversPlaceholderTextColor(ZSmartPtr<ZColor>& out);
  static void actionsBackgroundColorLight(ZSmartPtr<ZColor>& out);
  static void actionsBackgroundColorDark(ZSmartPtr<ZColor>& out);
  static void mvBackgroundColor(ZSmartPtr<ZColor>& out);
  static void mvItemTitleColor(ZSmartPtr<ZColor>& out);
  static void mvItemSubtitleColor(ZSmartPtr<ZColor>& out);
  static void mvItemBackgroundColor(ZSmartPtr<ZColor>& out);
  static void mvItemPlaceholderColor(ZSmartPtr<ZColor>& out);
};
