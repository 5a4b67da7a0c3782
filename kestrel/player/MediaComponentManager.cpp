/*
 * Gives registered components their turns and passes on display-context notices, from one list
 * under one lock. ServiceComponents releases the lock around each service call and leaves the
 * component and its thread in current_ and servicingThread_, where RemoveComponent sees whether it
 * must wait.
 */
#include "kestrel/player/MediaComponentManager.h"

#include <algorithm>

void MediaComponentManager::AddComponent(KestrelVideo::MediaComponent* component) {
    if (!component) return;
    CriticalSectionLock hold(lock_.section());
    components_.push_back(component);
}

void MediaComponentManager::RemoveComponent(KestrelVideo::MediaComponent* component) {
    CriticalSectionHold hold(lock_.section());
    // current_ is null between services, so without the null test removing null would wait
    // endlessly on an idle manager. A component removed from within its own service must not wait,
    // since its own thread would have to finish first.
    while (current_ == component && component && servicingThread_ != std::this_thread::get_id()) {
        hold.Release();
        std::this_thread::yield();
        hold.Reacquire();
    }
    components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
}

bool MediaComponentManager::ServiceComponents() {
    CriticalSectionHold hold(lock_.section());
    bool worked = false;
    // The count is read again after every call: services add and remove components.
    for (size_t i = 0; i < components_.size(); ++i) {
        KestrelVideo::MediaComponent* c = components_[i];
        current_ = c;
        servicingThread_ = std::this_thread::get_id();
        hold.Release();
        const bool did = c->service();
        hold.Reacquire();
        worked = worked || did;
        current_ = nullptr;
        servicingThread_ = std::thread::id();
    }
    return worked;
}

void MediaComponentManager::DisplayContextReleased() {
    CriticalSectionLock hold(lock_.section());
    // Unlike service, the notices run with the lock held, so other threads' adds and removals wait
    // until all have gone out.
    for (size_t i = 0; i < components_.size(); ++i) components_[i]->displayContextReleased();
}

void MediaComponentManager::DisplayContextChanged() {
    CriticalSectionLock hold(lock_.section());
    for (size_t i = 0; i < components_.size(); ++i) components_[i]->displayContextChanged();
}

size_t MediaComponentManager::Count() {
    CriticalSectionLock hold(lock_.section());
    return components_.size();
}
