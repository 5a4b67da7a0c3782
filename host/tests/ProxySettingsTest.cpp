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
