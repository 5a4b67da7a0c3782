#pragma once
#include <string>

// The TURN relay an RTMFP connection keeps an address on, from the administrator's settings
// ("RTMFPTURNProxy" names the server as host or host:port, 3478 by default; the user name and
// password are the server's long-term credentials, none when empty). The password is handed to
// the relay client only; nothing logs or shows it.
struct RtmfpRelaySettings {
    std::string server;
    std::string username;
    std::string password;
};
