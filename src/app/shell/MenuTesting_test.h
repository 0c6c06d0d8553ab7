// What the main-menu tests read of the menu.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <set>
#include <string>
#include <vector>

#include "app/shell/HVCocoaMenuController.h"

namespace menutest {

// One line per shown item: "label" (insensitive), "label -> action" or
// "label -> action(tag)"; a submenu's items follow it, indented.
inline void dump(GMenuModel* model, std::vector<std::string>& out, const std::string& indent) {
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
      dump(section, out, indent);
      g_object_unref(section);
      continue;
    }
    gchar* label = nullptr;
    gchar* action = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
    std::string line = indent + (label ? label : "");
    // Insensitive items read as their label alone.
    if (action && std::string(action) != "menu.disabled") {
      line += std::string(" -> ") + action;
      if (GVariant* target =
              g_menu_model_get_item_attribute_value(model, i, G_MENU_ATTRIBUTE_TARGET, nullptr)) {
        line += "(" + std::to_string(g_variant_get_int32(target)) + ")";
        g_variant_unref(target);
      }
    }
    GMenuModel* submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU);
    if (submenu) line += " >";
    out.push_back(line);
    if (submenu) {
      dump(submenu, out, indent + "  ");
      g_object_unref(submenu);
    }
    g_free(label);
    g_free(action);
  }
}

// The shown items of one top-level menu, by its title.
inline std::vector<std::string> shownItems(HVCocoaMenuController* controller,
                                           const std::string& title) {
  std::vector<std::string> all;
  dump(controller->menuModel(), all, "");
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : all) {
    if (line.rfind("  ", 0) != 0) {
      inside = line == title + " >";
      continue;
    }
    if (inside) out.push_back(line.substr(2));
  }
  return out;
}

}  // namespace menutest
