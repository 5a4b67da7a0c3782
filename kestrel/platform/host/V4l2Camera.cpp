// Capture from V4L2 devices in the packed 4:2:2 format every webcam offers (YUYV). Pictures
// are cut to the requested aspect ratio, sampled to the requested size, split into planes and
// converted with the player's BT.601 converter on the capture thread.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/media/yuv/DecodedPicture.h"
#include "kestrel/platform/host/CameraCaptureSource.h"

namespace {

// Device nodes are probed by number from 0 to 63, so a node numbered higher is not found.
constexpr int kMaxDevices = 64;
constexpr uint32_t kBufferCount = 4;
constexpr int kCapturePollMs = 100;  // how often the capture thread looks at its stop request

// Repeats a request that a signal interrupted, so callers see -1 only for a real failure and can
// go by errno.
int Ioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

// Walks the driver's format list by index until the request fails, which is how V4L2 marks the end
// of the list.
bool OffersYuyv(int fd)
{
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; Ioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index)
        if (desc.pixelformat == V4L2_PIX_FMT_YUYV)
            return true;
    return false;
}

// One camera, opened by Start and released by Stop. The caller's thread sets up the descriptor,
// the sizes and the mapped buffers before the capture thread exists and frees them after it is
// joined, so they need no lock; stop_ is the one member both threads use while capturing.
class V4l2Camera final : public CameraCaptureSource {
public:
    V4l2Camera(std::string path, std::string name, std::string id)
        : path_(std::move(path)), name_(std::move(name)), id_(std::move(id))
    {
    }
    ~V4l2Camera() override { Stop(); }

    std::string Name() const override { return name_; }
    std::string UniqueId() const override { return id_; }

    bool Start(int32_t width, int32_t height, int32_t fps, PictureSink sink) override
    {
        // A running capture is ended first: assigning to a std::thread that is still joinable
        // would terminate the process. A call refused for its size therefore also leaves the
        // camera stopped.
        Stop();
        if (width < 1 || height < 1)
            return false;
        // Non-blocking, so that VIDIOC_DQBUF answers EAGAIN instead of waiting; the waiting is
        // done in poll, where it has a time limit.
        fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        // Configure may fail halfway, with some buffers mapped. Close copes with that state and
        // also resets fd_.
        if (!Configure(width, height, fps)) {
            Close();
            return false;
        }
        // Must come before the thread starts, or Run could see the old request and leave its loop
        // at once.
        stop_ = false;
        thread_ = std::thread([this, width, height, sink = std::move(sink)] {
            pthread_setname_np(pthread_self(), "camera_capture");
            Run(width, height, sink);
        });
        return true;
    }

    // May be called repeatedly or without a Start. The thread is joined before Close because it
    // may still be reading a mapped buffer; the join waits for the poll or the sink call under
    // way. The sink must not call this itself, since a thread cannot join itself.
    void Stop() override
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        Close();
    }

