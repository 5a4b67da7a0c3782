#pragma once
// The player's asynchronous job worker as the bitmap decoders see it: each job runs on the
// player's background work thread and completes on the player's thread.
#include "kestrel/render/bitmapdata/ImageDecodeJob.h"

class CorePlayer;

class PlayerAsyncJobQueue : public AsyncJobQueue {
public:
    explicit PlayerAsyncJobQueue(CorePlayer* player) : player_(player) {}
    void Queue(AsyncJob* job) override;

private:
    CorePlayer* player_;
};
