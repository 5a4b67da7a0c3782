// Decoding a loaded image on the job worker: the pixels equal a synchronous build, the flags
// keep the main thread from building them twice, and cancelling, freeing and abandoning in the
// middle leave the buffer consistent.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmapdata/ImageDecodeJob.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using fixtures::Bytes;

struct TestQueue : AsyncJobQueue {
    void Queue(AsyncJob* job) override { jobs.emplace_back(job); }
    std::vector<std::unique_ptr<AsyncJob>> jobs;
};

Bytes TestPng(int width, int height) {
    fixtures::PngSpec spec;
    spec.width = width;
    spec.height = height;
    return fixtures::WritePng(spec);
}

// A loaded PNG as the loader keeps it: the image's buffer, built from its tag on first use,
// shown by an image sprite through a bitmap-data core.
struct LoadedImage {
    LoadedImage() {
        file = TestPng(24, 9);
        tag = fixtures::BitmapTag(stagDefineBitsJPEG2, file);
        image = new PixelBuffer;
        image->SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
        character.type = kCharImageSprite;
        host.cache = &cache;
        env.cache = &cache;
        core = std::make_unique<BitmapDataCore>(&host, image);
    }
    ~LoadedImage() {
        core.reset();
        image->SharedHandle()->Release(false);
    }
    ImageDecodeJob* Start() {
        return ImageDecodeJob::Start(&queue, kContentPng, &character, core.get(), env, [this] { ++ready; });
    }
    bool Building() {
        std::lock_guard<std::mutex> hold(image->BuildLock());
        return image->building;
    }
    std::vector<uint32_t> Built() { return image->Bits() ? fixtures::Pixels32(*image) : std::vector<uint32_t>{}; }

    Bytes file, tag;
    BitmapCache cache;
    BitmapDataHost host;
    BitmapBuildEnv env;
    CharacterDef character;
    PixelBuffer* image;
    std::unique_ptr<BitmapDataCore> core;
    TestQueue queue;
    int ready = 0;
};

void RunOnWorker(AsyncJob* job) {
    std::thread worker([job] { job->Run(); });
    worker.join();
}

TEST(ImageDecodeJob, DecodesOnTheWorkerAndTellsTheLoader) {
    LoadedImage l;
    ImageDecodeJob* job = l.Start();
    ASSERT_NE(nullptr, job);
    ASSERT_EQ(1u, l.queue.jobs.size());
    EXPECT_TRUE(l.Building());
    // A decode under way keeps the buffer: the loader completes without one.
    EXPECT_EQ(nullptr, l.Start());
    RunOnWorker(job);
    EXPECT_FALSE(l.Building());
    EXPECT_EQ(0, l.ready);
    job->Complete();
    EXPECT_EQ(1, l.ready);
    EXPECT_FALSE(job->Result().failed);
    EXPECT_EQ(fixtures::ReferencePng(l.file), l.Built());
    EXPECT_GT(l.cache.Bytes(kCacheKindCharacter), 0u);
}

TEST(ImageDecodeJob, OnlyImageSpritesOfImageContent) {
    LoadedImage l;
    EXPECT_EQ(nullptr, ImageDecodeJob::Start(&l.queue, 1, &l.character, l.core.get(), l.env, nullptr));
    CharacterDef sprite;
    sprite.type = kCharSprite;
    EXPECT_EQ(nullptr, ImageDecodeJob::Start(&l.queue, kContentPng, &sprite, l.core.get(), l.env, nullptr));
    BitmapDataCore own(&l.host, 2, 2, true, 0);
    EXPECT_EQ(nullptr, ImageDecodeJob::Start(&l.queue, kContentGif, &l.character, &own, l.env, nullptr));
    EXPECT_TRUE(l.queue.jobs.empty());
    EXPECT_FALSE(l.Building());
}

