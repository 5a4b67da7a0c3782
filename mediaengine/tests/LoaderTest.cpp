#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/net/NetContext.h"
#include "mediaengine/tests/RecordingLimiter.h"
#include "mediaengine/tests/ScratchDir.h"
#include "mediaengine/tests/KernelStrings.h"

namespace {

namespace fs = std::filesystem;

std::string LetterPattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Records what a source pushes; may keep the buffers or act on each push.
struct RecordingSink : IDataInput {
    std::string bytes;
    std::vector<int32_t> pushes;
    std::vector<int32_t> capacities;  // of the pushed buffers (0 for views)
    std::vector<MediaBuffer*> kept;
    bool keep = false;
    IByteSource* source = nullptr;
    std::function<void()> onPush;
    ~RecordingSink() override {
        for (MediaBuffer* b : kept) b->Release();
    }
    bool OnData(MediaBuffer* b) override {
        bytes.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->length));
        pushes.push_back(b->length);
        capacities.push_back(b->capacity);
        if (keep) {
            b->AddRef();
            kept.push_back(b);
        }
        if (onPush) onPush();
        return true;
    }
    void SetSource(IByteSource* s) override { source = s; }
};

class LoaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetKernel(), nullptr);
        engine = Engine::Get();
    }
    void TearDown() override {
        engine->Release();
        Kernel::Release();
    }
    LocalFileLoader* NewLoader() { return static_cast<LocalFileLoader*>(engine->CreateComponent(kLocalFileLoader)); }
    // own: the range is read as a resource of its own.
    EngineStatus OpenAt(LocalFileLoader* loader, const std::string& path, int64_t start = 0,
                        int64_t length = INT64_MAX, bool whole = false, bool own = false) {
        LoadRequest r;
        r.url = UTF8String(path.c_str());
        r.rangeStart = start;
        r.rangeLength = length;
        r.wholeFile = whole;
        r.rangeAsResource = own;
        return loader->Open(r, nullptr);
    }
    IEngine* engine = nullptr;
    ScratchDir dir;
};

using LocalFileLoaderTest = LoaderFixture;
using LocalFileStreamTest = LoaderFixture;

}  // namespace

// A reader thread may abort the read another thread runs: the read stops where it stands and
// the file closes, never under the read's feet.
TEST_F(LocalFileLoaderTest, AnAbortFromAnotherThreadStopsTheReadWhereItStands) {
    const std::string content = LetterPattern(2 << 20);
    WriteText(dir.File("f"), content);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        LocalFileLoader* loader = NewLoader();
        ASSERT_NE(loader, nullptr);
        RecordingSink sink;
        ASSERT_EQ(OpenAt(loader, dir.File("f")), kSuccess);
        loader->Attach(&sink);
        std::atomic<bool> started{false};
        sink.onPush = [&] { started = true; };
        std::thread aborter([&] {
            while (!started) std::this_thread::yield();
            // Somewhere inside the read, a little later each round.
            std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
            loader->Abort();
        });
        const EngineStatus status = loader->RequestAll();
        aborter.join();
        EXPECT_TRUE(status == kOperationAborted || (status == kSuccess && sink.bytes.size() == content.size()))
            << status;
        EXPECT_EQ(sink.bytes, content.substr(0, sink.bytes.size()));
        // Closed once the abort was taken: nothing more is read.
        EXPECT_EQ(loader->RequestAll(), kWaitingForInit);
        engine->DestroyComponent(loader);
    }
}

TEST_F(LocalFileLoaderTest, RequestDataInPieces) {
    const std::string content = LetterPattern(250);
    WriteText(dir.File("f"), content);
    LocalFileLoader* loader = NewLoader();
    ASSERT_NE(loader, nullptr);
    RecordingSink sink;
    EXPECT_EQ(loader->RequestData(100), kWaitingForInit);
    int64_t size = 0;
    EXPECT_EQ(loader->GetSize(&size), kWaitingForInit);
    EXPECT_EQ(OpenAt(loader, "file://" + dir.File("f")), kSuccess);
    EXPECT_EQ(loader->RequestData(100), kWaitingForInit) << "no sink";
    EXPECT_TRUE(loader->Attach(&sink));
    EXPECT_EQ(sink.source, loader);
    const EngineStatus expected[] = {kSuccess, kSuccess, kEof, kEof};
    const size_t total[] = {100, 200, 250, 250};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(loader->RequestData(100), expected[i]) << i;
        EXPECT_EQ(sink.bytes.size(), total[i]) << i;
    }
    EXPECT_EQ(sink.bytes, content);
    EXPECT_EQ(loader->GetSize(&size), kSuccess);
    EXPECT_EQ(size, 250);
    int64_t pos = 0;
    EXPECT_EQ(loader->GetPosition(&pos), kSuccess);
    EXPECT_EQ(pos, 250);
    EXPECT_EQ(loader->RequestData(-1), kInvalidParameter);
    engine->DestroyComponent(loader);
}

