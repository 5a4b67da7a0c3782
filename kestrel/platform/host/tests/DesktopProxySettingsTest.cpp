// The desktop's proxy settings from schemas compiled for the case and a store in memory.
#include <gtest/gtest.h>

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/host/DesktopProxySettings.h"

namespace {

using kestrel::testing::ScratchFolder;

// The cases lean on these defaults: the mode is none, the HTTP port is already 8080, so setting a
// host is enough to complete that proxy, and the HTTPS port is 0, so a host alone is not. The
// ignore list is filled from the start, which lets a case see that it is held back outside manual
// mode.
constexpr const char* kSchemas = R"(<schemalist>
  <schema id="org.gnome.system.proxy" path="/system/proxy/">
    <key name="mode" type="s"><default>'none'</default></key>
    <key name="ignore-hosts" type="as"><default>['localhost', '127.0.0.0/8']</default></key>
    <child name="http" schema="org.gnome.system.proxy.http"/>
    <child name="https" schema="org.gnome.system.proxy.https"/>
  </schema>
  <schema id="org.gnome.system.proxy.http" path="/system/proxy/http/">
    <key name="host" type="s"><default>''</default></key>
    <key name="port" type="i"><default>8080</default></key>
    <key name="authentication-user" type="s"><default>''</default></key>
    <key name="authentication-password" type="s"><default>''</default></key>
  </schema>
  <schema id="org.gnome.system.proxy.https" path="/system/proxy/https/">
    <key name="host" type="s"><default>''</default></key>
    <key name="port" type="i"><default>0</default></key>
  </schema>
</schemalist>
)";

// Each case gets its own compiled schemas, an empty store and a main context, so neither the
// host's settings nor another case can show through. Set writes to the store and
// DesktopProxySettings reads from the same one; changes are announced on the context, which
// RunReady turns.
class DesktopProxySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.made());
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the compiler reads it.
        std::ofstream(scratch / "proxy.gschema.xml") << kSchemas;
        const std::string compile = "glib-compile-schemas '" + scratch.path() + "' >/dev/null 2>&1";
        if (std::system(compile.c_str()) != 0) GTEST_SKIP() << "glib-compile-schemas is not here";
        GError* error = nullptr;
        // No parent source is given, so the schemas installed on the host cannot be found through
        // this one.
        schemas = g_settings_schema_source_new_from_directory(scratch.path().c_str(), nullptr, TRUE, &error);
        ASSERT_NE(nullptr, schemas) << (error ? error->message : "");
        backend = g_memory_settings_backend_new();
        context = g_main_context_new();
        // GSettings delivers change signals on the context that was the thread's default when the
        // object was made. A DesktopProxySettings must therefore be built after this line, as the
        // cases do in their bodies.
        g_main_context_push_thread_default(context);
    }
    // gtest runs this even when SetUp failed or skipped halfway, hence the null checks. The
    // context has to be popped before its reference is dropped.
    void TearDown() override {
        if (context) {
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        }
        if (backend) g_object_unref(backend);
        if (schemas) g_settings_schema_source_unref(schemas);
    }
    // Writes a key the way the desktop's own tools would.
    void Set(const char* schema, const char* key, GVariant* value) {
        GSettingsSchema* s = g_settings_schema_source_lookup(schemas, schema, FALSE);
        // With no path given, the values land at the path the schema names, where the reader under
        // test looks for them. The settings object and the schema are references of this call and
        // are released below.
        GSettings* settings = g_settings_new_full(s, backend, nullptr);
        g_settings_set_value(settings, key, value);
        g_settings_sync();
        g_object_unref(settings);
        g_settings_schema_unref(s);
    }
    // Dispatches what is ready on the context and returns once nothing is left, without waiting
    // for more. A case calls it after Set and before it looks at what a change callback did.
    void RunReady() {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    // Members go after TearDown has run, so the folder outlasts the schema source read from it.
    ScratchFolder scratch;
    GSettingsSchemaSource* schemas = nullptr;
    GSettingsBackend* backend = nullptr;
    GMainContext* context = nullptr;
};

TEST_F(DesktopProxySettingsTest, OnlyManualProxiesWithAHostAndAPortAreRead) {
    DesktopProxySettings desktop(schemas, backend);
    ASSERT_TRUE(desktop.Available());
    ProxySnapshot out;
    desktop.Read(out);
    EXPECT_FALSE(out.httpEnabled);
    EXPECT_TRUE(out.exceptions.empty());  // not in manual mode: nothing

    // The HTTP port is left alone and comes from the schema's default, 8080; the same holds for
    // the exceptions checked below.
    Set("org.gnome.system.proxy", "mode", g_variant_new_string("manual"));
    Set("org.gnome.system.proxy.http", "host", g_variant_new_string("proxy.example"));
    Set("org.gnome.system.proxy.http", "authentication-user", g_variant_new_string("someone"));
    Set("org.gnome.system.proxy.https", "host", g_variant_new_string("secure.example"));
    desktop.Read(out);
    EXPECT_TRUE(out.httpEnabled);
    EXPECT_EQ("proxy.example", out.httpProxy);
    EXPECT_EQ(8080, out.httpPort);
    EXPECT_FALSE(out.httpsEnabled);  // its port is 0
    EXPECT_EQ("", out.httpsProxy);
    EXPECT_EQ((std::vector<std::string>{"localhost", "127.0.0.0/8"}), out.exceptions);

    // A port above 65535 is treated like 0: the proxy stays off until 3129 is written.
    Set("org.gnome.system.proxy.https", "port", g_variant_new_int32(70000));
    desktop.Read(out);
    EXPECT_FALSE(out.httpsEnabled);
    Set("org.gnome.system.proxy.https", "port", g_variant_new_int32(3129));
    desktop.Read(out);
    EXPECT_TRUE(out.httpsEnabled);
    EXPECT_EQ(3129, out.httpsPort);

    // Hosts and ports are still in the store, so the mode alone turns both proxies off. The same
    // snapshot is passed again, which means Read has to clear what an earlier call filled in.
    Set("org.gnome.system.proxy", "mode", g_variant_new_string("auto"));
    desktop.Read(out);
    EXPECT_FALSE(out.httpEnabled);
    EXPECT_FALSE(out.httpsEnabled);
}