TEST(ImageDecodeJob, AMainThreadBuildWaitsForTheDecode) {
    LoadedImage l;
    ImageDecodeJob* job = l.Start();
    ASSERT_NE(nullptr, job);
    std::thread worker([job] { job->Run(); });
    // Whether the decode has begun or not, the pixels asked for are the decode's.
    uint8_t* bits = l.image->GetBits();
    worker.join();
    EXPECT_NE(nullptr, bits);
    job->Complete();
    EXPECT_EQ(fixtures::ReferencePng(l.file), l.Built());
}

TEST(ImageDecodeJob, ACancelledJobDecodesNothingAndTellsNobody) {
    LoadedImage l;
    ImageDecodeJob* job = l.Start();
    ASSERT_NE(nullptr, job);
    job->Cancel();
    RunOnWorker(job);
    job->Complete();
    EXPECT_EQ(0, l.ready);
    EXPECT_EQ(nullptr, l.image->Bits());
    // Built on first use instead.
    EXPECT_NE(nullptr, l.image->GetBits());
    EXPECT_EQ(fixtures::ReferencePng(l.file), l.Built());
}

TEST(ImageDecodeJob, AFreeDuringTheDecodeTakesEffectAtCompletion) {
    LoadedImage l;
    ImageDecodeJob* job = l.Start();
    ASSERT_NE(nullptr, job);
    // The worker has begun: a free now waits for the decode's end.
    {
        std::lock_guard<std::mutex> hold(l.image->BuildLock());
        l.image->asyncDecoding = true;
    }
    l.image->FreeBits(true);
    EXPECT_TRUE(l.image->freeRequested);
    RunOnWorker(job);
    EXPECT_NE(nullptr, l.image->Bits());
    job->Complete();
    EXPECT_EQ(nullptr, l.image->Bits());
    EXPECT_FALSE(l.image->freeRequested);
}

// The loader cancels while the decode runs and a free arrived meanwhile: the free is not lost
// with the completion that nobody is told of, nor left to drop the pixels of a later build.
TEST(ImageDecodeJob, AFreeDuringACancelledDecodeStillHappens) {
    LoadedImage l;
    ImageDecodeJob* job = l.Start();
    ASSERT_NE(nullptr, job);
    {
        std::lock_guard<std::mutex> hold(l.image->BuildLock());
        l.image->asyncDecoding = true;
    }
    l.image->FreeBits(false);
    RunOnWorker(job);
    job->Cancel();
    job->Complete();
    EXPECT_EQ(0, l.ready);
    EXPECT_EQ(nullptr, l.image->Bits());
    EXPECT_FALSE(l.image->freeRequested);
    // The next build keeps what it builds.
    BitmapBuildEnv env;
    env.cache = &l.cache;
    l.image->BuildCharacterBits(&env, false);
    EXPECT_EQ(fixtures::ReferencePng(l.file), l.Built());
}

TEST(ImageDecodeJob, AbandoningWaitsForTheDecodeAndFreesTheBuffer) {
    LoadedImage l;
    ImageDecodeJob* running = l.Start();
    ASSERT_NE(nullptr, running);
    std::thread worker([running] { running->Run(); });
    running->Abandon();
    EXPECT_FALSE(l.Building());
    {
        std::lock_guard<std::mutex> hold(l.image->BuildLock());
        EXPECT_FALSE(l.image->asyncDecoding);
    }
    worker.join();
    EXPECT_EQ(0, l.ready);

    // A job flushed before it ran leaves the buffer free to build on the main thread.
    LoadedImage queued;
    ImageDecodeJob* never = queued.Start();
    ASSERT_NE(nullptr, never);
    never->Abandon();
    // Left set, it would keep every later build waiting.
    ASSERT_FALSE(queued.Building());
    EXPECT_NE(nullptr, queued.image->GetBits());
    EXPECT_EQ(0, queued.ready);
}

