#pragma once

struct MutexImpl;

// Recursive mutex; the owner of the object calls Init and Destroy.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    int Init();
    void Destroy();
    int Lock();
    int Unlock();

    MutexImpl* impl = nullptr;
};

// Scoped lock for kernel code.
class MutexLocker {
public:
    explicit MutexLocker(Mutex* m) : m_(m) { m_->Lock(); }
    ~MutexLocker() { m_->Unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex* m_;
};
