#pragma once
// The process-wide snapshot of the HTTP and HTTPS proxies, read from the usual
// environment variables (http_proxy, https_proxy, no_proxy and their upper-case
// forms). Network threads read it while the main thread may refresh it.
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

    // The process's settings, read once when first asked for.
    static ProxySettings& Shared();

    ProxySettings();
    // Tests give an environment of their own.
    explicit ProxySettings(Environment environment);

    // Reads the environment again; a variable that is unset or unusable leaves its proxy off.
    void ReadProxySettings();
    ProxySnapshot Snapshot() const;

private:
    Environment environment_;
    mutable std::mutex lock_;
    ProxySnapshot snapshot_;
};
