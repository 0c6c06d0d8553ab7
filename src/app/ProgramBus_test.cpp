// The session bus the program gets in the end-to-end tests.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/ProgramTesting_test.h"

namespace {

using ProgramBusTest = programtest::ProgramTest;

// GTK asks the session bus for the accessibility bus and registers the
// program there. One shared by tests running at once dies with the test
// that started it, under the other tests' programs ("Unable to register
// the application: The connection is closed", and GTK's leak on that path).
TEST_F(ProgramBusTest, TheAccessibilityBusIsTheTestsOwn) {
  if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
    GTEST_SKIP() << "at-spi-bus-launcher (at-spi2-core) is not installed";
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      m_busAddress.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus",
                                                "org.a11y.Bus", "GetAddress", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                30000, nullptr, &error);
  g_object_unref(bus);
  ASSERT_NE(reply, nullptr) << error->message;
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  const std::string text = address;
  g_variant_unref(reply);
  EXPECT_EQ(text.rfind("unix:path=" + runtimeFolder() + "/", 0), 0u) << text;
}

}  // namespace
