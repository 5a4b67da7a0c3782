/*
 * Fills a device's requests for sound from one of two sources: a queue of blocks the player
 * pushes, or a single pull buffer that the player refills on demand. Render copies bytes out,
 * reports used blocks through BufferPlayed and pads any shortfall with silence. In pull mode it
 * yields only silence until MakePullBuffer has succeeded. lock_ guards the queue and tapLock_ the
 * tap.
 */
#include "kestrel/media/sound/StreamAudioOutput.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/sound/AudioDeviceBuffer.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"

QueuedStreamAudioOutput::~QueuedStreamAudioOutput()
{
    // Calls back into the player, which must therefore still be alive here.
    ReturnQueued();
    ReleasePullBuffer();
}

void QueuedStreamAudioOutput::QueueBuffer(AudioDeviceBuffer* block)
{
    if (!block)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    block->queueLink = nullptr;
    AudioDeviceBuffer** tail = &queueHead_;
    while (*tail)
        tail = &(*tail)->queueLink;
    *tail = block;
}

void QueuedStreamAudioOutput::ReturnQueued()
{
    AudioDeviceBuffer* list;
    {
        // Detaches the list under the lock but calls BufferPlayed outside it, since a callback
        // that queued a block again would otherwise deadlock.
        std::lock_guard<std::mutex> hold(lock_);
        list = queueHead_;
        queueHead_ = nullptr;
    }
    while (list) {
        AudioDeviceBuffer* next = list->queueLink;
        list->queueLink = nullptr;
        player_->BufferPlayed(list);
        list = next;
    }
}

bool QueuedStreamAudioOutput::MakePullBuffer()
{
    if (pullBuffer_)
        return true;
    const int32_t rate = player_->GetSampleRate();
    // A fiftieth of a second is 882 frames at 44100 Hz, so the 1024-frame floor below decides
    // unless the player's own buffers are larger.
    const int32_t frames = std::max(player_->FramesPerBuffer(), rate / 50);
    pullBuffer_ = AudioDeviceBuffer::Create(std::max(frames, 1024) * StreamAudioPlayer::kMostFrameBytes);
    if (pullBuffer_)
        pullBuffer_->owner = player_;
    return pullBuffer_ != nullptr;
}

void QueuedStreamAudioOutput::ReleasePullBuffer()
{
    if (pullBuffer_)
        pullBuffer_->Release();
    pullBuffer_ = nullptr;
}

AudioDeviceBuffer* QueuedStreamAudioOutput::NextBlock(bool pull)
{
    if (pull)
        return pullBuffer_;
    std::lock_guard<std::mutex> hold(lock_);
    // The head stays queued while it is read; readOffset carries a half-used block over to the
    // next request.
    return queueHead_;
}

void QueuedStreamAudioOutput::Render(uint8_t* dst, int32_t bytes)
{
    const bool pull = player_->IsPullMode();
    // 8-bit sound is unsigned: its silence is the middle value.
    const int silence = (player_->FormatFlags() & 2) ? 0 : 0x80;
    int32_t done = 0;
    while (!muted_ && done < bytes) {
        AudioDeviceBuffer* block = NextBlock(pull);
        if (!block)
            break;
        const int32_t n = std::min(bytes - done, block->length - block->readOffset);
        if (n > 0) {
            std::memcpy(dst + done, block->data + block->readOffset, size_t(n));
            block->readOffset += n;
            done += n;
        }
        if (block->readOffset < block->length)
            continue;
        if (pull) {
            // An empty pull buffer has played nothing, so it is refilled without being reported.
            if (block->length != 0)
                player_->BufferPlayed(block);
            // A refill with nothing in it: the rest of the request is silence.
            if (player_->PullBuffer(block) <= 0 || block->length <= 0)
                break;
        } else {
            // Off the queue before it goes back: the player may queue it again at once.
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (queueHead_ == block)
                    queueHead_ = block->queueLink;
                block->queueLink = nullptr;
            }
            player_->BufferPlayed(block);
        }
    }
    // When muted, the loop is skipped: the whole request becomes silence and no block is consumed.
    if (done < bytes)
        std::memset(dst + done, silence, size_t(bytes - done));
    std::lock_guard<std::mutex> hold(tapLock_);
    if (tap_)
        tap_(dst, bytes);
}

void QueuedStreamAudioOutput::SetRenderTap(RenderTap tap)
{
    // Waits for a running tap to return, so the old one is not called afterwards. A tap must not
    // call this itself, as Render holds the same lock around it.
    std::lock_guard<std::mutex> hold(tapLock_);
    tap_ = std::move(tap);
}
