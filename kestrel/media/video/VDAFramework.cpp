/*
 * Publishes one process-wide pointer to the decoder functions and drives single sessions through
 * it. Load takes the pointer into the session object and has to come before Create; Decode and
 * Flush work on the session that Create made until Destroy ends it. Only the pointer is stored, so
 * the function table must outlive the sessions that loaded it.
 */
#include "kestrel/media/video/VDAFramework.h"

#include <atomic>

#include "kestrel/media/MediaLog.h"

namespace KestrelVideo {

namespace {
std::atomic<const VDAFunctions*> installedVDAFunctions{nullptr};
}

void InstallVDAFunctions(const VDAFunctions* functions) { installedVDAFunctions.store(functions, std::memory_order_release); }

const VDAFunctions* InstalledVDAFunctions() { return installedVDAFunctions.load(std::memory_order_acquire); }

bool VDASession::Load() {
    // The installed functions stand in for the framework: present or absent for the process.
    const VDAFunctions* f = InstalledVDAFunctions();
    // A table with even one of the four functions missing counts as no table, so the calls below
    // need no test of their own.
    functions_ = f && f->create && f->decode && f->flush && f->destroy ? f : nullptr;
    if (!functions_) MediaLogError(MediaLogCategory::kVDA, -1, "Failed to initialize framework properly");
    return functions_ != nullptr;
}

int32_t VDASession::Create(const VDADecoderConfiguration& configuration, const VDAImageAttributes& attributes,
                           VDADecoderOutputCallback callback, void* context) {
    Destroy();
    if (!functions_) return -1;
    VDADecoderSession* created = nullptr;
    const int32_t status = functions_->create(&configuration, &attributes, callback, context, &created);
    MediaLogError(MediaLogCategory::kVDA, status, "Failed to start session");
    // Status 0 without a session still counts as a failure and becomes -1.
    if (status != 0 || !created) return status != 0 ? status : -1;
    session_ = created;
    return 0;
}

int32_t VDASession::Decode(const uint8_t* data, int32_t length, const VDAFrameInfo& info) {
    return session_ ? functions_->decode(session_, 0, data, length, &info) : -1;
}

void VDASession::Flush(uint32_t flags) {
    if (!session_) return;
    if (flags == kVDAFlushDiscard) MediaLog(MediaLogCategory::kVDA, 4, "Flushing decoder");
    functions_->flush(session_, flags);
}

void VDASession::Destroy() {
    if (session_) functions_->destroy(session_);
    session_ = nullptr;
}

void VDASession::EndOfStream() {
    if (session_) MediaLog(MediaLogCategory::kVDA, 4, "Sending EOS to decoder");
    // Emitting comes first: destroying the session straight away would lose the pictures it still
    // holds.
    Flush(kVDAFlushEmit);
    Destroy();
}

}  // namespace KestrelVideo
