#pragma once
// The process's cameras as the players look them up: by index string, the ones listed now,
// and a new look at the hardware; and the objects that follow the user's default camera.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class CoreCamera;

// A camera object made for the default camera: moves to the one the user chooses.
class DefaultCameraFollower {
public:
    virtual void FollowDefault(CoreCamera* camera) = 0;

protected:
    ~DefaultCameraFollower() = default;
};

class CameraDirectory {
public:
    // The camera whose index string is exactly this one (made on its first lookup), or null.
    virtual CoreCamera* FindCamera(const std::string& index) = 0;
    // Every camera listed now (the device list is built first when it was not yet).
    virtual std::vector<CoreCamera*> ListedCameras() = 0;
    virtual void Rescan() = 0;

    // Followers are kept by owner (a player's tag): the cameras are the process's, but each
    // player tells only its own objects, on its own thread.
    void AddDefaultFollower(DefaultCameraFollower* follower, const void* owner)
    {
        std::lock_guard<std::mutex> hold(followersLock_);
        followers_.push_back({follower, owner});
    }
    void RemoveDefaultFollower(DefaultCameraFollower* follower)
    {
        std::lock_guard<std::mutex> hold(followersLock_);
        followers_.erase(std::remove_if(followers_.begin(), followers_.end(),
                                        [follower](const Follower& f) { return f.follower == follower; }),
                         followers_.end());
    }
    // The user chose another default camera (null: none found, nothing moves).
    void DefaultCameraChanged(CoreCamera* camera, const void* owner)
    {
        if (!camera)
            return;
        std::vector<DefaultCameraFollower*> told;
        {
            std::lock_guard<std::mutex> hold(followersLock_);
            for (const Follower& f : followers_)
                if (f.owner == owner)
                    told.push_back(f.follower);
        }
        for (DefaultCameraFollower* f : told)
            f->FollowDefault(camera);
    }

protected:
    ~CameraDirectory() = default;

private:
    struct Follower {
        DefaultCameraFollower* follower;
        const void* owner;
    };
    std::mutex followersLock_;
    std::vector<Follower> followers_;
};
