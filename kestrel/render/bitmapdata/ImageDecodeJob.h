#pragma once
// Decoding a loaded image's pixels off the main thread: the job is prepared on the main thread,
// decodes on the player's asynchronous job worker, and completes on the main thread, where the
// pixels enter the bitmap cache and the loader hears that its content is ready. While the job
// is queued or running, the buffer's `building` flag makes a main-thread build wait for it
// instead of building the same pixels, and `asyncDecoding` defers a free to the completion.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "gc/EnterFrame.h"
#include "kestrel/render/bitmap/BitmapBuild.h"

class BitmapDataCore;
class PixelBuffer;
struct CharacterDef;
struct PixelBufferHandle;

// What a job needs of the player's asynchronous job worker. The worker runs Run on its thread
// and then Complete on the main thread, or, when its queue is flushed at shutdown, Abandon
// instead of both; after either it deletes the job.
class AsyncJob {
public:
    virtual ~AsyncJob() = default;
    virtual void Run() = 0;
    virtual void Complete() = 0;
    virtual void Abandon() = 0;
};

class AsyncJobQueue {
public:
    virtual ~AsyncJobQueue() = default;
    // Takes the job over.
    virtual void Queue(AsyncJob* job) = 0;
};

// The content kinds of a loaded movie that are decoded this way.
enum LoadedContentKind : int32_t {
    kContentJpeg = 2,
    kContentPng = 16,
    kContentGif = 32,
    kContentJpegXr = 64,
    kContentCompressedTexture = 256,
};

class ImageDecodeJob final : public AsyncJob, private corvex::AbortUnwindObject {
public:
    // Told on the main thread once the content's pixels are built (or failed to build); never
    // for a cancelled job.
    using ContentReady = std::function<void()>;

    // The job for the content, queued on `queue`; null (and nothing changed) unless the kind is
    // one of the image kinds, the character is an image sprite whose bitmap data shares a
    // plain buffer, and no decode of that buffer is under way. `env` describes the movie; it
    // is copied.
    // `halt` stops the player when the image's data is damaged beyond decoding (told at
    // completion, before `ready`); null: nobody is.
    static ImageDecodeJob* Start(AsyncJobQueue* queue, int32_t contentKind, const CharacterDef* character,
                                 BitmapDataCore* bitmap, const BitmapBuildEnv& env, ContentReady ready,
                                 std::function<void()> halt = nullptr);
    ~ImageDecodeJob() override;

    // The loader starts another load, closes or unloads: the job decodes nothing more and tells
    // nobody. Any thread.
    void Cancel() { cancelled_.store(1); }
    bool Cancelled() const { return cancelled_.load() != 0; }

    void Run() override;
    void Complete() override;
    void Abandon() override;
    // Clears the buffer's decoding flags and wakes whoever waits for them.
    void ReleaseBuffer();

    // How the build went, once completed or abandoned.
    const BitmapBuildEnv& Result() const { return env_; }

private:
    ImageDecodeJob(PixelBuffer* buffer, std::shared_ptr<const void> content, const BitmapBuildEnv& env,
                   ContentReady ready);
    // An out-of-memory abort that unwinds the decode still frees the flags.
    void unwind() override { ReleaseBuffer(); }

    PixelBuffer* buffer_;
    PixelBufferHandle* hold_;
    // What owns the buffer and the tag it is decoded from (the bitmap character's pixels): held
    // while the job may touch them, so that the movie may go meanwhile.
    std::shared_ptr<const void> content_;
    BitmapBuildEnv env_;
    BitmapBuildSteps steps_;
    ContentReady ready_;
    std::function<void()> halt_;
    std::atomic<int32_t> cancelled_{0};
    // Run under way on the worker, and abandoned: an abandon waits for a Run that began, and a
    // Run that begins after it touches nothing.
    std::mutex runLock_;
    std::condition_variable runDone_;
    bool running_ = false;
    bool abandoned_ = false;
};