TEST_F(DesktopProxySettingsTest, AChangeRefreshesTheSnapshot) {
    DesktopProxySettings desktop(schemas, backend);
    // An environment without any variables, so that the host's own proxy variables cannot decide
    // the result.
    ProxySettings settings([](const char*) -> const char* { return nullptr; });
    settings.SetDesktopReader([&](ProxySnapshot& out) { desktop.Read(out); });
    int changes = 0;
    // The callback reads everything again instead of taking the changed value along; 0 means the
    // watch was set up.
    ASSERT_EQ(0, desktop.AddProxyChangeCallback([&] {
        ++changes;
        settings.ReadProxySettings();
    }));
    settings.ReadProxySettings();
    EXPECT_FALSE(settings.Snapshot().httpEnabled);

    Set("org.gnome.system.proxy.http", "host", g_variant_new_string("proxy.example"));
    Set("org.gnome.system.proxy", "mode", g_variant_new_string("manual"));
    RunReady();
    // Two keys in two schemas were written, and how many notices that makes is not fixed here,
    // only that there was one at least.
    EXPECT_GT(changes, 0);
    ProxySnapshot now = settings.Snapshot();
    EXPECT_TRUE(now.httpEnabled);
    EXPECT_EQ("proxy.example", now.httpProxy);

    // The host stays stored; switching the mode back is enough to empty the snapshot.
    Set("org.gnome.system.proxy", "mode", g_variant_new_string("none"));
    RunReady();
    EXPECT_FALSE(settings.Snapshot().httpEnabled);
}

TEST_F(DesktopProxySettingsTest, TheEnvironmentWinsOverTheDesktop) {
    DesktopProxySettings desktop(schemas, backend);
    Set("org.gnome.system.proxy", "mode", g_variant_new_string("manual"));
    Set("org.gnome.system.proxy.http", "host", g_variant_new_string("desktop.example"));
    Set("org.gnome.system.proxy.https", "host", g_variant_new_string("desktop.example"));
    Set("org.gnome.system.proxy.https", "port", g_variant_new_int32(443));
    // Only http_proxy has a value. The choice is made for each protocol: HTTP comes from the
    // environment with port 3128 and not the desktop's 8080, while HTTPS falls back to the
    // desktop.
    ProxySettings settings([](const char* name) -> const char* {
        return std::string(name) == "http_proxy" ? "http://env.example:3128" : nullptr;
    });
    settings.SetDesktopReader([&](ProxySnapshot& out) { desktop.Read(out); });
    settings.ReadProxySettings();
    ProxySnapshot s = settings.Snapshot();
    EXPECT_EQ("env.example", s.httpProxy);
    EXPECT_EQ(3128, s.httpPort);
    EXPECT_EQ("desktop.example", s.httpsProxy);  // the environment names no HTTPS proxy
    EXPECT_EQ(443, s.httpsPort);
}

TEST_F(DesktopProxySettingsTest, WithoutTheSchemasThereIsNothingToReadOrWatch) {
    ScratchFolder empty;
    GError* error = nullptr;
    // The folder holds no compiled schemas, so GLib gives null and an error; the reader has to
    // cope with a null source.
    GSettingsSchemaSource* none = g_settings_schema_source_new_from_directory(empty.path().c_str(), nullptr, TRUE, &error);
    if (error) g_error_free(error);
    DesktopProxySettings desktop(none, backend);
    EXPECT_FALSE(desktop.Available());
    ProxySnapshot out;
    // Set beforehand, to show that Read clears the snapshot even when it has nothing to read.
    out.httpEnabled = true;
    desktop.Read(out);
    EXPECT_FALSE(out.httpEnabled);
    EXPECT_EQ(1001, desktop.AddProxyChangeCallback([] {}));
    if (none) g_settings_schema_source_unref(none);
}

// A call of the store that failed gives the store's error code, or 1001 when it gave none.
TEST(ProxyStatus, SuccessIsZeroAndAFailureWithoutACodeIs1001) {
    // Its address serves only as a pointer that is not null. Each case is put to both functions,
    // since true and a non-null pointer both mean success; the second case shows that a leftover
    // code of 77 is ignored then.
    const int anything = 0;
    struct Case {
        bool ok;
        const void* pointer;
        int32_t code;
        int32_t status;
    } cases[] = {
        {true, &anything, 0, 0}, {true, &anything, 77, 0}, {false, nullptr, 0, 1001}, {false, nullptr, 77, 77},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProxyStatusFromBool(c.ok, c.code), c.status) << c.ok << " " << c.code;
        EXPECT_EQ(ProxyStatusFromPointer(c.pointer, c.code), c.status) << c.ok << " " << c.code;
    }
}

}  // namespace
