/*
 * Links players into a list through their own next pointers and builds the output each one plays
 * through. The list owns nothing, so a player has to be removed before it is destroyed. One mutex
 * guards the list and another the two installed callbacks, which are copied out under it and
 * called once it is released.
 */
#include "kestrel/media/sound/StreamAudioRegistry.h"

#include "kestrel/media/microphone/DuplexStreamAudioOutput.h"
#include "kestrel/media/microphone/EnhancedAudioManager.h"
#include "kestrel/media/sound/StreamAudioOutput.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"

StreamAudioRegistry& StreamAudioRegistry::Shared()
{
    static StreamAudioRegistry registry;
    return registry;
}

void StreamAudioRegistry::Add(StreamAudioPlayer* player)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A player must not be in the list already: adding the head again would make it its own
    // successor, and Count would never return.
    player->next = head_;
    head_ = player;
}

void StreamAudioRegistry::Remove(StreamAudioPlayer* player)
{
    std::lock_guard<std::mutex> hold(lock_);
    // link points at the pointer that leads to the current player, so the head is unlinked like
    // any other.
    for (StreamAudioPlayer** link = &head_; *link; link = &(*link)->next)
        if (*link == player) {
            *link = player->next;
            player->next = nullptr;
            return;
        }
}

bool StreamAudioRegistry::AllSilent()
{
    std::lock_guard<std::mutex> hold(lock_);
    for (StreamAudioPlayer* p = head_; p; p = p->next)
        if (!p->Silent())
            return false;
    return true;
}

std::shared_ptr<SecurityContext> StreamAudioRegistry::FirstUnreadable(
    const std::function<bool(const SecurityContext*)>& readable)
{
    // readable runs under this lock, which is not recursive, so it must not call Add, Remove or
    // Count.
    std::lock_guard<std::mutex> hold(lock_);
    for (StreamAudioPlayer* p = head_; p; p = p->next)
        if (std::shared_ptr<SecurityContext> content = p->Content(); content && !readable(content.get()))
            return content;
    return nullptr;
}

void StreamAudioRegistry::ForEach(const std::function<void(StreamAudioPlayer*)>& visit)
{
    for (StreamAudioPlayer* p = head_; p;) {
        // Read before the visit, since Remove clears next: a visit may remove its own player, but
        // not the one that follows.
        StreamAudioPlayer* next = p->next;
        visit(p);
        p = next;
    }
}

int32_t StreamAudioRegistry::Count()
{
    std::lock_guard<std::mutex> hold(lock_);
    int32_t n = 0;
    for (StreamAudioPlayer* p = head_; p; p = p->next)
        ++n;
    return n;
}

void StreamAudioRegistry::ReopenAll()
{
    ForEach([](StreamAudioPlayer* p) { p->ReopenOutput(); });
}

void StreamAudioRegistry::StopAll()
{
    ForEach([](StreamAudioPlayer* p) { p->StopOutput(); });
}

void StreamAudioRegistry::SetDeviceChooser(std::function<std::string()> chooser)
{
    std::lock_guard<std::mutex> hold(factoryLock_);
    chooser_ = std::move(chooser);
}

bool StreamAudioRegistry::HasSystemOutputs()
{
    std::lock_guard<std::mutex> hold(factoryLock_);
    return bool(system_);
}

std::string StreamAudioRegistry::ChosenDevice()
{
    // Called on a copy outside the lock, so a chooser may itself call SetDeviceChooser without
    // deadlock.
    std::function<std::string()> choose;
    {
        std::lock_guard<std::mutex> hold(factoryLock_);
        choose = chooser_;
    }
    return choose ? choose() : std::string();
}

void StreamAudioRegistry::SetSystemOutputs(OutputFactory factory)
{
    std::lock_guard<std::mutex> hold(factoryLock_);
    system_ = std::move(factory);
}

std::unique_ptr<StreamAudioOutput> StreamAudioRegistry::MakeSystemOutput(StreamAudioPlayer* player)
{
    OutputFactory make;
    {
        std::lock_guard<std::mutex> hold(factoryLock_);
        make = system_;
    }
    return make ? make(player) : nullptr;
}

std::unique_ptr<StreamAudioOutput> StreamAudioRegistry::MakeOutput(StreamAudioPlayer* player)
{
    // Holding the shared pointer keeps the kit alive until the output takes it over.
    if (enhanced_)
        if (std::shared_ptr<DuplexAudioKit> kit = enhanced_->ActiveKitShared())
            return std::make_unique<DuplexStreamAudioOutput>(player, MakeSystemOutput(player), std::move(kit));
    return MakeSystemOutput(player);
}
