// The fixed table the pipeline chooses a video codec from: platform hardware first, then the
// player's own hardware adapter, then software. A row without a create function, or whose
// codec cannot be made, is passed over.
#pragma once
#include <cstdint>

class KestrelString;

namespace KestrelVideo {

class VideoCodec;
class VideoHost;

struct VideoCodecTableRow {
    VideoCodec* (*create)(void* platformPlayer);
    VideoCodec* (*platformCreate)(VideoHost* host);
    uint32_t codec;
    bool hardware;
};

constexpr int32_t kVideoCodecRows = 8;
extern const VideoCodecTableRow kVideoCodecTable[kVideoCodecRows];

// Row 0: the host's platform decoder for H.264, or null.
VideoCodec* CreateH264PlatformDecoder(VideoHost* host);
// Row 2: the software H.264 codec; null while no H.264 decoder kit is installed.
VideoCodec* CreateH264SoftwareAdapter(void* platformPlayer);

}  // namespace KestrelVideo
