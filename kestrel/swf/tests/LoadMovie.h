#pragma once
// Loads a movie through the intake into a recording host, fed a number of bytes at a time.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/RecordingHost.h"

struct Loaded {
    RecordingHost host;
    std::unique_ptr<ScriptPlayer> movie;
};

// Feeds the bytes `chunk` at a time (0: whole), ends the stream and plays `frames` frames.
inline std::unique_ptr<Loaded> Load(const std::vector<uint8_t>& bytes, size_t chunk, int frames = 0,
                             const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    auto l = std::make_unique<Loaded>();
    l->movie = std::make_unique<ScriptPlayer>(&l->host);
    l->movie->responseHeaders = headers;
    if (chunk == 0)
        chunk = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += chunk)
        l->movie->PushStreamData(bytes.data() + at, int32_t(std::min(chunk, bytes.size() - at)));
    l->movie->FinishStreamData();
    l->movie->StreamComplete(true);
    l->movie->StartMovie();
    for (int i = 0; i < frames; ++i)
        l->movie->AdvanceFrame(1, false);
    return l;
}

