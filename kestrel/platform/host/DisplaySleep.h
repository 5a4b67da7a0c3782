#pragma once
// Keeping the display awake while a movie plays media: an inhibition of the desktop's idle
// screen saver (the freedesktop ScreenSaver service on the session bus), held from Prevent to
// Allow. Main thread.
#include <cstdint>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

class DisplaySleepInhibitor {
public:
    // `busAddress`: the D-Bus bus to ask; empty for the session bus.
    explicit DisplaySleepInhibitor(std::string busAddress = std::string());
    ~DisplaySleepInhibitor();
    DisplaySleepInhibitor(const DisplaySleepInhibitor&) = delete;
    DisplaySleepInhibitor& operator=(const DisplaySleepInhibitor&) = delete;

    // Asks for the inhibition unless one is held; false when none could be had (no bus, no
    // service): a later call tries again.
    bool Prevent(const char* reason);
    // Gives a held inhibition back; nothing without one.
    void Allow();
    bool Held() const { return cookie_ != 0; }

private:
    std::string address_;
    // The inhibition lasts as long as the connection that asked for it.
    GDBusConnection* connection_ = nullptr;
    uint32_t cookie_ = 0;
};
