/*
 * Bridges the GNOME proxy schemas to the process's shared ProxySettings. CreateProxySettings makes
 * one lifelong DesktopProxySettings, installs its Read as the desktop reader and subscribes to
 * changes, so a "changed" signal on any of the three settings objects ends in the shared settings
 * being read again. The three objects count as one unit: unless all of them opened, nothing is
 * read or watched.
 */
#include "kestrel/platform/host/DesktopProxySettings.h"

#include <gio/gio.h>

#include <string>

namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";
constexpr const char* kHttpSchema = "org.gnome.system.proxy.http";
constexpr const char* kHttpsSchema = "org.gnome.system.proxy.https";

// Settings of a schema from the source; null when the schema, or a key read here, is missing.
GSettings* Open(GSettingsSchemaSource* schemas, GSettingsBackend* backend, const char* id,
                std::initializer_list<const char*> keys) {
    if (!schemas) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, id, TRUE);
    if (!schema) return nullptr;
    // GLib aborts the program when a key the schema lacks is read, so each key is checked before a
    // settings object exists.
    for (const char* key : keys) {
        if (!g_settings_schema_has_key(schema, key)) {
            g_settings_schema_unref(schema);
            return nullptr;
        }
    }
    GSettings* settings = g_settings_new_full(schema, backend, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

// On failure the host is emptied and `port` keeps the caller's value: a host with port 0 gives
// false and no host, so a half-filled entry never counts as a proxy.
bool ReadServer(GSettings* settings, std::string& host, int32_t& port) {
    gchar* text = g_settings_get_string(settings, "host");
    const gint number = g_settings_get_int(settings, "port");
    host = text ? text : "";
    g_free(text);
    if (host.empty() || number < 1 || number > 65535) {
        host.clear();
        return false;
    }
    port = number;
    return true;
}

}  // namespace

DesktopProxySettings::DesktopProxySettings()
    : DesktopProxySettings(g_settings_schema_source_get_default(), nullptr) {}

DesktopProxySettings::DesktopProxySettings(GSettingsSchemaSource* schemas, GSettingsBackend* backend) {
    proxy_ = Open(schemas, backend, kProxySchema, {"mode", "ignore-hosts"});
    http_ = Open(schemas, backend, kHttpSchema, {"host", "port"});
    https_ = Open(schemas, backend, kHttpsSchema, {"host", "port"});
}

DesktopProxySettings::~DesktopProxySettings() {
    for (GSettings* s : {proxy_, http_, https_}) {
        if (!s) continue;
        // Another holder may keep the object alive past our reference, and its handlers carry
        // `this`: they go first.
        if (connected_) g_signal_handlers_disconnect_by_data(s, this);
        g_object_unref(s);
    }
}

void DesktopProxySettings::Read(ProxySnapshot& out) const {
    // Starting from an empty snapshot makes a switch away from manual mode clear the earlier
    // proxies and exceptions.
    out = ProxySnapshot();
    if (!Available()) return;
    gchar* mode = g_settings_get_string(proxy_, "mode");
    const bool manual = mode && std::string(mode) == "manual";
    g_free(mode);
    if (!manual) return;
    out.httpEnabled = ReadServer(http_, out.httpProxy, out.httpPort);
    out.httpsEnabled = ReadServer(https_, out.httpsProxy, out.httpsPort);
    gchar** hosts = g_settings_get_strv(proxy_, "ignore-hosts");
    for (gchar** h = hosts; h && *h; ++h)
        if (**h) out.exceptions.push_back(*h);
    g_strfreev(hosts);
}

void DesktopProxySettings::Changed(GSettings*, const char*, void* self) {
    auto* settings = static_cast<DesktopProxySettings*>(self);
    // The callback may end the watch: it runs from a copy.
    std::function<void()> call = settings->changed_;
    if (call) call();
}

int32_t ProxyStatusFromBool(bool ok, int32_t errorCode) {
    if (ok) return 0;
    // Success wins over any code: (true, 5) gives 0, (false, 5) gives 5 and (false, 0) gives 1001.
    return errorCode != 0 ? errorCode : DesktopProxySettings::kNoDesktopSettings;
}

int32_t ProxyStatusFromPointer(const void* result, int32_t errorCode) { return ProxyStatusFromBool(result, errorCode); }

int32_t DesktopProxySettings::AddProxyChangeCallback(std::function<void()> changed) {
    // GSettings reports no error of its own: a missing schema is all that can fail here.
    if (!Available()) return ProxyStatusFromBool(false, 0);
    changed_ = std::move(changed);
    // The signals are connected once; a later call only swaps the callback, which would otherwise
    // run twice for one change.
    if (!connected_) {
        for (GSettings* s : {proxy_, http_, https_})
            g_signal_connect(s, "changed", G_CALLBACK(&DesktopProxySettings::Changed), this);
        connected_ = true;
    }
    return 0;
}

void CreateProxySettings() {
    // Kept for the life of the process, as the settings it feeds.
    static DesktopProxySettings* desktop = [] {
        auto* d = new DesktopProxySettings();
        ProxySettings& shared = ProxySettings::Shared();
        if (d->Available()) {
            shared.SetDesktopReader([d](ProxySnapshot& out) { d->Read(out); });
            d->AddProxyChangeCallback([] { ProxySettings::Shared().ReadProxySettings(); });
        }
        // Runs with or without a desktop, and after the reader is installed, so the first read
        // already includes the desktop's values.
        shared.ReadProxySettings();
        return d;
    }();
    (void)desktop;
}
