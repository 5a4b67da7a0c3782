/*
 * Holds off the desktop's screen saver through synchronous D-Bus calls. Prevent opens the
 * connection on first need, asks for an inhibition and keeps the cookie from the reply; Allow
 * hands that cookie back. A nonzero cookie is the only mark of a held inhibition, and the
 * connection stays open between calls for reuse.
 */
#include "kestrel/platform/host/DisplaySleep.h"

#include <gio/gio.h>

namespace {

constexpr char kScreenSaverService[] = "org.freedesktop.ScreenSaver";
constexpr char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kApplicationName[] = "Kestrel Player";
// A service that does not answer in this time is taken as none.
constexpr int kCallTimeoutMs = 2000;

}  // namespace

DisplaySleepInhibitor::DisplaySleepInhibitor(std::string busAddress) : address_(std::move(busAddress)) {}

DisplaySleepInhibitor::~DisplaySleepInhibitor()
{
    // The cookie has to go back while the connection still exists, so the unref comes last.
    Allow();
    if (connection_) g_object_unref(connection_);
}

bool DisplaySleepInhibitor::Prevent(const char* reason)
{
    // Calls do not nest: after two Prevent calls a single Allow ends the inhibition.
    if (cookie_) return true;
    if (!connection_) {
        gchar* address = address_.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
                                          : g_strdup(address_.c_str());
        if (!address) return false;
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!connection_) return false;
        // The process goes on when the bus goes.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
    // Blocks the calling thread for up to kCallTimeoutMs. A reply of any type but "(u)" counts as
    // an error and gives null, so the cookie can be unpacked without a further check. After a
    // failure the connection is kept, and the next Prevent repeats only this call.
    GVariant* reply = g_dbus_connection_call_sync(connection_, kScreenSaverService, kScreenSaverPath,
                                                  kScreenSaverService, "Inhibit",
                                                  g_variant_new("(ss)", kApplicationName, reason ? reason : ""),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr);
    if (!reply) return false;
    g_variant_get(reply, "(u)", &cookie_);
    g_variant_unref(reply);
    // A cookie of 0 cannot be told from holding nothing, so it is reported as failure.
    return cookie_ != 0;
}

void DisplaySleepInhibitor::Allow()
{
    if (!cookie_ || !connection_) return;
    GVariant* reply = g_dbus_connection_call_sync(connection_, kScreenSaverService, kScreenSaverPath,
                                                  kScreenSaverService, "UnInhibit", g_variant_new("(u)", cookie_),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    // Forgotten even when the service did not answer, so the next Prevent asks anew.
    cookie_ = 0;
}
