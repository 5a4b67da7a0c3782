/*
 * Borrows a CPU buffer from the host, gives it the frame's colour settings and fills it from the
 * decoded picture, by copy or by reference.
 */
#include "kestrel/media/netstream/FillVideoFrame.h"

#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

using namespace KestrelVideo;

bool FillVideoFrameFromYUV(VideoFrame& frame, const SourcePicture& picture, VideoHost* host, uint32_t width,
                           uint32_t height, bool copyPlanes) {
    if (!host) return false;
    if (width == 0) width = static_cast<uint32_t>(picture.width);
    if (height == 0) height = static_cast<uint32_t>(picture.height);
    YUVFrameBuffer* buffer = host->AcquirePictureBuffer();
    if (!buffer) return false;
    frame.cpuBuffer = buffer;
    buffer->SetColour(static_cast<int32_t>(frame.colourMatrix), frame.fullRange != 0);
    if (copyPlanes)
        buffer->Copy(&picture, width, height);
    else
        buffer->Attach(&picture, width, height);
    // Neither call above reports a result, so a null Y plane is the sign of failure; the frame
    // already holds the buffer, which lets RecycleFrame return it.
    if (!buffer->planes.Y) {
        host->RecycleFrame(frame);  // nothing could be copied
        return false;
    }
    return !frame.Empty();
}
