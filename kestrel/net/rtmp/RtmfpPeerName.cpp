#include "kestrel/net/rtmp/RtmfpPeerName.h"

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"

void RtmfpPeerName::Init()
{
    closed = 0;
    notAGroup = false;
    text.clear();
    mainFlow = nullptr;
    incoming = false;
    if (identity) identity->Clear();
}

void RtmfpPeerName::Destroy()
{
    RtmfpRefObject::Release(identity);
    identity = nullptr;
    text.clear();
    mainFlow = nullptr;
}

bool RtmfpPeerName::IsGroupSpecifierText(const std::string& t)
{
    return t.size() >= 2 && (t[0] == 'G' || t[0] == 'g') && t[1] == ':';
}

void RtmfpPeerName::SetFromScript(const AMFValue& value)
{
    if (!value.IsString()) return;
    text = value.text;
    notAGroup = !IsGroupSpecifierText(text);
}

std::string RtmfpPeerName::Text() const
{
    if (!text.empty()) return text;
    const char* own = identity ? identity->GetPeerIdText() : nullptr;
    return own ? std::string(own) : std::string();
}

bool RtmfpPeerName::SetIdentityFromText(const std::string& peerId)
{
    if (!identity) identity = new RtmfpEndpointDiscriminator;
    identity->Clear();
    return identity->SetPeerIdFromText(peerId.c_str());
}

void RtmfpPeerName::SetIdentity(const RtmfpEndpointDiscriminator& far)
{
    if (!identity) identity = new RtmfpEndpointDiscriminator;
    identity->Clear();
    if (const RtmfpBuffer* id = far.PeerId()) identity->SetPeerId(id->Data(), id->Length());
}