// A parser asks for what the data claims (a box or tag size): the loader takes a buffer for
// what the file still holds, and a request the file can serve still comes in one push.
TEST_F(LocalFileLoaderTest, ARequestPastTheEndTakesABufferForWhatIsLeft) {
    const std::string content = LetterPattern(100000);
    WriteText(dir.File("f"), content);
    constexpr int32_t kClaimed = 256 << 20;
    struct Case {
        const char* name;
        int64_t start, length;
        int32_t first;  // asked before, 0: none
        int32_t asked;
        size_t pushed;  // by the second request, in one push
        EngineStatus status;
    } cases[] = {
        {"past the end", 0, INT64_MAX, 0, kClaimed, 100000, kEof},
        {"past the end of a range", 10, 50000, 0, kClaimed, 50000, kEof},
        {"past the end after a read ahead", 0, INT64_MAX, 100, kClaimed, 99900, kEof},
        {"inside the file", 0, INT64_MAX, 0, 60000, 60000, kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalFileLoader* loader = NewLoader();
        RecordingSink sink;
        ASSERT_EQ(OpenAt(loader, dir.File("f"), c.start, c.length), kSuccess);
        loader->Attach(&sink);
        if (c.first) ASSERT_EQ(loader->RequestData(c.first), kSuccess);
        const size_t before = sink.pushes.size();
        EXPECT_EQ(loader->RequestData(c.asked), c.status);
        ASSERT_GT(sink.pushes.size(), before);
        EXPECT_EQ(static_cast<size_t>(sink.pushes[before]), c.pushed);
        for (int32_t capacity : sink.capacities) EXPECT_LE(capacity, 100000);
        const size_t from = static_cast<size_t>(c.start);
        EXPECT_EQ(sink.bytes, content.substr(from, sink.bytes.size()));
        engine->DestroyComponent(loader);
    }
}

TEST_F(LocalFileLoaderTest, RangesAndSizes) {
    const std::string content = LetterPattern(100);
    WriteText(dir.File("f"), content);
    struct {
        int64_t start, length;
        int32_t request;
        EngineStatus open, status;
        std::string bytes;
    } cases[] = {
        {10, 20, 100, kSuccess, kEof, content.substr(10, 20)},
        {0, INT64_MAX, 100, kSuccess, kSuccess, content},
        {90, INT64_MAX, 5, kSuccess, kSuccess, content.substr(90, 5)},
        {0, 0, 10, kSuccess, kEof, ""},
        {-4, INT64_MAX, 10, kRangeError, kWaitingForInit, ""},
        // Larger than the smallest buffer: one read of exactly that size.
        {0, INT64_MAX, 20000, kSuccess, kEof, content},
    };
    for (const auto& c : cases) {
        LocalFileLoader* loader = NewLoader();
        RecordingSink sink;
        loader->Attach(&sink);
        EXPECT_EQ(OpenAt(loader, dir.File("f"), c.start, c.length), c.open) << c.start;
        EXPECT_EQ(loader->RequestData(c.request), c.status) << c.start << " " << c.length;
        EXPECT_EQ(sink.bytes, c.bytes) << c.start << " " << c.length;
        engine->DestroyComponent(loader);
    }
    LocalFileLoader* loader = NewLoader();
    EXPECT_EQ(OpenAt(loader, dir.File("missing")), kFileNotFound);
    EXPECT_EQ(OpenAt(loader, dir.path()), kFileNotFound);
    EXPECT_EQ(Text(loader->GetURL()), dir.path());
    EXPECT_EQ(Text(loader->GetLastModified()), "0");
    EXPECT_EQ(Text(loader->GetETag()), "0");
    EXPECT_EQ(Text(loader->GetTraceHeader()), "0");
    EXPECT_EQ(loader->QueryCapabilities(), 0x7F);
    EXPECT_TRUE(loader->CanSeek());
    engine->DestroyComponent(loader);
}

TEST_F(LocalFileLoaderTest, RequestAll) {
    const std::string content = LetterPattern(10000);
    WriteText(dir.File("f"), content);
    struct {
        bool whole;
        std::vector<int32_t> pushes;
    } cases[] = {{false, {4096, 4096, 1808}}, {true, {10000}}};
    for (const auto& c : cases) {
        LocalFileLoader* loader = NewLoader();
        RecordingSink sink;
        loader->Attach(&sink);
        ASSERT_EQ(OpenAt(loader, dir.File("f"), 0, INT64_MAX, c.whole), kSuccess);
        if (c.whole) {
            EXPECT_EQ(loader->RequestData(10), kInvalidOperation);
        }
        EXPECT_EQ(loader->RequestAll(), kSuccess);
        EXPECT_EQ(sink.pushes, c.pushes);
        EXPECT_EQ(sink.bytes, content);
        engine->DestroyComponent(loader);
    }
    // After a partial request the rest (and only the rest) follows.
    struct {
        int64_t rangeLength;
        size_t end;
    } rests[] = {{INT64_MAX, 10000}, {5000, 5000}};
    for (const auto& r : rests) {
        LocalFileLoader* loader = NewLoader();
        RecordingSink sink;
        loader->Attach(&sink);
        ASSERT_EQ(OpenAt(loader, dir.File("f"), 0, r.rangeLength), kSuccess);
        EXPECT_EQ(loader->RequestData(10), kSuccess);
        EXPECT_EQ(loader->RequestAll(), kSuccess);
        EXPECT_EQ(sink.bytes, content.substr(0, r.end)) << r.rangeLength;
        engine->DestroyComponent(loader);
    }
    // A range read as a resource of its own gives all of its bytes, whole or
    // after a partial request.
    for (int32_t first : {0, 10}) {
        LocalFileLoader* loader = NewLoader();
        RecordingSink sink;
        loader->Attach(&sink);
        ASSERT_EQ(OpenAt(loader, dir.File("f"), 3000, 2000, false, true), kSuccess);
        if (first) {
            EXPECT_EQ(loader->RequestData(first), kSuccess);
        }
        EXPECT_EQ(loader->RequestAll(), kSuccess) << first;
        EXPECT_EQ(sink.bytes, content.substr(3000, 2000)) << first;
        engine->DestroyComponent(loader);
    }
    // Whole-file reads stop above 16 MiB before pushing anything.
    fs::resize_file(dir.File("f"), 16777217);
    LocalFileLoader* loader = NewLoader();
    RecordingSink sink;
    loader->Attach(&sink);
    ASSERT_EQ(OpenAt(loader, dir.File("f"), 0, INT64_MAX, true), kSuccess);
    EXPECT_EQ(loader->RequestAll(), kOverflow);
    EXPECT_TRUE(sink.pushes.empty());
    engine->DestroyComponent(loader);
}

// A file that shrinks while it is read whole ends the read with an error
// instead of reading nothing forever.
TEST_F(LocalFileLoaderTest, FileShrinkingDuringRequestAll) {
    WriteText(dir.File("f"), LetterPattern(20000));
    LocalFileLoader* loader = NewLoader();
    RecordingSink sink;
    sink.onPush = [&] { fs::resize_file(dir.File("f"), 5000); };
    loader->Attach(&sink);
    ASSERT_EQ(OpenAt(loader, dir.File("f")), kSuccess);
    EXPECT_EQ(loader->RequestAll(), kFileReadError);
    EXPECT_EQ(sink.bytes, LetterPattern(20000).substr(0, 5000));
    engine->DestroyComponent(loader);
}

// After a seek a range gives exactly its bytes from there on: seeking back
// reads them again, seeking ahead stops at the range's end. Positions count
// from the file's start, or from the range's for a range read as a resource.
TEST_F(LocalFileLoaderTest, SeeksInARangeReadUpToItsEnd) {
    const std::string content = LetterPattern(100000);
    WriteText(dir.File("f"), content);
    for (bool own : {false, true}) {
        SCOPED_TRACE(int(own));
        const int64_t origin = own ? 30000 : 0;
        LocalFileLoader* loader = NewLoader();
        RecordingSink sink;
        loader->Attach(&sink);
        ASSERT_EQ(OpenAt(loader, dir.File("f"), 30000, 40000, false, own), kSuccess);
        EXPECT_EQ(loader->RequestData(40000), kSuccess);
        EXPECT_TRUE(loader->Seek(40000 - origin));  // back
        sink.bytes.clear();
        EXPECT_EQ(loader->RequestData(100), kSuccess);
        EXPECT_EQ(sink.bytes, content.substr(40000, 100));
        EXPECT_TRUE(loader->Seek(65000 - origin));  // ahead, outside what was read
        sink.bytes.clear();
        while (loader->RequestData(20000) == kSuccess) {
        }
        EXPECT_TRUE(sink.bytes == content.substr(65000, 5000)) << sink.bytes.size();
        EXPECT_TRUE(loader->Seek(50000 - origin));
        sink.bytes.clear();
        EXPECT_EQ(loader->RequestAll(), kSuccess);
        EXPECT_TRUE(sink.bytes == content.substr(50000, 20000)) << sink.bytes.size();
        engine->DestroyComponent(loader);
    }
}

TEST_F(LocalFileLoaderTest, SeekInsideTheBufferLeavesTheFileAlone) {
    WriteText(dir.File("f"), LetterPattern(100));
    LocalFileLoader* loader = NewLoader();
    RecordingSink sink;
    loader->Attach(&sink);
    ASSERT_EQ(OpenAt(loader, dir.File("f")), kSuccess);
    EXPECT_EQ(loader->RequestData(10), kSuccess);
    // Changed on disk: a seek inside the buffer still serves the bytes read.
    WriteText(dir.File("f"), std::string(100, 'Z'));
    EXPECT_TRUE(loader->Seek(5));
    int64_t pos = 0;
    loader->GetPosition(&pos);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(loader->RequestData(10), kSuccess);
    EXPECT_EQ(sink.bytes.substr(10), LetterPattern(100).substr(5, 10));
    // Outside the buffer the file is read again.
    EXPECT_TRUE(loader->Seek(500));
    EXPECT_EQ(loader->RequestData(10), kEof);
    engine->DestroyComponent(loader);
    LocalFileLoader* closed = NewLoader();
    EXPECT_FALSE(closed->Seek(0));
    engine->DestroyComponent(closed);
}

// Views a sink keeps stay valid after the loader moved on or went away.
TEST_F(LocalFileLoaderTest, KeptViewsOutliveTheLoader) {
    const std::string content = LetterPattern(40000);
    WriteText(dir.File("f"), content);
    LocalFileLoader* loader = NewLoader();
    RecordingSink sink;
    sink.keep = true;
    loader->Attach(&sink);
    ASSERT_EQ(OpenAt(loader, dir.File("f")), kSuccess);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(loader->RequestData(1000), kSuccess);
    engine->DestroyComponent(loader);
    std::string again;
    for (MediaBuffer* b : sink.kept) again.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->length));
    EXPECT_EQ(again, content);
}

