// Colour bars with a square that moves a step each picture, so that motion and frame changes
// show; delivered at the requested rate on a thread of its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <algorithm>
#include <vector>
#include "kestrel/platform/host/CameraCaptureSource.h"

namespace {

// White, yellow, cyan, green, magenta, red, blue, black as blue-green-red.
constexpr uint8_t kBars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                 {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};

// Start launches one thread that paints and delivers pictures; Stop sets the flag, wakes the
// thread and joins it, so no picture arrives after Stop returns. The sink runs on that thread and
// must not call Stop, which would make the thread join itself.
class TestPatternCamera final : public CameraCaptureSource {
public:
    TestPatternCamera(std::string name, std::string id, int64_t maxPictures)
        : name_(std::move(name)), id_(std::move(id)), maxPictures_(maxPictures)
    {
    }
    ~TestPatternCamera() override { Stop(); }

    std::string Name() const override { return name_; }
    std::string UniqueId() const override { return id_; }

    bool Start(int32_t width, int32_t height, int32_t fps, PictureSink sink) override
    {
        // An earlier run ends first, since assigning over a joinable std::thread terminates the
        // process. This happens even when the arguments are then refused.
        Stop();
        if (width < 1 || height < 1 || fps < 1)
            return false;
        // No capture thread runs at this point, so the flag needs no lock.
        stop_ = false;
        thread_ = std::thread([this, width, height, fps, sink = std::move(sink)] {
            pthread_setname_np(pthread_self(), "camera_capture");
            Run(width, height, fps, sink);
        });
        return true;
    }

    void Stop() override
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run(int32_t width, int32_t height, int32_t fps, const PictureSink& sink)
    {
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        // Whole microseconds: 30 pictures a second give 33333.
        const auto period = std::chrono::microseconds(1000000 / fps);
        auto next = std::chrono::steady_clock::now();
        for (int64_t n = 0;; ++n) {
            {
                std::unique_lock<std::mutex> hold(mutex_);
                // The first deadline is already due, so picture 0 comes at once. A stop is noticed
                // even when the deadline has passed.
                if (wake_.wait_until(hold, next, [this] { return stop_; }))
                    return;
            }
            // Counting from the last deadline instead of the current time keeps a slow sink from
            // shifting the rate; late pictures follow without a wait until caught up.
            next += period;
            if (maxPictures_ > 0 && n >= maxPictures_)
                continue;  // the device went quiet; keep waiting for the stop
            Paint(pixels.data(), width, height, n);
            // The sink is called without the lock, so Stop can set its flag meanwhile. The next
            // picture overwrites the same pixels.
            sink(pixels.data(), width, height, width * 4);
        }
    }

    static void Paint(uint8_t* pixels, int32_t width, int32_t height, int64_t n)
    {
        const int32_t side = std::max(1, std::min(width, height) / 4);
        // The square wraps before it leaves the picture: at 640 by 480 its side is 120 and the
        // positions run from 0 to 520, so picture 130 is at 520 and picture 131 at 3.
        const int32_t squareX = int32_t(n * 4 % std::max(1, width - side + 1));
        const int32_t squareY = (height - side) / 2;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = pixels + size_t(y) * size_t(width) * 4;
            for (int32_t x = 0; x < width; ++x) {
                const bool square = x >= squareX && x < squareX + side && y >= squareY && y < squareY + side;
                const uint8_t* c = square ? kBars[7] : kBars[size_t(x) * 8 / size_t(width)];
                // Odd pictures have a white square and even ones a black one, so it shows over any
                // bar within two pictures.
                if (square && (n & 1))
                    c = kBars[0];
                row[x * 4 + 0] = c[0];
                row[x * 4 + 1] = c[1];
                row[x * 4 + 2] = c[2];
                row[x * 4 + 3] = 255;
            }
        }
    }

    std::string name_;
    std::string id_;
    // Zero or less sets no limit.
    int64_t maxPictures_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = true;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<CameraCaptureSource> MakeTestPatternCamera(std::string name, std::string id, int64_t maxPictures)
{
    return std::make_unique<TestPatternCamera>(std::move(name), std::move(id), maxPictures);
}
