/*
 * Keeps one process-wide factory by reference count: the first request creates it, later ones
 * share it, and the final release destroys it. Creation and counting happen under one lock, so a
 * returned pointer already holds its reference.
 */
#include "modules/text/view/ViewFactory.h"

#include <mutex>

#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/TextView.h"

namespace textview {

namespace {

// Guards the factory pointer and its count; views and nodes take no lock.
std::recursive_mutex gFactoryLock;
ViewFactory* gFactory = nullptr;
uint32_t gReferences = 0;

}  // namespace

ViewFactory::ViewFactory(uint32_t factoryFlag) : support(new LayoutSupport), flag(factoryFlag) {}

ViewFactory::~ViewFactory() { delete support; }

ViewFactory* GetViewFactory(uint32_t flag) {
    std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
    // The flag matters only here; later calls get the existing factory with its first flag.
    if (gFactory == nullptr) gFactory = new ViewFactory(flag);
    ++gReferences;
    return gFactory;
}

uint32_t ViewFactoryReferences() {
    std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
    return gFactory != nullptr ? gReferences : 0;
}

void ViewFactory::Release() {
    std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
    const uint32_t was = gReferences;
    if (was > 0) gReferences = was - 1;
    if (was <= 1) {
        // Cleared before destruction, so that the next GetViewFactory builds a new factory.
        if (gFactory == this) gFactory = nullptr;
        gReferences = 0;
        // The mutex is a global, so hold can still unlock it once the object is gone.
        delete this;
    }
}

TextView* ViewFactory::CreateView(TextViewHost* host) {
    std::lock_guard<std::recursive_mutex> hold(gFactoryLock);
    // Only the low byte of flag is passed on: 0x101 arrives as 1.
    return new TextView(support, host, uint8_t(flag));
}

}  // namespace textview
