// The DudAdazu operations of the RTMFP connection: each runs on the network thread as a
// marshalled call, on the DudAdazu's group handle.
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmp/RtmfpConnection.h"
#include "kestrel/net/rtmp/RtmfpDudAdazuListener.h"
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"

RtmfpGroupHandle* RtmfpConnection::JoinDudAdazu(const std::string& specifier, void* dudAdazu)
{
    RtmfpGroupHandle* handle = nullptr;
    bool ran = false;
    Marshal([&] {
        ran = true;
        handle = groupLayer_ ? groupLayer_->Join(specifier.c_str(), dudAdazu, dudAdazuListener_.get()) : nullptr;
        dudAdazuListener_->Connected(dudAdazu, handle != nullptr);
    });
    // A connection that no longer runs still answers the DudAdazu.
    if (!ran) dudAdazuListener_->Connected(dudAdazu, false);
    return handle;
}

bool RtmfpConnection::Post(RtmfpGroupHandle* handle, const uint8_t* bytes, uint32_t length)
{
    bool posted = false;
    if (!handle) return posted;
    Marshal([&] {
        posted = handle->IsOpen() && handle->Has(RtmfpGroupHandle::kPostingAuthorized) &&
                 handle->Adapter()->Group()->Post(bytes, length, false);
    });
    return posted;
}

double RtmfpConnection::NeighborCount(RtmfpGroupHandle* handle)
{
    double count = 0;
    if (handle) Marshal([&] { count = handle->Adapter()->Group()->NeighborCount(); });
    return count;
}

double RtmfpConnection::EstimatedMemberCount(RtmfpGroupHandle* handle)
{
    double count = 0;
    if (handle) Marshal([&] { count = handle->Adapter()->Group()->EstimatedMemberCount(); });
    return count;
}

std::string RtmfpConnection::CoverageText(RtmfpGroupHandle* handle, bool from)
{
    std::string text;
    if (handle)
        Marshal([&] { text = from ? handle->Adapter()->CoverageFrom() : handle->Adapter()->CoverageTo(); });
    return text;
}

std::string RtmfpConnection::ReceiveMode(RtmfpGroupHandle* handle)
{
    std::string mode;
    if (handle)
        Marshal([&] {
            mode = handle->Adapter()->Group()->GetReceiveMode() != RtmfpGroup::kExact ? "nearest" : "exact";
        });
    return mode;
}

void RtmfpConnection::SetReceiveMode(RtmfpGroupHandle* handle, const std::string& text)
{
    const int32_t mode = text == "exact" ? RtmfpGroup::kExact : text == "nearest" ? RtmfpGroup::kNearest : -1;
    if (!handle || mode < 0) return;
    Marshal([&] { handle->Adapter()->Group()->SetReceiveMode(mode); });
}

void RtmfpConnection::CloseDudAdazu(RtmfpGroupHandle* handle)
{
    if (!handle) return;
    bool ran = false;
    Marshal([&] {
        ran = true;
        handle->Close();
        handle->Release();
    });
    if (ran) return;
    // Its group went with the layer, or goes as the loop ends; only the reference is left, and
    // it is let go on the network thread while that still runs.
    if (GetState() == kClosed) handle->Release();
    else PostTask([handle] { handle->Release(); });
}
