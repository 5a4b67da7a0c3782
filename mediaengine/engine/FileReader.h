#pragma once
#include <atomic>
#include <cstdint>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/NetworkingParams.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/kernel/UTF8String.h"

class IEngine;
class MediaBuffer;

// How a reader makes and opens its loaders. params is handed to the loader's
// Open, and its tracer (when set) hears of every read; network is the context
// every loader's requests go through (its owner approves them, its limiter
// counts them; null for the loader's own default context).
struct FileReaderSettings {
    int32_t loaderType = kLocalFileLoader;
    NetworkingParams* params = nullptr;
    INet* network = nullptr;
    IEngine* engine = nullptr;
};

// Reads one resource whole through a loader component, synchronously.
class FileReader : public IDataInput {
public:
    explicit FileReader(const FileReaderSettings& settings);
    ~FileReader() override;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    EngineStatus Read(const LoadRequest& request);
    // The buffer of a successful read, handed over (null otherwise).
    MediaBuffer* ReadFile(const LoadRequest& request, int32_t* status);
    // A new opened loader for the caller (who attaches its own input and
    // destroys it through the engine), or null.
    LoaderComponent* OpenLoader(const LoadRequest& request);
    // Hands over whatever the last read delivered.
    MediaBuffer* TakeLoaded();

    // Makes this and later reads fail with 40 and stops the one under way.
    void Abort();
    void ResumeReads() { aborted = false; }
    void SetLoaderType(int32_t type) { settings_.loaderType = type; }
    void SetParams(NetworkingParams* params) { settings_.params = params; }
    void SetNetwork(INet* network) { settings_.network = network; }
    const FileReaderSettings& Settings() const { return settings_; }

    bool OnData(MediaBuffer* buffer) override;
    void SetSource(IByteSource*) override {}

    // Set from the owner's thread to make pending and later reads give up.
    std::atomic<bool> aborted{false};
    UTF8String effectiveUrl;
    UTF8String lastUrl;
    UTF8String lastModified;
    UTF8String etag;

private:
    LoaderComponent* MakeLoader();
    void PassValidators(LoaderComponent* loader, const LoadRequest& request);

    FileReaderSettings settings_;
    MediaBuffer* loaded_ = nullptr;
    LoaderComponent* loader_ = nullptr;
    Mutex lock_;
};

// A FileReader's read on its own "FileLoaderThread".
class FileLoadJob {
public:
    FileLoadJob(const FileReaderSettings& settings, const LoadRequest& request);
    ~FileLoadJob();
    FileLoadJob(const FileLoadJob&) = delete;
    FileLoadJob& operator=(const FileLoadJob&) = delete;

    bool Start();
    void Join();
    // The buffer when the read succeeded (handed over), else null.
    MediaBuffer* GetResult(int32_t* status);
    MediaBuffer* TakeResult() { return reader.TakeLoaded(); }

    FileReader reader;

private:
    static void Entry(Thread* thread, void* job);

    Thread thread_;
    Event done_;
    LoadRequest request_;
    MediaBuffer* result_ = nullptr;
    int32_t status_ = kGenericError;
    bool started_ = false;
};
