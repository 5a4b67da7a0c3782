/*
 * Pairs a hardware H.264 decoder with the presenter plane that shows its pictures and hands both
 * to the engine as one object.
 */
#include "kestrel/platform/mac/PresenterEngineDecoders.h"

#include <memory>
#include <new>

#include "kestrel/media/video/H264VDAAdapterQMX.h"
#include "kestrel/platform/mac/EngineVideoTexturePlane.h"

IDecoder* PresenterEngineDecoders::CreateVideoDecoder(uint32_t videoCodec)
{
    if (videoCodec != kEngineCodecH264 || !hardwareAllowed_ || !presenter_ || !engine_) return nullptr;
    auto* adapter = new (std::nothrow) KestrelVideo::H264VDAAdapterQMX(planeOwner_, engine_);
    if (!adapter) return nullptr;
    std::unique_ptr<EngineVideoTexturePlane> display(new (std::nothrow) EngineVideoTexturePlane(presenter_, adapter));
    if (!display || !adapter->Init()) {
        adapter->Release();
        return nullptr;
    }
    // Until Init has succeeded the local pointer owns the plane; from here the adapter does.
    adapter->SetDisplay(std::move(display));
    return adapter;
}
