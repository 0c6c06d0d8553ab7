/*
 * Turns a named colour into a ZColor, choosing between a dark and a light constant by asking the
 * GTK settings at that moment. Public methods check the thread first, then hand their constants to
 * pick or system, which ask isDarkTheme and pass the winning Shade to make, the one place that
 * creates a colour object. Some methods skip the question because both appearances share one
 * value, and a few borrow another method's answer. The result comes back through the out
 * parameter, and no state is kept between calls.
 */
#include "app/platform/HVColor.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "foundation/ZThread.h"
#include "gl/scene/imaging/ZColor.h"

namespace {

// One variant of a colour in 8-bit components. A component given as a
// fraction is truncated as the colour object truncates floats.
struct Shade {
  uint8_t r, g, b, a;
};

// The casts keep only the low eight bits, so a component must lie in 0 to 255: 256 would silently
// become 0. Alpha is fixed at 255, fully opaque.
constexpr Shade rgb(int r, int g, int b) { return {uint8_t(r), uint8_t(g), uint8_t(b), 255}; }
constexpr Shade grey(int w) { return rgb(w, w, w); }
// Truncates rather than rounds: 0.5 gives 127.5 and so 127, and 0.214 gives 54.57 and so 54.
constexpr Shade greyFraction(double w) { return grey(int(w * 255)); }
// Replaces the alpha and, unlike greyFraction, rounds it to the nearest step: 0.5 becomes 128 and
// 0.1 becomes 26. The fraction must stay within 0 to 1 to fit the byte.
constexpr Shade withAlpha(Shade s, double a) { return {s.r, s.g, s.b, uint8_t(a * 255 + 0.5)}; }

// The desktop's named system colours, light and dark.
struct SystemShade {
  // Light comes first here, while pick takes dark first; system makes the swap.
  Shade light, dark;
};
constexpr SystemShade kSystemBlue{rgb(0, 122, 255), rgb(10, 132, 255)};
constexpr SystemShade kLabel{withAlpha(grey(0), 0.85), withAlpha(grey(255), 0.85)};
constexpr SystemShade kSecondaryLabel{withAlpha(grey(0), 0.5), withAlpha(grey(255), 0.55)};
constexpr SystemShade kTertiaryLabel{withAlpha(grey(0), 0.26), withAlpha(grey(255), 0.25)};
constexpr SystemShade kQuaternaryLabel{withAlpha(grey(0), 0.1), withAlpha(grey(255), 0.1)};
constexpr SystemShade kWindowBackground{grey(236), grey(50)};
// Two thirds and one third white.
constexpr Shade kLightGrey = grey(170);
constexpr Shade kDarkGrey = grey(85);

void make(ZSmartPtr<ZColor>& out, const Shade& s) { ZColor::colorWithRGBA(out, s.r, s.g, s.b, s.a); }

// Both parameters have the same type, so the compiler cannot catch swapped arguments: dark goes
// first.
void pick(ZSmartPtr<ZColor>& out, const Shade& dark, const Shade& light) {
  make(out, HVColor::isDarkTheme() ? dark : light);
}

void system(ZSmartPtr<ZColor>& out, const SystemShade& s) { pick(out, s.dark, s.light); }

// Matches the word anywhere and in any case, so "Adwaita-dark" counts. A null name, as when the
// setting has no value, counts as not dark.
bool containsDark(const char* name) {
  if (!name) return false;
  std::string lower(name);
  // The cast matters for bytes above 127: std::tolower is undefined for negative values, which a
  // signed char would give.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("dark") != std::string::npos;
}

}  // namespace

bool HVColor::isDarkTheme() {
  ZAssertMainThread();
  // Must come before the settings are asked for, since they belong to a display. Until then the
  // answer is false, which makes pick choose light.
  if (!gtk_is_initialized()) return false;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  // GLib writes a whole gboolean, which is an int, so a C++ bool here would be overrun.
  gboolean preferDark = FALSE;
  char* themeName = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
               &themeName, nullptr);
  bool dark = preferDark || containsDark(themeName);
  // g_object_get hands out a copy of the string that the caller owns; g_free accepts null.
  g_free(themeName);
  return dark;
}

