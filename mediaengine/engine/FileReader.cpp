#include "mediaengine/engine/FileReader.h"

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/kernel/IKernel.h"

namespace {

int64_t NowNs() {
    IKernel* kernel = GetKernel();
    return kernel ? kernel->GetMonotonicTime() : 0;
}

bool SameText(const UTF8String& a, const UTF8String& b) { return UTF8String::Compare(a, b) == 0; }

}  // namespace

FileReader::FileReader(const FileReaderSettings& settings) : settings_(settings) { lock_.Init(); }

FileReader::~FileReader() {
    if (loaded_) loaded_->Release();
    if (loader_ && settings_.engine) settings_.engine->DestroyComponent(loader_);
    lock_.Destroy();
}

LoaderComponent* FileReader::MakeLoader() {
    if (!settings_.engine) return nullptr;
    EngineComponent* made = settings_.engine->CreateComponent(settings_.loaderType);
    auto* loader = dynamic_cast<LoaderComponent*>(made);
    // A type that makes something other than a loader is no loader.
    if (made && !loader) settings_.engine->DestroyComponent(made);
    return loader;
}

void FileReader::PassValidators(LoaderComponent* loader, const LoadRequest& request) {
    if (SameText(request.url, lastUrl) && lastModified.length != 0 && etag.length != 0) {
        loader->SetLastModified(lastModified);
        loader->SetETag(etag);
    }
}

EngineStatus FileReader::Read(const LoadRequest& request) {
    const int64_t start = NowNs();
    // The params' tracer of now: its owner may have replaced it since the last read.
    RequestTracer* tracer = settings_.params ? settings_.params->tracer : nullptr;
    int64_t token = 0;
    if (tracer) token = tracer->BeginTrace("utils.readFile", request.url.data, &start);
    EngineStatus result;
    LoaderComponent* candidate = MakeLoader();
    if (candidate) {
        MutexLocker l(&lock_);
        if (loader_) settings_.engine->DestroyComponent(loader_);
        loader_ = candidate;
    }
    if (!candidate) {
        result = kComponentCreationFailure;
    } else {
        loader_->SetNetworkContext(settings_.network);
        loader_->Attach(this);
        PassValidators(loader_, request);
        result = loader_->Open(request, settings_.params);
        if (result == kSuccess && aborted) result = kOperationAborted;
        if (result == kSuccess) result = loader_->RequestAll();
        if (result == kSuccess) {
            effectiveUrl = loader_->GetURL();
            // Remembered so that the next read of the same URL can be
            // conditional.
            lastUrl = request.url;
            lastModified = loader_->GetLastModified();
            etag = loader_->GetETag();
        }
        loader_->Attach(nullptr);
    }
    if (tracer) {
        const int64_t elapsed = NowNs() - start;
        tracer->EndTrace(token, &elapsed);
    }
    return result;
}

MediaBuffer* FileReader::ReadFile(const LoadRequest& request, int32_t* status) {
    if (aborted) {
        *status = kOperationAborted;
        return nullptr;
    }
    *status = Read(request);
    return *status == kSuccess ? TakeLoaded() : nullptr;
}

LoaderComponent* FileReader::OpenLoader(const LoadRequest& request) {
    LoaderComponent* loader = MakeLoader();
    if (!loader) return nullptr;
    loader->SetNetworkContext(settings_.network);
    PassValidators(loader, request);
    if (loader->Open(request, settings_.params) != kSuccess) {
        settings_.engine->DestroyComponent(loader);
        return nullptr;
    }
    return loader;
}

void FileReader::Abort() {
    MutexLocker l(&lock_);
    aborted = true;
    if (loader_) loader_->Abort();
}

MediaBuffer* FileReader::TakeLoaded() {
    MediaBuffer* b = loaded_;
    loaded_ = nullptr;
    return b;
}

bool FileReader::OnData(MediaBuffer* buffer) {
    if (!buffer || buffer->length == 0) return true;
    buffer->AddRef();
    if (loaded_) loaded_->Release();
    loaded_ = buffer;
    return true;
}

// ---- FileLoadJob ----

FileLoadJob::FileLoadJob(const FileReaderSettings& settings, const LoadRequest& request)
    : reader(settings), request_(request) {
    thread_.Create();
    done_.Init(false);
}

FileLoadJob::~FileLoadJob() {
    if (started_) Join();
    if (result_) result_->Release();
    thread_.Destroy();
    done_.Destroy();
}

bool FileLoadJob::Start() {
    started_ = thread_.Start("FileLoaderThread", Entry, this);
    return started_;
}

void FileLoadJob::Join() {
    if (started_) done_.Wait(&kWaitForever);
    thread_.Join(&kWaitForever);
}

void FileLoadJob::Entry(Thread*, void* argument) {
    auto* job = static_cast<FileLoadJob*>(argument);
    if (job->reader.aborted) {
        job->status_ = kOperationAborted;
    } else {
        job->status_ = job->reader.Read(job->request_);
        if (job->status_ == kSuccess) job->result_ = job->reader.TakeLoaded();
    }
    job->done_.Signal();
}

MediaBuffer* FileLoadJob::GetResult(int32_t* status) {
    *status = status_;
    if (status_ != kSuccess) return nullptr;
    MediaBuffer* b = result_;
    result_ = nullptr;
    return b;
}
