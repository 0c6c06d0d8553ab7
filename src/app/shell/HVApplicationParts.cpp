/*
 * Connects the dispatcher to the GTK application and to the program's services.
 * hvConnectDispatcher hands it one port each for alerts, for holding the application open and for
 * shutdown, then a session factory if the class registry can make one. The hold port also ends the
 * program: giving up the hold queues an idle check that activates the "quit" action when no window
 * is visible.
 */
#include "app/shell/HVApplicationParts.h"

#include <gtk/gtk.h>

#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"
#include "http/ZUpdater.h"

namespace {

// The dispatcher's alerts through the platform helper: the first three
// titles become its buttons.
class AlertPort : public ZObject, public MHVAlertPresenter {
  Z_DECLARE_CLASS_WITH_INTERFACES(AlertPort, ZObject, MHVAlertPresenter)

 public:
  // Without a platform helper nothing is shown and the answer is 0. Titles not supplied stay null:
  // two buttons leave the third null, and a fourth is dropped.
  int32_t runAlert(ZString* title, ZString* text, ZArray* buttons, int32_t style) override {
    ZSmartPtr<HVPlatformHelper> helper;
    HVPlatformHelper::instance(helper);
    if (!helper) return 0;
    ZString* titles[3] = {nullptr, nullptr, nullptr};
    for (uint64_t i = 0; buttons && i < buttons->count() && i < 3; ++i)
      titles[i] = zCast<ZString>(buttons->objectAtIndexUnretained(i));
    return helper->runAlert(title, text, titles[0], titles[1], titles[2], style);
  }
};

class HoldPort : public ZObject, public MHVApplicationHold {
  Z_DECLARE_CLASS_WITH_INTERFACES(HoldPort, ZObject, MHVApplicationHold)

 public:
  explicit HoldPort(GtkApplication* application) : m_application(application) {
    g_object_ref(m_application);
  }
  ~HoldPort() override {
    // The hold goes back before the reference is dropped, while the application is certain to
    // exist.
    if (m_held) g_application_release(G_APPLICATION(m_application));
    g_object_unref(m_application);
  }
  void holdApplication() override {
    if (m_held) return;
    m_held = true;
    g_application_hold(G_APPLICATION(m_application));
  }
  // The last session gone and no window left: nothing a person could still
  // reach, so the program ends through its own quit sequence (once the
  // dispatcher's call has returned).
  void releaseApplication() override {
    // A release without a hold must stop here, or it would take away a hold that someone else
    // placed on the application and queue a needless quit check.
    if (!m_held) return;
    m_held = false;
    g_application_release(G_APPLICATION(m_application));
    // This extra reference keeps the port, and through it the application, alive until the idle
    // callback has run; the destroy function at the end of the call deletes it.
    auto* self = new ZSmartPtr<HoldPort>(this);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
          HoldPort* port = static_cast<ZSmartPtr<HoldPort>*>(data)->get();
          GtkApplication* app = port->m_application;
          // Checked when the callback runs, not when it is queued: a new hold or a window shown in
          // between cancels the quit.
          if (!port->m_held && !hvAnyWindowVisible() &&
              g_action_group_has_action(G_ACTION_GROUP(app), "quit"))
            g_action_group_activate_action(G_ACTION_GROUP(app), "quit", nullptr);
          return G_SOURCE_REMOVE;
        },
        self, +[](gpointer data) { delete static_cast<ZSmartPtr<HoldPort>*>(data); });
  }

 private:
  GtkApplication* m_application;
  // GApplication counts its holds; this flag keeps the port's share at 0 or 1 however often the
  // dispatcher calls.
  bool m_held = false;
};

class ShutdownPort : public ZObject, public MHVShutdownServices {
  Z_DECLARE_CLASS_WITH_INTERFACES(ShutdownPort, ZObject, MHVShutdownServices)

 public:
  void cancelUpdaterOperations() override {
    ZSmartPtr<ZUpdater> updater;
    ZUpdater::shared(updater);
    if (updater) updater->cancelAllOperations();
  }
  // No cloud sessions exist until the console launch is built.
  void endCloudSessions() override {}
};

}  // namespace

Z_CLASS_NAME_DEF(AlertPort);
Z_CLASS_NAME_DEF(HoldPort);
Z_CLASS_NAME_DEF(ShutdownPort);

// Looks at all toplevels of the process, dialogs included, and goes by GTK's visible flag, so a
// minimized or covered window still counts.
bool hvAnyWindowVisible() {
  GListModel* toplevels = gtk_window_get_toplevels();
  bool visible = false;
  for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n && !visible; ++i) {
    // The list model returns a new reference with each item, hence the unref below; the list
    // itself belongs to GTK.
    auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    visible = gtk_widget_get_visible(window);
    g_object_unref(window);
  }
  return visible;
}

// Has to run before the dispatcher's initialize, as runApplication does, so that the ports are in
// place when the command line is processed.
void hvConnectDispatcher(GtkApplication* application) {
  ZSmartPtr<HVDispatcher> dispatcher;
  HVDispatcher::instance(dispatcher);
  if (!dispatcher) return;
  ZSmartPtr<AlertPort> alerts = new AlertPort;
  ZSmartPtr<HoldPort> hold = new HoldPort(application);
  ZSmartPtr<ShutdownPort> shutdown = new ShutdownPort;
  dispatcher->setAlertPresenter(alerts.get());
  dispatcher->setApplicationHold(hold.get());
  dispatcher->setShutdownServices(shutdown.get());
  // The makers of controllers, dialogs and viewers live above this library,
  // in the program.
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  // The three ports stay installed even when no registry or factory is found.
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareCharacters,
                                 MHVSessionFactory::kRegistryName, 0);
  if (auto* factory = zCast<MHVSessionFactory>(object.get())) dispatcher->setSessionFactory(factory);
}
