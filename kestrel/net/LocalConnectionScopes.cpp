/*
 * Holds one slot per scope, index 0 for the machine and 1 for the user, which stays empty until a
 * Get with `create` fills it; the other methods work on whichever slots are filled.
 */
#include "kestrel/net/LocalConnectionScopes.h"

#include "host/MacLocalConnectionMemory.h"

LocalConnectionScopes::LocalConnectionScopes()
    : factory([](bool perUser) -> std::unique_ptr<LocalConnectionMemory> {
          return std::make_unique<MacLocalConnectionMemory>(perUser);
      }) {}

LocalConnectionScopes::~LocalConnectionScopes() { Reset(); }

LocalConnectionManager* LocalConnectionScopes::Get(bool perUser, bool create, bool* attachFailed) {
    std::unique_ptr<LocalConnectionManager>& manager = managers_[perUser ? 1 : 0];
    if (attachFailed) *attachFailed = false;
    if (manager || !create || !factory) return manager.get();
    std::unique_ptr<LocalConnectionMemory> memory = factory(perUser);
    // The slot stays empty, so a later Get with `create` asks the factory again.
    if (!memory) return nullptr;
    manager = std::make_unique<LocalConnectionManager>(std::move(memory));
    // The slot is already filled, so a Get for this scope from inside the callback returns this
    // manager.
    if (onCreate) onCreate(*manager);
    if (attachFailed) *attachFailed = manager->AttachFailed();
    return manager.get();
}

LocalConnectionManager* LocalConnectionScopes::First() const {
    return managers_[0] ? managers_[0].get() : managers_[1].get();
}

void LocalConnectionScopes::Idle() {
    for (auto& manager : managers_)
        if (manager) manager->Idle();
}

void LocalConnectionScopes::Reset() {
    for (auto& manager : managers_) manager.reset();
}
