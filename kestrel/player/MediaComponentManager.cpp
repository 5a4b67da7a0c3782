#include "kestrel/player/MediaComponentManager.h"

#include <algorithm>

void MediaComponentManager::AddComponent(KestrelVideo::MediaComponent* component) {
    if (!component) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    components_.push_back(component);
}

void MediaComponentManager::RemoveComponent(KestrelVideo::MediaComponent* component) {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    while (current_ == component && component && servicingThread_ != std::this_thread::get_id()) {
        hold.unlock();
        std::this_thread::yield();
        hold.lock();
    }
    components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
}

bool MediaComponentManager::ServiceComponents() {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    bool worked = false;
    // The count is read again after every call: services add and remove components.
    for (size_t i = 0; i < components_.size(); ++i) {
        KestrelVideo::MediaComponent* c = components_[i];
        current_ = c;
        servicingThread_ = std::this_thread::get_id();
        hold.unlock();
        const bool did = c->service();
        hold.lock();
        worked = worked || did;
        current_ = nullptr;
        servicingThread_ = std::thread::id();
    }
    return worked;
}

void MediaComponentManager::DisplayContextReleased() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (size_t i = 0; i < components_.size(); ++i) components_[i]->displayContextReleased();
}

void MediaComponentManager::DisplayContextChanged() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (size_t i = 0; i < components_.size(); ++i) components_[i]->displayContextChanged();
}

size_t MediaComponentManager::Count() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return components_.size();
}