void HVColor::linkColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kSystemBlue);
}
void HVColor::separatorColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kQuaternaryLabel);
}
void HVColor::statusBarSeparatorColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, grey(40), grey(199));
}

// The dark variant is the selected sidebar row's, 30, 31, 34. The light one is set apart at 236
// because that row is pure white in light.
void HVColor::statusBarBackgroundColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  if (isDarkTheme())
    sidebarSelectedRowColor(out);
  else
    make(out, grey(236));
}

// Dark is an opaque grey of 127, while light is black at alpha 128 and so blends with what lies
// beneath it.
void HVColor::statusBarTextColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, greyFraction(0.5), kSecondaryLabel.light);
}

// In light this is the separator's translucent black, alpha 26; in dark it is an opaque 58, 59,
// 62.
void HVColor::dividerColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  if (isDarkTheme())
    actionsBackgroundColorDark(out);
  else
    separatorColor(out);
}

void HVColor::initDialogAuthHeaderColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, greyFraction(0.214), grey(226));
}

void HVColor::sidebarFixedTitleColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  make(out, grey(255));
}
void HVColor::sidebarFixedSelectedTitleColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, grey(255), rgb(48, 68, 83));
}
void HVColor::sidebarFixedSubtitleColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  make(out, rgb(193, 197, 200));
}
void HVColor::sidebarTreeTitleColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  make(out, rgb(193, 197, 200));
}
void HVColor::sidebarTreeSelectedTitleColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  sidebarFixedSelectedTitleColor(out);
}
void HVColor::sidebarBackgroundColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, rgb(36, 49, 67), rgb(0, 32, 77));
}
void HVColor::sidebarSelectedRowColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, rgb(30, 31, 34), grey(255));
}
void HVColor::serversThumbBorderColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kQuaternaryLabel);
}
void HVColor::serversTableRowSecondaryColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, rgb(41, 42, 44), rgb(249, 249, 249));
}
void HVColor::serversListRowColorNormal(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, rgb(51, 52, 55), rgb(190, 205, 218));
}
void HVColor::serversListRowColorDimmed(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, rgb(47, 49, 52), rgb(206, 213, 218));
}
void HVColor::serversListTitleTextColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kLabel);
}
void HVColor::serversListSubtitleTextColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kSecondaryLabel);
}
void HVColor::serversListProtocolsTextColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kSecondaryLabel);
}
void HVColor::serversListProtocolsBadgeColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kTertiaryLabel);
}
void HVColor::serversGridCellColorNormal(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, rgb(51, 52, 55), rgb(216, 225, 232));
}
void HVColor::serversPlaceholderTextColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kSecondaryLabel);
}
// This and actionsBackgroundColorDark ignore the appearance: the caller makes the choice, as
// dividerColor does.
void HVColor::actionsBackgroundColorLight(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  make(out, grey(255));
}
void HVColor::actionsBackgroundColorDark(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  make(out, rgb(58, 59, 62));
}
void HVColor::mvBackgroundColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kWindowBackground);
}
void HVColor::mvItemTitleColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  system(out, kLabel);
}
void HVColor::mvItemSubtitleColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  // The lighter grey belongs to the dark appearance, so the text stands out from its background:
  // 170 in dark, 85 in light.
  pick(out, kLightGrey, kDarkGrey);
}
void HVColor::mvItemBackgroundColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  pick(out, rgb(41, 42, 45), rgb(216, 225, 232));
}
void HVColor::mvItemPlaceholderColor(ZSmartPtr<ZColor>& out) {
  ZAssertMainThread();
  make(out, grey(74));
}