// A sink that aborts the loader from inside OnData ends the request cleanly.
TEST_F(LocalFileLoaderTest, SinkAbortsDuringDelivery) {
    WriteText(dir.File("f"), LetterPattern(50000));
    for (int32_t n : {100, 16384, 30000}) {
        LocalFileLoader* loader = NewLoader();
        RecordingSink sink;
        sink.onPush = [&] { loader->Abort(); };
        loader->Attach(&sink);
        ASSERT_EQ(OpenAt(loader, dir.File("f")), kSuccess);
        EXPECT_EQ(loader->RequestData(n), kOperationAborted) << n;
        EXPECT_EQ(sink.pushes.size(), 1u);
        EXPECT_EQ(loader->RequestData(n), kWaitingForInit);
        engine->DestroyComponent(loader);
    }
}

TEST_F(LocalFileLoaderTest, ReadsAreReportedToTheContextsLimiter) {
    const std::string path = dir.path() + "/f.bin";
    WriteText(path, LetterPattern(40000));
    RefCountPtr<RecordingLimiter> limiter(new RecordingLimiter);
    INetImpl* net = INetImpl::Acquire(true, nullptr);
    net->SetIOLimiter(limiter.get());
    struct Case {
        const char* file;
        bool abort;
        const char* calls;
    } cases[] = {
        {"/f.bin", false, "begin response:7 end:7:0"},
        {"/f.bin", true, "begin response:7 end:7:3"},
        {"/missing.bin", false, "begin response:7 end:7:1"},  // a failed open ends its transfer too
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        LocalFileLoader* l = NewLoader();
        l->SetNetworkContext(net);
        l->Attach(&sink);
        limiter->Note("|");
        if (OpenAt(l, dir.path() + c.file) == kSuccess) {
            if (c.abort) {
                ASSERT_EQ(l->RequestData(100), kSuccess);
                l->Abort();
            } else {
                while (l->RequestData(5000) == kSuccess) {
                }
            }
        }
        engine->DestroyComponent(l);
        std::string calls = limiter->Calls();
        EXPECT_EQ(calls.substr(calls.rfind('|') + 2), c.calls);
    }
    EXPECT_EQ(limiter->bytes, 40000 + 16384);
    net->Release();
}

