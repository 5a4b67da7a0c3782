#include "host/ProxySettings.h"

#include <strings.h>

#include <cstdlib>

namespace {

// The port libcurl assumes for a proxy given without one.
constexpr int32_t kDefaultProxyPort = 1080;

const char* Variable(const ProxySettings::Environment& environment, const char* lower, const char* upper) {
    const char* value = environment(lower);
    if (!value || !*value) value = environment(upper);
    return value && *value ? value : nullptr;
}

// Host and port of "scheme://user:password@host:port/path"; the credentials are not kept.
bool ParseProxy(const char* text, std::string& host, int32_t& port) {
    std::string rest = text;
    if (size_t scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return false;
            portText = rest.substr(close + 2);
        }
    } else {
        size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) portText = rest.substr(colon + 1);
    }
    if (host.empty()) return false;
    port = kDefaultProxyPort;
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::atoi(portText.c_str());
        if (port < 1 || port > 65535) return false;
    }
    return true;
}

std::vector<std::string> SplitList(const char* text) {
    std::vector<std::string> items;
    std::string item;
    for (const char* c = text; ; ++c) {
        if (*c == ',' || *c == ' ' || *c == '\0') {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (*c == '\0') break;
        } else {
            item.push_back(*c);
        }
    }
    return items;
}

}  // namespace

ProxySettings& ProxySettings::Shared() {
    static ProxySettings shared;
    return shared;
}

ProxySettings::ProxySettings() : ProxySettings([](const char* name) -> const char* { return std::getenv(name); }) {}

ProxySettings::ProxySettings(Environment environment) : environment_(std::move(environment)) { ReadProxySettings(); }

void ProxySettings::ReadProxySettings() {
    ProxySnapshot fresh;
    if (const char* http = Variable(environment_, "http_proxy", "HTTP_PROXY"))
        fresh.httpEnabled = ParseProxy(http, fresh.httpProxy, fresh.httpPort);
    if (const char* https = Variable(environment_, "https_proxy", "HTTPS_PROXY"))
        fresh.httpsEnabled = ParseProxy(https, fresh.httpsProxy, fresh.httpsPort);
    if (!fresh.httpEnabled) fresh.httpProxy.clear(), fresh.httpPort = 0;
    if (!fresh.httpsEnabled) fresh.httpsProxy.clear(), fresh.httpsPort = 0;
    if (const char* bypass = Variable(environment_, "no_proxy", "NO_PROXY")) fresh.exceptions = SplitList(bypass);
    DesktopReader desktop;
    {
        std::lock_guard<std::mutex> hold(lock_);
        desktop = desktop_;
    }
    if (desktop) {
        ProxySnapshot named;
        desktop(named);
        if (!fresh.httpEnabled && named.httpEnabled) {
            fresh.httpEnabled = true;
            fresh.httpProxy = named.httpProxy;
            fresh.httpPort = named.httpPort;
        }
        if (!fresh.httpsEnabled && named.httpsEnabled) {
            fresh.httpsEnabled = true;
            fresh.httpsProxy = named.httpsProxy;
            fresh.httpsPort = named.httpsPort;
        }
        if (fresh.exceptions.empty()) fresh.exceptions = std::move(named.exceptions);
    }
    std::lock_guard<std::mutex> hold(lock_);
    snapshot_ = std::move(fresh);
}

void ProxySettings::SetDesktopReader(DesktopReader reader) {
    std::lock_guard<std::mutex> hold(lock_);
    desktop_ = std::move(reader);
}

ProxySnapshot ProxySettings::Snapshot() const {
    std::lock_guard<std::mutex> hold(lock_);
    return snapshot_;
}

bool ProxySettings::GetProxy(const std::string& host, bool secure, std::string* proxyHost, int32_t* proxyPort) const {
    std::lock_guard<std::mutex> hold(lock_);
    const bool enabled = secure ? snapshot_.httpsEnabled : snapshot_.httpEnabled;
    const std::string& name = secure ? snapshot_.httpsProxy : snapshot_.httpProxy;
    const int32_t port = secure ? snapshot_.httpsPort : snapshot_.httpPort;
    if (!enabled) return false;
    for (const std::string& exception : snapshot_.exceptions)
        if (strcasecmp(exception.c_str(), host.c_str()) == 0) return false;
    if (name.empty() || port == 0) return false;
    *proxyHost = name;
    *proxyPort = port;
    return true;
}
