// The H.264 decoder the software codec drives, on libavcodec. Annex B bytes gather until the
// codec asks for them to be decoded (or the time of the next bytes is attached); each gathering
// is one packet, stamped with its time.
#pragma once

namespace KestrelVideo {
class H264KitDecoder;
}

KestrelVideo::H264KitDecoder* CreateAvcodecH264Decoder();
// Makes libavcodec's decoder the one the software H.264 codec uses (once, at start-up).
void InstallAvcodecH264Decoder();
