#pragma once
// The objects made for the user's default camera or microphone: when the user chooses another
// device they move to it. Devices are the process's, but each player tells only its own
// objects (kept by owner, a player's tag), on its own thread.
#include <algorithm>
#include <mutex>
#include <vector>

template <class Device>
class DefaultDeviceFollower {
public:
    virtual void FollowDefault(Device* device) = 0;

protected:
    ~DefaultDeviceFollower() = default;
};

template <class Device>
class DefaultDeviceFollowers {
public:
    using Follower = DefaultDeviceFollower<Device>;

    void AddDefaultFollower(Follower* follower, const void* owner)
    {
        std::lock_guard<std::mutex> hold(followersLock_);
        followers_.push_back({follower, owner});
    }
    void RemoveDefaultFollower(Follower* follower)
    {
        std::lock_guard<std::mutex> hold(followersLock_);
        std::erase_if(followers_, [follower](const Entry& f) { return f.follower == follower; });
    }
    // The owner's user chose another default device (null: none found, nothing moves).
    void DefaultDeviceChanged(Device* device, const void* owner)
    {
        if (!device)
            return;
        std::vector<Follower*> told;
        {
            std::lock_guard<std::mutex> hold(followersLock_);
            for (const Entry& f : followers_)
                if (f.owner == owner)
                    told.push_back(f.follower);
        }
        for (Follower* f : told)
            f->FollowDefault(device);
    }

protected:
    ~DefaultDeviceFollowers() = default;

private:
    struct Entry {
        Follower* follower;
        const void* owner;
    };
    std::mutex followersLock_;
    std::vector<Entry> followers_;
};

// Where an object made for the default device is told of a new one (no list: it is not),
// and its place there while it is: Start enters the follower, which leaves when this goes. A
// copy names the same list and owner but enters nothing.
template <class Device>
class DefaultDeviceFollowing {
public:
    DefaultDeviceFollowing() = default;
    DefaultDeviceFollowing(DefaultDeviceFollowers<Device>* list, const void* owner) : list_(list), owner_(owner) {}
    DefaultDeviceFollowing(const DefaultDeviceFollowing& other) : list_(other.list_), owner_(other.owner_) {}
    DefaultDeviceFollowing& operator=(const DefaultDeviceFollowing& other)
    {
        if (this != &other) {
            Stop();
            list_ = other.list_;
            owner_ = other.owner_;
        }
        return *this;
    }
    ~DefaultDeviceFollowing() { Stop(); }

    explicit operator bool() const { return list_ && owner_; }
    void Start(DefaultDeviceFollower<Device>* follower)
    {
        if (!*this || follower_)
            return;
        follower_ = follower;
        list_->AddDefaultFollower(follower, owner_);
    }
    void Stop()
    {
        if (follower_)
            list_->RemoveDefaultFollower(follower_);
        follower_ = nullptr;
    }

private:
    DefaultDeviceFollowers<Device>* list_ = nullptr;
    const void* owner_ = nullptr;
    DefaultDeviceFollower<Device>* follower_ = nullptr;
};
