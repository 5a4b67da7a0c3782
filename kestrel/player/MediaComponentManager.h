#pragma once
// The objects beside the player that want a turn in every network idle step (the media engine's
// road into the network, video pipelines, stream sources, stage-video planes), and hear when the
// view's display context goes and comes back. Any thread may add or remove one; a removal waits
// while another thread is inside that component's service.
#include <thread>
#include <vector>

#include "core/PlatformCriticalSection.h"

namespace KestrelVideo {

class MediaComponent {
public:
    virtual ~MediaComponent() = default;
    // Pending work done; true when there was some, or more is pending.
    virtual bool service() = 0;
    // The view's display context is being freed.
    virtual void displayContextReleased() {}
    // The view has a new display context.
    virtual void displayContextChanged() {}
};

}  // namespace KestrelVideo

class MediaComponentManager {
public:
    // A component added twice is serviced twice a pass.
    void AddComponent(KestrelVideo::MediaComponent* component);
    // Every occurrence goes, the others keep their order. Returns once no other thread is
    // inside the component's service; from inside a service (its own or another's) at once.
    void RemoveComponent(KestrelVideo::MediaComponent* component);
    // Each component once, in order, without the lock held (a service may add or remove
    // components, itself too); true when any did work.
    bool ServiceComponents();
    void DisplayContextReleased();
    void DisplayContextChanged();
    size_t Count();

private:
    // Held through the player's critical section, so that an out-of-memory abort inside a
    // notice lets go of it.
    TMutex lock_;
    std::vector<KestrelVideo::MediaComponent*> components_;
    KestrelVideo::MediaComponent* current_ = nullptr;
    std::thread::id servicingThread_{};
};
