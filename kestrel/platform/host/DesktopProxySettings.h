#pragma once
// The desktop's proxy settings (the GNOME proxy schemas, through GSettings) and the watch on
// their changes. Only manually set HTTP and HTTPS proxies are read, never the credentials the
// schemas may hold.
#include <cstdint>
#include <functional>

#include "host/ProxySettings.h"

typedef struct _GSettings GSettings;
typedef struct _GSettingsBackend GSettingsBackend;
typedef struct _GSettingsSchemaSource GSettingsSchemaSource;

// The status of a call on the desktop's settings store: 0 when it succeeded (`ok`, or a pointer
// it gave), else the store's own error code, or 1001 when the store gave none.
int32_t ProxyStatusFromBool(bool ok, int32_t errorCode);
int32_t ProxyStatusFromPointer(const void* result, int32_t errorCode);

class DesktopProxySettings {
public:
    // The desktop's settings; a machine without the schemas has none (Available false).
    DesktopProxySettings();
    // Tests give schemas and a store of their own.
    DesktopProxySettings(GSettingsSchemaSource* schemas, GSettingsBackend* backend);
    ~DesktopProxySettings();
    DesktopProxySettings(const DesktopProxySettings&) = delete;
    DesktopProxySettings& operator=(const DesktopProxySettings&) = delete;

    bool Available() const { return proxy_ && http_ && https_; }
    // In manual mode, each scheme with a host and a port from 1 to 65535, and the hosts
    // reached directly; nothing in any other mode.
    void Read(ProxySnapshot& out) const;
    // `changed` runs on the creating thread's main loop after any proxy setting changed; the
    // status of the subscription (ProxyStatusFromBool): 0, or kNoDesktopSettings when there is
    // nothing to watch. A later call replaces the callback.
    int32_t AddProxyChangeCallback(std::function<void()> changed);
    static constexpr int32_t kNoDesktopSettings = 1001;

private:
    static void Changed(GSettings*, const char*, void* self);

    GSettings* proxy_ = nullptr;
    GSettings* http_ = nullptr;
    GSettings* https_ = nullptr;
    std::function<void()> changed_;
    bool connected_ = false;
};

// What the configuration start-up makes once: the process's proxy settings read from the
// environment and the desktop, read again on every change of the desktop's.
void CreateProxySettings();
