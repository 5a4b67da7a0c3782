// The H.264 encoder the camera's H.264 compressor drives, on libavcodec's x264 encoder: camera
// pictures converted to 4:2:0 by the player's own converter, no B-frames or lookahead (each
// picture comes out as it goes in), one slice per picture, every unit behind a 4-byte start
// code in the compressor's output FIFO.
#pragma once

// Makes this encoder the one the H.264 compressor uses (once, at start-up).
void InstallAvcodecH264Encoder();