private:
    // MAP_FAILED marks an entry not mapped yet, so Close can tell which ones to unmap after a
    // partial setup.
    struct Mapped {
        void* start = MAP_FAILED;
        size_t length = 0;
    };

    bool Configure(int32_t width, int32_t height, int32_t fps)
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = uint32_t(width);
        fmt.fmt.pix.height = uint32_t(height);
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        // The driver may change the request to what it supports and writes the result back, so the
        // call can succeed with another pixel format. The size may differ too; Split makes up for
        // that.
        if (Ioctl(fd_, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV)
            return false;
        deviceWidth_ = int32_t(fmt.fmt.pix.width);
        deviceHeight_ = int32_t(fmt.fmt.pix.height);
        // Rows may be padded, so the driver's row length counts, but never less than the two bytes
        // a pixel takes: 640 pixels need at least 1280.
        stride_ = std::max<int32_t>(int32_t(fmt.fmt.pix.bytesperline), deviceWidth_ * 2);
        if (deviceWidth_ < 2 || deviceHeight_ < 2)
            return false;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe.numerator = 1;
        // The interval is a fraction of a second, 1/30 for 30 pictures; a rate of zero or less is
        // taken as 1.
        parm.parm.capture.timeperframe.denominator = uint32_t(std::max(fps, 1));
        Ioctl(fd_, VIDIOC_S_PARM, &parm);  // a device without rate control runs at its own

        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 1)
            return false;
        // The driver may grant another number of buffers than asked for, and req.count now holds
        // the granted one.
        mapped_.resize(req.count);
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (Ioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0)
                return false;
            mapped_[i].length = buf.length;
            mapped_[i].start = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
            // Each buffer is handed to the driver before streaming starts, so that it has
            // somewhere to put the first pictures.
            if (mapped_[i].start == MAP_FAILED || Ioctl(fd_, VIDIOC_QBUF, &buf) < 0)
                return false;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_, VIDIOC_STREAMON, &type) < 0)
            return false;
        streaming_ = true;
        return true;
    }

    // Undoes Configure in reverse: streaming off, buffers unmapped, descriptor closed. A second
    // call finds fd_ at -1 and does nothing.
    void Close()
    {
        if (fd_ < 0)
            return;
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Ioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        for (Mapped& m : mapped_)
            if (m.start != MAP_FAILED)
                munmap(m.start, m.length);
        mapped_.clear();
        close(fd_);
        fd_ = -1;
    }

    // The capture thread's loop: wait, take a filled buffer, convert, deliver, give the buffer
    // back. Errors break out of the loop instead of returning, so the converter is still
    // destroyed. The descriptor then stays open until Stop.
    void Run(int32_t width, int32_t height, const PictureSink& sink)
    {
        codecs::ColorConverter_t* converter = codecs::CreateColorConverter(0, false);
        // Chroma is shared by blocks of two by two pixels, so the planes get even sizes: 641 x 481
        // is sampled as 640 x 480. A side of 1 becomes 0, and the test below then delivers no
        // picture.
        const int32_t w = width & ~1, h = height & ~1;
        std::vector<uint8_t> yPlane(size_t(w) * h), uPlane(size_t(w / 2) * (h / 2)), vPlane(uPlane.size());
        std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            const int r = poll(&p, 1, kCapturePollMs);
            if (r < 0 && errno != EINTR)
                break;
            if (r <= 0)
                continue;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
                break;  // the device went away; the camera just gets no more pictures
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (Ioctl(fd_, VIDIOC_DQBUF, &buf) < 0) {
                if (errno == EAGAIN)
                    continue;
                break;
            }
            // A short or damaged buffer is skipped: Split reads rows up to the device's full
            // height and would otherwise use stale bytes.
            const bool whole = buf.index < mapped_.size() &&
                               size_t(buf.bytesused) >= size_t(stride_) * size_t(deviceHeight_) &&
                               !(buf.flags & V4L2_BUF_FLAG_ERROR);
            if (whole && w >= 2 && h >= 2) {
                Split(static_cast<const uint8_t*>(mapped_[buf.index].start), w, h, yPlane.data(), uPlane.data(),
                      vPlane.data());
                codecs::ConvertTarget target{codecs::ConvertTarget::kPixels32, width, uint32_t(height), 0,
                                             uint32_t(width * 4), pixels.data()};
                codecs::ConvertYUV420ToRGB32(converter, w, h, w, w / 2, yPlane.data(), uPlane.data(), vPlane.data(),
                                             &target);
                // The same pixel buffer serves the next picture, so its contents hold only until
                // the sink returns.
                sink(pixels.data(), width, height, width * 4);
            }
            // Skipped pictures are given back as well; otherwise the driver would run out of
            // buffers and capture would stall.
            Ioctl(fd_, VIDIOC_QBUF, &buf);
        }
        codecs::DestroyColorConverter(converter);
    }

    // The device's picture, cut to the target's aspect ratio about its centre and sampled to
    // w x h, into planes; chroma from the even rows, as 4:2:0 wants.
    void Split(const uint8_t* yuyv, int32_t w, int32_t h, uint8_t* Y, uint8_t* U, uint8_t* V) const
    {
        // The smaller ratio keeps the cut inside the picture. For 640 x 480 sampled to 320 x 180
        // the ratios are 2 and 2.67, so scale is 2, left 0 and top 60: target rows 0 to 179 read
        // device rows 60 to 418.
        const double scale = std::min(double(deviceWidth_) / w, double(deviceHeight_) / h);
        const double left = (deviceWidth_ - w * scale) / 2, top = (deviceHeight_ - h * scale) / 2;
        for (int32_t y = 0; y < h; ++y) {
            const int32_t sy = std::min(deviceHeight_ - 1, int32_t(top + y * scale));
            const uint8_t* row = yuyv + size_t(sy) * size_t(stride_);
            for (int32_t x = 0; x < w; ++x) {
                const int32_t sx = std::min(deviceWidth_ - 1, int32_t(left + x * scale));
                Y[size_t(y) * w + x] = row[sx * 2];
                if (!(y & 1) && !(x & 1)) {
                    // Two pixels share four bytes, Y0 U Y1 V, so an odd column steps back to the
                    // start of its pair: column 5 reads the pair at byte 8, with U at 9 and V at
                    // 11.
                    const uint8_t* pair = row + (sx & ~1) * 2;
                    U[size_t(y / 2) * (w / 2) + x / 2] = pair[1];
                    V[size_t(y / 2) * (w / 2) + x / 2] = pair[3];
                }
            }
        }
    }

    std::string path_;
    std::string name_;
    std::string id_;
    int fd_ = -1;
    bool streaming_ = false;
    int32_t deviceWidth_ = 0, deviceHeight_ = 0, stride_ = 0;
    std::vector<Mapped> mapped_;
    std::atomic<bool> stop_{true};
    std::thread thread_;
};

}  // namespace

// Lists the nodes that can capture by streaming and offer YUYV, in order of number. A node that
// cannot be opened is passed over, since numbers may have gaps. The probing descriptor is closed
// again; a listed camera opens its path anew in Start.
CameraSourceList EnumerateV4l2Cameras()
{
    CameraSourceList list;
    for (int i = 0; i < kMaxDevices; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // One device may have several nodes. capabilities describes the device as a whole and
            // device_caps this node, so the latter is preferred where the driver fills it in.
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING) && OffersYuyv(fd)) {
                // The length is bounded by the field's size in case the name fills it without a
                // closing zero.
                std::string name(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
                std::string bus(reinterpret_cast<const char*>(cap.bus_info),
                                strnlen(reinterpret_cast<const char*>(cap.bus_info), sizeof cap.bus_info));
                // The path is part of the id, so two cameras of the same model still differ.
                list.push_back(std::make_unique<V4l2Camera>(path, name, bus + "|" + name + "|" + path));
            }
        }
        close(fd);
    }
    return list;
}
