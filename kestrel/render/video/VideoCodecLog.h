#pragma once
// The profiler's categories of the software video decoders: "VP6" (the VP6 decoders of display
// objects, and every software codec of the stream pipeline) and "Sorenson" (the Sorenson Spark
// decoders of display objects); the stream pipeline's software H.264 codec writes to "H264",
// its hardware decoders to "VDA".
#include <cstdint>

uint16_t VP6LogCategory();
uint16_t SorensonLogCategory();
// A software decoder keeps nothing to flush: its flushes are only logged (level 1). True.
bool LogVideoFlush(uint16_t category, bool afterSeek);