// A sink hears when it gains or loses the loader and when the loader opens; a detach names
// the sink it lets go.
TEST_F(LocalFileLoaderTest, SinksHearOfAttachDetachAndOpen) {
    WriteText(dir.File("f"), "abc");
    struct OpenCountingSink : RecordingSink {
        int opened = 0;
        void OnSourceOpened() override { ++opened; }
    } first, second;
    LocalFileLoader* l = NewLoader();
    EXPECT_TRUE(l->Attach(&first));
    EXPECT_EQ(first.source, l);
    ASSERT_EQ(OpenAt(l, dir.File("f")), kSuccess);
    EXPECT_EQ(first.opened, 1);
    EXPECT_TRUE(l->Attach(&second));
    EXPECT_EQ(first.source, nullptr);
    EXPECT_EQ(second.source, l);
    l->Detach(&first);  // not the current sink: nothing changes
    EXPECT_EQ(l->RequestData(3), kSuccess);
    EXPECT_EQ(second.bytes, "abc");
    EXPECT_EQ(first.bytes, "");
    l->Detach(&second);
    EXPECT_EQ(l->RequestData(3), kWaitingForInit);
    ASSERT_EQ(OpenAt(l, dir.File("f")), kSuccess);
    EXPECT_EQ(second.opened, 0) << "opened after its detach";
    engine->DestroyComponent(l);
}