// Image data damaged beyond decoding (here an alpha offset with its top bit set) stops the
// player when the job completes, as a build on first use would; the loader is told either way.
TEST(ImageDecodeJob, DamagedDataHaltsThePlayerAtCompletion) {
    LoadedImage l;
    const Bytes bad = fixtures::BitmapTag(stagDefineBitsJPEG3, {0, 0, 0, 0x80, 0xFF, 0xD8, 0xFF, 0xD9});
    l.image->SetSourceTag(nullptr, bad.data(), uint32_t(bad.size()));
    int halts = 0;
    ImageDecodeJob* job = ImageDecodeJob::Start(&l.queue, kContentJpeg, &l.character, l.core.get(), l.env,
                                                [&l] { ++l.ready; }, [&halts] { ++halts; });
    ASSERT_NE(nullptr, job);
    RunOnWorker(job);
    EXPECT_EQ(0, halts);
    job->Complete();
    EXPECT_EQ(1, halts);
    EXPECT_EQ(1, l.ready);
    EXPECT_TRUE(job->Result().halt);
    EXPECT_EQ(nullptr, l.image->Bits());
}

// A PNG bitmap character of a played movie, as a converted image load shows it: its pixels
// and tag belong to the character, an image sprite shows it, a bitmap-data core shares it.
struct MovieImage {
    MovieImage() {
        png = TestPng(13, 5);
        swftest::SwfBuilder swf(9);
        Bytes body{1, 0};
        body.insert(body.end(), png.begin(), png.end());
        swf.Tag(stagDefineBitsJPEG2, body, true).ShowFrame();
        playing = playtest::Play(swf.Build());
        CharacterDef* bitmap = playing->movie->FindCharacter(1);
        image = render::SharedCharacterPixels().SourceOf(bitmap);
        sprite.type = kCharImageSprite;
        sprite.imageSource = bitmap;
        host.cache = &cache;
        env.cache = &cache;
        core = std::make_unique<BitmapDataCore>(&host, image);
    }
    ImageDecodeJob* Start() {
        return ImageDecodeJob::Start(&queue, kContentPng, &sprite, core.get(), env, [this] { ++ready; });
    }

    Bytes png;
    std::unique_ptr<playtest::Playing> playing;
    PixelBuffer* image = nullptr;
    CharacterDef sprite;
    BitmapCache cache;
    BitmapDataHost host;
    BitmapBuildEnv env;
    std::unique_ptr<BitmapDataCore> core;
    TestQueue queue;
    int ready = 0;
};

// The movie whose image is being decoded goes (unloaded, or replaced by another load) while
// the job waits or runs: the job holds the image's pixels and tag, so the decode and its
// completion still find them, and they go with the job.
TEST(ImageDecodeJob, TheImageOutlivesItsMovieWhileTheJobHoldsIt) {
    MovieImage m;
    ASSERT_NE(nullptr, m.image);
    ASSERT_EQ(nullptr, m.image->Bits());
    ImageDecodeJob* job = m.Start();
    ASSERT_NE(nullptr, job);
    m.playing.reset();
    RunOnWorker(job);
    job->Complete();
    EXPECT_EQ(1, m.ready);
    EXPECT_FALSE(job->Result().failed);
    ASSERT_NE(nullptr, m.core->SourceHandle());
    ASSERT_NE(nullptr, m.core->SourceHandle()->target);
    EXPECT_EQ(fixtures::ReferencePng(m.png), fixtures::Pixels32(*m.core->SourceHandle()->target));
    // The last holder lets go: the pixels leave the cache with it.
    m.queue.jobs.clear();
    m.core.reset();
    EXPECT_EQ(0u, m.cache.Bytes(kCacheKindCharacter));
}

// The worker's queue is flushed while the job is about to run (it is the worker's current
// job): the abandon lets go of the image, and the Run that follows touches nothing of it.
TEST(ImageDecodeJob, ARunAfterAnAbandonTouchesNothing) {
    MovieImage m;
    ImageDecodeJob* job = m.Start();
    ASSERT_NE(nullptr, job);
    job->Abandon();
    m.core.reset();
    m.playing.reset();
    RunOnWorker(job);
    EXPECT_EQ(0, m.ready);
}

}  // namespace
