/*
 * Reads small files from a scratch directory through FileReader and checks the status, the bytes
 * and the traces that come back. The fixture gets an engine before each test and links settings to
 * params and params to a tracer, so a test redirects the traces by changing params alone. Reads
 * run either directly with ReadFile or on a thread of their own through FileLoadJob, in the order
 * Start, Join, GetResult. A buffer that comes back belongs to the caller, who releases it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

// The token is the number of traces begun so far, 1 for the first. EndTrace compares it with the
// current count, so the check holds only while one trace ends before the next begins.
struct RecordingTracer : RequestTracer {
    std::vector<std::string> begun;
    std::vector<int64_t> ended;
    int64_t BeginTrace(const char* name, const char* detail, const int64_t* startNs) override {
        begun.push_back(std::string(name) + " " + detail);
        EXPECT_NE(startNs, nullptr);
        return static_cast<int64_t>(begun.size());
    }
    void EndTrace(int64_t token, const int64_t* elapsedNs) override {
        EXPECT_EQ(token, static_cast<int64_t>(begun.size()));
        ended.push_back(*elapsedNs);
    }
};

std::string BufferText(MediaBuffer* b) {
    return std::string(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->length));
}

LoadRequest WholeFile(const std::string& path) {
    LoadRequest r;
    r.url = UTF8String(path.c_str());
    r.wholeFile = 1;
    return r;
}

class FileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetKernel(), nullptr);
        engine = Engine::Get();
        settings.engine = engine;
        params.tracer = &tracer;
        settings.params = &params;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it. It holds 25 bytes: 8 in the first line and 17 in the
        // second, newlines included.
        std::ofstream(dir.File("manifest"), std::ios::binary) << "#EXTM3U\n#EXT-X-VERSION:3\n";
    }
    void TearDown() override {
        engine->Release();
        // The kernel goes after the engine, and SetUp of the next test checks that none is left.
        Kernel::Release();
    }
    IEngine* engine = nullptr;
    RecordingTracer tracer;
    NetworkingParams params;
    FileReaderSettings settings;
    ScratchDir dir;
};

}  // namespace

TEST_F(FileReaderTest, ReadsWholeResourcesAndTracesEachRead) {
    const std::string url = dir.File("manifest");
    struct {
        int32_t loaderType;
        std::string path;
        int32_t status;
    } cases[] = {
        {kLocalFileLoader, url, kSuccess},
        {kLocalFileLoader, dir.File("missing"), kFileNotFound},
        {1000, url, kComponentCreationFailure},
        // The engine makes this type, but it is no loader.
        {kAVCParameterSetParser, url, kComponentCreationFailure},
    };
    for (const auto& c : cases) {
        // A fresh tracer for each case keeps the expected counts at one.
        RecordingTracer t;
        params.tracer = &t;
        settings.loaderType = c.loaderType;
        FileReader reader(settings);
        int32_t status = -1;
        MediaBuffer* b = reader.ReadFile(WholeFile(c.path), &status);
        EXPECT_EQ(status, c.status) << c.path << " " << c.loaderType;
        ASSERT_EQ(t.begun.size(), 1u);
        EXPECT_EQ(t.begun[0], "utils.readFile " + c.path);
        ASSERT_EQ(t.ended.size(), 1u) << "ended even when the read fails";
        EXPECT_GE(t.ended[0], 0);
        if (c.status == kSuccess) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(BufferText(b), "#EXTM3U\n#EXT-X-VERSION:3\n");
            EXPECT_EQ(std::string(reader.effectiveUrl.data), c.path);
            // ReadFile has already passed the buffer on, so the reader has nothing left to give
            // and the release below is the caller's.
            EXPECT_EQ(reader.TakeLoaded(), nullptr) << "handed over once";
            b->Release();
        } else {
            EXPECT_EQ(b, nullptr);
        }
    }
}

// The trace goes to whatever tracer the parameters hold at the time of the read.
TEST_F(FileReaderTest, ReadsAreTracedToTheParametersCurrentTracer) {
    FileReader reader(settings);
    int32_t status = -1;
    MediaBuffer* b = reader.ReadFile(WholeFile(dir.File("manifest")), &status);
    ASSERT_EQ(status, kSuccess);
    b->Release();
    EXPECT_EQ(tracer.begun.size(), 1u);
    RecordingTracer later;
    params.tracer = &later;
    b = reader.ReadFile(WholeFile(dir.File("manifest")), &status);
    ASSERT_EQ(status, kSuccess);
    b->Release();
    EXPECT_EQ(tracer.begun.size(), 1u);
    EXPECT_EQ(later.begun.size(), 1u);
    EXPECT_EQ(later.ended.size(), 1u);
    params.tracer = nullptr;
    b = reader.ReadFile(WholeFile(dir.File("manifest")), &status);
    ASSERT_EQ(status, kSuccess);
    b->Release();
    EXPECT_EQ(later.begun.size(), 1u) << "no tracer, no trace";
}

TEST_F(FileReaderTest, AbortedReaderCreatesNoLoader) {
    FileReader reader(settings);
    reader.aborted = true;
    int32_t status = -1;
    EXPECT_EQ(reader.ReadFile(WholeFile(dir.File("manifest")), &status), nullptr);
    // The abort is noticed before a trace begins, unlike a missing file, whose trace is begun and
    // ended.
    EXPECT_EQ(status, kOperationAborted);
    EXPECT_TRUE(tracer.begun.empty());
}

TEST_F(FileReaderTest, EmptyBuffersLeaveTheLoadedOneAlone) {
    FileReader reader(settings);
    MediaBuffer* full = AllocateMediaBuffer(nullptr, 3);
    MediaBuffer* empty = AllocateMediaBuffer(nullptr, 0);
    EXPECT_TRUE(reader.OnData(empty));
    EXPECT_EQ(reader.TakeLoaded(), nullptr);
    reader.OnData(full);
    reader.OnData(empty);
    MediaBuffer* got = reader.TakeLoaded();
    EXPECT_EQ(got, full);
    // got and full are the same buffer, released twice: once for the reference the reader handed
    // over and once for the one from the allocation.
    got->Release();
    full->Release();
    empty->Release();
}

TEST_F(FileReaderTest, OpenLoaderHandsAnOpenLoaderToTheCaller) {
    FileReader reader(settings);
    EXPECT_EQ(reader.OpenLoader(WholeFile(dir.File("missing"))), nullptr);
    LoaderComponent* loader = reader.OpenLoader(WholeFile(dir.File("manifest")));
    ASSERT_NE(loader, nullptr);
    int64_t size = 0;
    EXPECT_EQ(loader->GetSize(&size), kSuccess);
    EXPECT_EQ(size, 25);
    // The caller owns the loader and gives it back through the engine that made it.
    engine->DestroyComponent(loader);
}

TEST_F(FileReaderTest, JobsReadOnTheirOwnThreads) {
    std::ofstream(dir.File("second"), std::ios::binary) << std::string(70000, 'x');
    struct {
        std::string path;
        bool abort;
        int32_t status;
        size_t size;
    } cases[] = {{dir.File("manifest"), false, kSuccess, 25},
                 {dir.File("second"), false, kSuccess, 70000},
                 {dir.File("missing"), false, kFileNotFound, 0},
                 {dir.File("manifest"), true, kOperationAborted, 0}};
    // The jobs share params, and RecordingTracer has no lock and expects one trace at a time, so
    // it could not serve them.
    params.tracer = nullptr;
    // Jobs are held by pointer, so a job stays at its address while the vector grows.
    std::vector<std::unique_ptr<FileLoadJob>> jobs;
    for (const auto& c : cases) {
        jobs.push_back(std::make_unique<FileLoadJob>(settings, WholeFile(c.path)));
        jobs.back()->reader.aborted = c.abort;
    }
    // The jobs are started before the first is joined, so their reads may overlap.
    for (auto& job : jobs) ASSERT_TRUE(job->Start());
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i]->Join();
        int32_t status = -1;
        MediaBuffer* b = jobs[i]->GetResult(&status);
        EXPECT_EQ(status, cases[i].status) << i;
        if (cases[i].status == kSuccess) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(static_cast<size_t>(b->length), cases[i].size);
            b->Release();
        } else {
            EXPECT_EQ(b, nullptr);
        }
        EXPECT_EQ(jobs[i]->TakeResult(), nullptr) << i;
    }
}
