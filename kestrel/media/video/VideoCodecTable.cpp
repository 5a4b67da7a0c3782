/*
 * Maps each codec id to the functions that can make a decoder for it. The pipeline walks the rows
 * upward and, after a hardware failure, resumes one row below the failed one, so rows of the same
 * codec must stand in order of preference.
 */
#include "kestrel/media/video/VideoCodecTable.h"

#include "kestrel/media/video/H264HardwareAdapter.h"
#include "kestrel/media/video/ScreenVideoSWAdapter.h"
#include "kestrel/media/video/SorensonSWAdapter.h"
#include "kestrel/media/video/VP6SWAdapter.h"
#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

// Without a host the result is null, which the pipeline treats like a decoder that could not be
// made.
VideoCodec* CreateH264PlatformDecoder(VideoHost* host) {
    return host ? host->CreatePlatformDecoder(kCodecH264, kNoCodec) : nullptr;
}

// Row 1 takes the host's slice decoder; a host without one fails its Configure.
const VideoCodecTableRow kVideoCodecTable[kVideoCodecRows] = {
    {nullptr, CreateH264PlatformDecoder, kCodecH264, true},
    {CreateH264HardwareAdapter, nullptr, kCodecH264, true},
    {CreateH264SoftwareAdapter, nullptr, kCodecH264, false},
    {CreateVP6Adapter, nullptr, kCodecVP6, false},
    {CreateVP6Adapter, nullptr, kCodecVP6Alpha, false},
    {CreateSorensonAdapter, nullptr, kCodecSorenson, false},
    {CreateScreenVideoAdapter, nullptr, kCodecScreenVideo, false},
    {CreateScreenVideoAdapter, nullptr, kCodecScreenVideo2, false},
};

}  // namespace KestrelVideo
