#include "host/ProxySettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

ProxySnapshot Read(std::map<std::string, std::string> variables) {
    ProxySettings settings([variables](const char* name) -> const char* {
        auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    });
    return settings.Snapshot();
}

TEST(ProxySettings, NoVariablesLeaveEverythingUnset) {
    ProxySnapshot s = Read({});
    EXPECT_FALSE(s.httpEnabled);
    EXPECT_FALSE(s.httpsEnabled);
    EXPECT_EQ(s.httpProxy, "");
    EXPECT_EQ(s.httpPort, 0);
    EXPECT_TRUE(s.exceptions.empty());
}

TEST(ProxySettings, ProxyTextsGiveHostAndPort) {
    struct Case {
        const char* text;
        bool enabled;
        const char* host;
        int32_t port;
    };
    const Case cases[] = {
        {"http://proxy.example:3128/", true, "proxy.example", 3128},
        {"proxy.example", true, "proxy.example", 1080},
        {"http://user:secret@proxy.example:8080", true, "proxy.example", 8080},
        {"http://[::1]:3128", true, "::1", 3128},
        {"http://proxy.example:99999", false, "", 0},
        {"http://proxy.example:80x", false, "", 0},
        {"http://[::1", false, "", 0},
        {"http://:3128", false, "", 0},
    };
    for (const Case& c : cases) {
        ProxySnapshot s = Read({{"http_proxy", c.text}, {"HTTPS_PROXY", c.text}});
        EXPECT_EQ(s.httpEnabled, c.enabled) << c.text;
        EXPECT_EQ(s.httpProxy, c.host) << c.text;
        EXPECT_EQ(s.httpPort, c.port) << c.text;
        EXPECT_EQ(s.httpsEnabled, c.enabled) << c.text;
        EXPECT_EQ(s.httpsProxy, c.host) << c.text;
    }
}

TEST(ProxySettings, LowerCaseWinsAndExceptionsAreSplit) {
    ProxySnapshot s = Read({{"http_proxy", "a.example:1"},
                            {"HTTP_PROXY", "b.example:2"},
                            {"NO_PROXY", "localhost, .internal.example,10.0.0.1"}});
    EXPECT_EQ(s.httpProxy, "a.example");
    EXPECT_FALSE(s.httpsEnabled);
    EXPECT_EQ(s.exceptions, (std::vector<std::string>{"localhost", ".internal.example", "10.0.0.1"}));
}

}  // namespace

namespace {

struct Lookup {
    bool found;
    std::string host;
    int32_t port;
};

Lookup Ask(const ProxySettings& settings, const char* host, bool secure) {
    Lookup l{false, "", -1};
    l.found = settings.GetProxy(host, secure, &l.host, &l.port);
    return l;
}

TEST(ProxySettings, TheProxyOfAConnectionByItsKindAndHost) {
    ProxySettings settings([](const char*) -> const char* { return nullptr; });
    ProxySnapshot desktop;
    desktop.httpsEnabled = true;
    desktop.httpsProxy = "secure.proxy";
    desktop.httpsPort = 3129;
    desktop.exceptions = {"Intranet.Example", "*.local"};
    settings.SetDesktopReader([&desktop](ProxySnapshot& out) { out = desktop; });
    settings.ReadProxySettings();

    EXPECT_FALSE(Ask(settings, "www.example", false).found) << "the HTTP proxy is off";
    const Lookup secure = Ask(settings, "www.example", true);
    EXPECT_TRUE(secure.found);
    EXPECT_EQ(secure.host, "secure.proxy");
    EXPECT_EQ(secure.port, 3129);
    EXPECT_FALSE(Ask(settings, "intranet.example", true).found) << "exceptions ignore letter case";
    EXPECT_TRUE(Ask(settings, "a.intranet.example", true).found) << "no domain suffixes";
    EXPECT_TRUE(Ask(settings, "printer.local", true).found) << "a wildcard is only its own spelling";
    EXPECT_FALSE(Ask(settings, "*.local", true).found);

    // A change of the settings is seen by the next question, and a port of 0 means no proxy.
    desktop.httpEnabled = true;
    desktop.httpProxy = "plain.proxy";
    desktop.httpPort = 0;
    settings.ReadProxySettings();
    EXPECT_FALSE(Ask(settings, "www.example", false).found);
    desktop.httpPort = 8080;
    settings.ReadProxySettings();
    EXPECT_EQ(Ask(settings, "www.example", false).host, "plain.proxy");
}

}  // namespace
