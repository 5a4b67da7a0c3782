// The process's proxies follow the desktop's settings once the globals exist. Alone in its
// process: the desktop's store is the one in memory, chosen before anything reads settings.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "host/ProxySettings.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

constexpr const char* kDesktopProxySchema = "org.gnome.system.proxy";
constexpr const char* kDesktopHttpSchema = "org.gnome.system.proxy.http";

bool DesktopSchemaInstalled(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (schema) g_settings_schema_unref(schema);
    return schema != nullptr;
}

// Writes a key the way the desktop's own tools would, into the process's store.
void SetDesktopKey(const char* schema, const char* key, GVariant* value) {
    GSettings* settings = g_settings_new(schema);
    g_settings_set_value(settings, key, value);
    g_settings_sync();
    g_object_unref(settings);
}

void RunDesktopChanges() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The desktop says which proxy to take before the globals are made.
class DesktopProxies : public PlayerTest {
protected:
    static void SetUpTestSuite() {
        setenv("GSETTINGS_BACKEND", "memory", 1);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        installed = DesktopSchemaInstalled(kDesktopProxySchema) && DesktopSchemaInstalled(kDesktopHttpSchema);
        if (installed) {
            SetDesktopKey(kDesktopProxySchema, "mode", g_variant_new_string("manual"));
            SetDesktopKey(kDesktopHttpSchema, "host", g_variant_new_string("proxy.example"));
            SetDesktopKey(kDesktopHttpSchema, "port", g_variant_new_int32(3128));
        }
        PlayerTest::SetUpTestSuite();
    }
    static inline bool installed = false;
};

TEST_F(DesktopProxies, ReachConnectionsAsTheUserChangesThem) {
    if (!installed) GTEST_SKIP() << "the desktop's proxy schemas are not installed";
    std::string host;
    int32_t port = 0;
    ASSERT_TRUE(ProxySettings::Shared().GetProxy("server.example", false, &host, &port));
    EXPECT_EQ(host, "proxy.example");
    EXPECT_EQ(port, 3128);

    // A change the user makes reaches the next connection, without a restart.
    SetDesktopKey(kDesktopHttpSchema, "port", g_variant_new_int32(8000));
    RunDesktopChanges();
    ASSERT_TRUE(ProxySettings::Shared().GetProxy("server.example", false, &host, &port));
    EXPECT_EQ(port, 8000);
    SetDesktopKey(kDesktopProxySchema, "mode", g_variant_new_string("none"));
    RunDesktopChanges();
    EXPECT_FALSE(ProxySettings::Shared().GetProxy("server.example", false, &host, &port));
}

}  // namespace