// A transfer is told to the limiter that began it, to its end: a context changed in the
// middle ends it there, and the new limiter hears of nothing it did not begin.
TEST_F(LocalFileLoaderTest, ANewContextMidTransferEndsItWithTheOldLimiter) {
    const std::string path = dir.path() + "/f.bin";
    WriteText(path, LetterPattern(40000));
    RefCountPtr<RecordingLimiter> first(new RecordingLimiter), second(new RecordingLimiter);
    INetImpl* a = INetImpl::Acquire(true, nullptr);
    INetImpl* b = INetImpl::Acquire(true, nullptr);
    a->SetIOLimiter(first.get());
    b->SetIOLimiter(second.get());
    RecordingSink sink;
    LocalFileLoader* l = NewLoader();
    l->SetNetworkContext(a);
    l->Attach(&sink);
    ASSERT_EQ(OpenAt(l, path), kSuccess);
    ASSERT_EQ(l->RequestData(100), kSuccess);
    l->SetNetworkContext(a);  // the same limiter: the transfer goes on
    EXPECT_EQ(first->Calls(), "begin response:7");
    l->SetNetworkContext(b);
    while (l->RequestData(5000) == kSuccess) {
    }
    EXPECT_EQ(sink.bytes.size(), 40000u);
    EXPECT_EQ(first->Calls(), "begin response:7 end:7:0");
    EXPECT_EQ(first->bytes, 16384);
    EXPECT_EQ(second->Calls(), "");
    EXPECT_EQ(second->bytes, 0);
    // The next open is the new limiter's.
    ASSERT_EQ(OpenAt(l, path), kSuccess);
    while (l->RequestData(50000) == kSuccess) {
    }
    EXPECT_EQ(second->Calls(), "begin response:7 end:7:0");
    EXPECT_EQ(second->bytes, 40000);
    engine->DestroyComponent(l);
    a->Release();
    b->Release();
}

