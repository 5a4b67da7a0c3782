// The platform's hardware H.264 decoder on libavcodec: each session decodes on a thread of its
// own and hands every picture, at its coded size (the crop travels in the frame information),
// to the session's callback in the pixel format the session was asked for.
#pragma once

// Makes these sessions the hardware decoder the hardware H.264 codec uses (once, at start-up).
void InstallAvcodecVDADecoder();
