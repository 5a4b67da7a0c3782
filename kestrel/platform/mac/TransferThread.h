#pragma once
// A file transfer on a thread of its own, whose state the owner polls on the main thread:
// "opened" is reported once, and a cancel stops the thread, which then ends without an outcome.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

template <class State>
class TransferThread {
public:
    TransferThread() = default;
    TransferThread(const TransferThread&) = delete;
    TransferThread& operator=(const TransferThread&) = delete;

    State Poll() {
        std::lock_guard<std::mutex> hold(lock_);
        State s = state_;
        if (s.opened && openedReported_) s.opened = false;
        if (state_.opened) openedReported_ = true;
        return s;
    }
    void Cancel() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

protected:
    // Subclasses cancel in their own destructor, before their members go.
    ~TransferThread() = default;
    // False, changing nothing, while a transfer runs; otherwise a fresh state and `work` on the thread.
    bool Run(std::function<void()> work) {
        if (running_) return false;
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard<std::mutex> hold(lock_);
            state_ = State();
            openedReported_ = false;
        }
        stop_ = false;
        running_ = true;
        thread_ = std::thread([this, work = std::move(work)] {
            work();
            running_ = false;
        });
        return true;
    }
    void Fail(int32_t status) {
        std::lock_guard<std::mutex> hold(lock_);
        state_.failed = true;
        state_.status = status;
        state_.done = true;
    }

    std::mutex lock_;
    State state_;
    std::atomic<bool> stop_{false};

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    bool openedReported_ = false;
};