TEST_F(LocalFileStreamTest, CopiesASource) {
    const std::string content = LetterPattern(40000);
    WriteText(dir.File("in"), content);
    WriteText(dir.File("out"), "old content that must go");
    struct {
        std::string source;
        std::string expected;
    } cases[] = {{dir.File("in"), content}, {dir.File("empty"), ""}};
    WriteText(dir.File("empty"), "");
    for (const auto& c : cases) {
        auto* stream = static_cast<LocalFileStream*>(engine->CreateComponent(kLocalFileStream));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->Run(), kWaitingForInit);
        EXPECT_EQ(stream->Open(UTF8String(dir.File("out").c_str())), kSuccess);
        EXPECT_EQ(ReadText(dir.File("out")), "") << "opening truncates";
        LocalFileLoader* loader = NewLoader();
        loader->Attach(stream);
        ASSERT_EQ(OpenAt(loader, c.source), kSuccess);
        EXPECT_EQ(stream->Run(), kSuccess);
        EXPECT_EQ(ReadText(dir.File("out")), c.expected);
        engine->DestroyComponent(loader);
        engine->DestroyComponent(stream);
    }
    auto* stream = static_cast<LocalFileStream*>(engine->CreateComponent(kLocalFileStream));
    EXPECT_EQ(stream->Open(UTF8String(dir.path().c_str())), kFileOpenError);
    MediaBuffer* b = AllocateMediaBuffer(nullptr, 4);
    EXPECT_FALSE(stream->OnData(b)) << "no file open";
    b->Release();
    engine->DestroyComponent(stream);
}

namespace {
int StreamUnderLimit(const std::string& d) {
    IEngine* engine = Engine::Get();
    auto* stream = static_cast<LocalFileStream*>(engine->CreateComponent(kLocalFileStream));
    auto* loader = static_cast<LocalFileLoader*>(engine->CreateComponent(kLocalFileLoader));
    stream->Open(UTF8String((d + "/out").c_str()));
    loader->Attach(stream);
    LoadRequest r;
    r.url = UTF8String((d + "/in").c_str());
    loader->Open(r, nullptr);
    EngineStatus status = stream->Run();
    return status == kFileWriteError ? 0 : 1;
}
}  // namespace

// A write that falls short (here a file size limit) fails the copy.
TEST_F(LocalFileStreamTest, ShortWriteFailsTheCopy) {
    WriteText(dir.File("in"), LetterPattern(100000));
    EXPECT_EQ(InChildWithFileLimit(20000, StreamUnderLimit, dir.path()), 0);
}

// An empty path opened after another names no file: the one opened before
// is neither read again nor truncated.
TEST_F(LocalFileStreamTest, AnEmptyPathAfterAnotherOpensNothing) {
    WriteText(dir.File("f"), "kept");
    LocalFileLoader* loader = NewLoader();
    ASSERT_EQ(OpenAt(loader, dir.File("f")), kSuccess);
    EXPECT_EQ(OpenAt(loader, ""), kFileNotFound);
    int64_t size = 0;
    EXPECT_EQ(loader->GetSize(&size), kWaitingForInit);
    engine->DestroyComponent(loader);

    auto* stream = static_cast<LocalFileStream*>(engine->CreateComponent(kLocalFileStream));
    ASSERT_EQ(stream->Open(UTF8String(dir.File("out").c_str())), kSuccess);
    MediaBuffer* b = AllocateMediaBuffer(nullptr, 5);
    std::memcpy(b->data, "first", 5);
    b->length = 5;
    EXPECT_TRUE(stream->OnData(b));
    EXPECT_EQ(stream->Open(UTF8String("")), kFileOpenError);
    EXPECT_FALSE(stream->OnData(b)) << "no file open";
    b->Release();
    engine->DestroyComponent(stream);
    EXPECT_EQ(ReadText(dir.File("out")), "first");
}
