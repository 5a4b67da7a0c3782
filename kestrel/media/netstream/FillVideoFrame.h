// A decoded YUV picture put into a VideoFrame through the stream's video host. The hosts of
// this system make no GPU canvases, so the picture lands in a CPU frame buffer of the host.
#pragma once
#include <cstdint>

namespace KestrelVideo {
class VideoHost;
struct SourcePicture;
struct VideoFrame;
}  // namespace KestrelVideo

// width or height 0 take the picture's; copyPlanes copies the planes, else the buffer points
// at them. True when the frame holds a picture.
bool FillVideoFrameFromYUV(KestrelVideo::VideoFrame& frame, const KestrelVideo::SourcePicture& picture,
                           KestrelVideo::VideoHost* host, uint32_t width, uint32_t height, bool copyPlanes);
