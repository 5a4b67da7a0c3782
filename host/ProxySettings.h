#pragma once
// The process-wide snapshot of the HTTP and HTTPS proxies, read from the usual
// environment variables (http_proxy, https_proxy, no_proxy and their upper-case
// forms), and for what they leave unset from the desktop's settings when a reader of
// them is given. Network threads read it while the main thread may refresh it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct ProxySnapshot {
    bool httpEnabled = false;
    bool httpsEnabled = false;
    std::string httpProxy;
    std::string httpsProxy;
    int32_t httpPort = 0;
    int32_t httpsPort = 0;
    // Hosts and domains that are reached directly.
    std::vector<std::string> exceptions;
};

class ProxySettings {
public:
    using Environment = std::function<const char*(const char* name)>;
    // Fills a snapshot with the desktop's proxies.
    using DesktopReader = std::function<void(ProxySnapshot& out)>;

    // The process's settings, read once when first asked for.
    static ProxySettings& Shared();

    ProxySettings();
    // Tests give an environment of their own.
    explicit ProxySettings(Environment environment);

    // Reads the environment again; a variable that is unset or unusable leaves its proxy off,
    // unless the desktop names one. The desktop's exceptions count when the environment has none.
    void ReadProxySettings();
    // The desktop's settings, from the next read on (null: none).
    void SetDesktopReader(DesktopReader reader);
    ProxySnapshot Snapshot() const;
    // The proxy a connection to host takes: the HTTPS one for a secure connection, the HTTP one
    // otherwise. None when that proxy is off, has no host or port 0, or when the host is one of
    // the exceptions: the whole name in any letter case, without wildcards or domain suffixes.
    bool GetProxy(const std::string& host, bool secure, std::string* proxyHost, int32_t* proxyPort) const;

private:
    Environment environment_;
    DesktopReader desktop_;
    mutable std::mutex lock_;
    ProxySnapshot snapshot_;
};
