#pragma once
// Who a NetStream (or a group object) talks to over RTMFP: the text the script gave it, which is
// either a far peer's id in hexadecimal or a group specifier ("G:" or "g:" first), and, once a
// far peer reached the stream, that peer's identity and the flow it came on.
#include <cstdint>
#include <string>

#include "kestrel/net/rtmp/AMFValue.h"

class RtmfpEndpointDiscriminator;
class RtmfpRecvFlow;

class RtmfpPeerName {
public:
    RtmfpPeerName() { Init(); }
    ~RtmfpPeerName() { Destroy(); }
    RtmfpPeerName(const RtmfpPeerName&) = delete;
    RtmfpPeerName& operator=(const RtmfpPeerName&) = delete;

    void Init();
    void Destroy();
    // Anything but a string leaves the name as it is.
    void SetFromScript(const AMFValue& value);
    bool IsGroupSpecifierName() const { return IsGroupSpecifierText(text); }
    // The text given, else the identity's peer id text (empty without either).
    std::string Text() const;
    // The identity becomes the given peer id (hexadecimal) or a copy of the far peer's;
    // false when the text is no peer id.
    bool SetIdentityFromText(const std::string& peerId);
    void SetIdentity(const RtmfpEndpointDiscriminator& far);
    RtmfpEndpointDiscriminator* Identity() const { return identity; }

    static bool IsGroupSpecifierText(const std::string& text);

    uint16_t closed = 0;
    // Set when the text is no group specifier (a peer id, or nothing).
    bool notAGroup = false;
    std::string text;
    // The flow a far subscriber reached the stream on (not owned here); set while incoming.
    RtmfpRecvFlow* mainFlow = nullptr;
    bool incoming = false;

private:
    RtmfpEndpointDiscriminator* identity = nullptr;
};
