#include "kestrel/net/LocalConnectionManager.h"

#include <strings.h>

#include <algorithm>

#include "host/LocalConnectionMemory.h"
#include "host/PlatformTime.h"

namespace {

// The manager's hold on the segment for a span of work, released on every way out.
class SegmentHold {
public:
    explicit SegmentHold(LocalConnectionMemory& memory) : memory_(memory), held_(memory.Lock() != 0) {}
    ~SegmentHold() {
        if (held_) memory_.Unlock();
    }
    SegmentHold(const SegmentHold&) = delete;
    SegmentHold& operator=(const SegmentHold&) = delete;
    bool Held() const { return held_; }
    void Release() {
        if (held_) memory_.Unlock();
        held_ = false;
    }

private:
    LocalConnectionMemory& memory_;
    bool held_;
};

}  // namespace

LocalConnectionManager::LocalConnectionManager(std::unique_ptr<LocalConnectionMemory> memory)
    : memory_(std::move(memory)) {}

LocalConnectionManager::~LocalConnectionManager() {
    Shutdown();
    // Queued messages go unsent, without results.
    queue_.clear();
}

bool LocalConnectionManager::AttachFailed() const {
    return memory_ && memory_->error && memory_->errorKind == LocalConnectionMemory::kErrorTooManyFiles;
}

bool LocalConnectionManager::AddConnection(std::unique_ptr<LocalConnectionListener> listener) {
    if (!listener) return false;
    // A listener whose owner went may carry the address of a new object.
    DropDeadListeners();
    // One connection per object.
    for (const auto& l : listeners_)
        if (l->Owner() == listener->Owner()) return false;
    if (!memory_) return true;
    SegmentHold hold(*memory_);
    if (!hold.Held()) return true;
    const std::string& name = listener->Name();
    auto add = [&] {
        return memory_->AddName(name.c_str(), listener->sandboxType, listener->sandboxType, listener->VersionChar());
    };
    // Connections of this player that were given up may still hold the name: what nothing
    // counts goes first, then what only cycles hold.
    bool added = add();
    for (bool full : {false, true}) {
        if (added || !reclaim) break;
        reclaim(full);
        DropDeadListeners();
        added = add();
    }
    if (added) listeners_.insert(listeners_.begin(), std::move(listener));
    return added;
}

bool LocalConnectionManager::RemoveConnection(const void* owner) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l->Owner() == owner; });
    if (it == listeners_.end()) return false;
    std::shared_ptr<LocalConnectionListener> listener = std::move(*it);
    listeners_.erase(it);
    listener->removed = true;
    return memory_ && memory_->RemoveName(listener->Name().c_str(), listener->sandboxType);
}

int32_t LocalConnectionManager::GetListenerVersion(const std::string& name, int32_t senderSandboxType) {
    return memory_ ? memory_->FindValue(name.c_str(), senderSandboxType) : 0;
}

bool LocalConnectionManager::Enqueue(std::unique_ptr<LocalConnectionMessage> message) {
    if (!message || message->data.empty() || message->data.size() > size_t(kMaxMessageBytes)) return false;
    queue_.push_back(std::move(message));
    return true;
}

void LocalConnectionManager::DropDeadListeners() {
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if ((*it)->OwnerAlive()) {
            ++it;
            continue;
        }
        if (memory_) memory_->RemoveName((*it)->Name().c_str(), (*it)->sandboxType);
        (*it)->removed = true;
        it = listeners_.erase(it);
    }
}

bool LocalConnectionManager::ProcessOutgoing() {
    if (queue_.empty() || !memory_) return false;
    int32_t result = kPostBusy;
    {
        SegmentHold hold(*memory_);
        if (!hold.Held()) return false;
        const LocalConnectionMessage& m = *queue_.front();
        result = memory_->PostMessage(m.data.data(), int32_t(m.data.size()), m.senderSwfVersion, m.builtForVersion,
                                      m.senderSandboxType);
    }
    // The slot is taken by another message: this one waits.
    if (result == kPostBusy) return true;
    std::unique_ptr<LocalConnectionMessage> done = std::move(queue_.front());
    queue_.erase(queue_.begin());
    done->OnResult(result == kPostDone);
    return true;
}

void LocalConnectionManager::Idle() {
    if ((listeners_.empty() && queue_.empty()) || !memory_) return;
    SegmentHold hold(*memory_);
    if (!hold.Held()) return;
    DropDeadListeners();
    memory_->DropStaleMessage();
    // A waiting message for one of this player's listeners is taken out of the slot.
    std::vector<uint8_t> copy;
    std::shared_ptr<LocalConnectionListener> target;
    char name[kTargetBufferSize];
    if (memory_->GetTargetName(name, int32_t(sizeof name))) {
        for (const auto& l : listeners_) {
            if (strcasecmp(l->Name().c_str(), name) == 0) {
                target = l;
                break;
            }
        }
        const void* data = nullptr;
        int32_t length = 0;
        if (target && memory_->GetMessage(&data, &length)) {
            // Never more than the message area, whatever another process wrote as the length.
            length = std::min(length, kMaxMessageBytes);
            const auto* bytes = static_cast<const uint8_t*>(data);
            copy.assign(bytes, bytes + length);
            memory_->ClearMessage();
        } else {
            target = nullptr;
        }
    }
    hold.Release();
    LocalConnectionViolation violation;
    if (target) target->Deliver(copy.data(), int32_t(copy.size()), violation);
    const bool sent = ProcessOutgoing();
    if (violation.present && onViolation) onViolation(violation);
    // A conversation goes on in either direction: a delivery or a message worked on.
    if (target || sent) lastActivity_ = clock ? clock() : double(PlatformGetMilliseconds());
}

void LocalConnectionManager::Shutdown() {
    for (const auto& l : listeners_) {
        if (memory_) memory_->RemoveName(l->Name().c_str(), l->sandboxType);
        l->removed = true;
    }
    listeners_.clear();
}
