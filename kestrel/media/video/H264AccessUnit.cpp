#include "kestrel/media/video/H264AccessUnit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrel/media/MediaLog.h"

namespace KestrelVideo {

namespace {

// The most bytes of an in-band parameter set written to the log.
constexpr int32_t kLoggedUnitBytes = 128;

// A stream that changes its parameter sets inside its samples is worth seeing in the log.
void LogParameterSet(const uint8_t* data, int32_t length) {
    char hex[3 * kLoggedUnitBytes + 1] = "";
    const int32_t n = length < kLoggedUnitBytes ? length : kLoggedUnitBytes;
    for (int32_t i = 0; i < n; ++i) std::snprintf(hex + 3 * i, 4, "%02x ", data[i]);
    hex[3 * n - 1] = '\0';
    MediaLog(MediaLogCategory::kVDA, 3, (data[0] & 31) == 7 ? "Stream SPS %s" : "Stream PPS %s", hex);
}

}  // namespace

H264AccessUnit::~H264AccessUnit() { std::free(start_); }

bool H264AccessUnit::Reserve() {
    if (start_) return true;
    start_ = static_cast<uint8_t*>(std::malloc(kStep));
    if (!start_) return false;
    write_ = start_;
    end_ = start_ + kStep;
    return true;
}

bool H264AccessUnit::Append(const uint8_t* data, int32_t length) {
    if (length <= 0) return true;
    if (!data) return false;
    if (length == 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return true;
    const int32_t type = data[0] & 31;
    // Only slices go to the decoder: its session has the configuration's parameter sets.
    if (type == 7 || type == 8) LogParameterSet(data, length);
    if (type < 1 || type > 5) return true;
    // A unit longer than the length prefix can state would desynchronise the decoder.
    if (lengthSize_ < 4 && static_cast<int64_t>(length) >= (int64_t{1} << (8 * lengthSize_))) return false;
    const size_t used = static_cast<size_t>(write_ - start_);
    const size_t need = used + static_cast<size_t>(length) + static_cast<size_t>(lengthSize_);
    if (!start_ || need > static_cast<size_t>(end_ - start_)) {
        const size_t size = (need + kStep - 1) / kStep * kStep;
        auto* grown = static_cast<uint8_t*>(std::malloc(size));
        if (!grown) return false;
        if (used) std::memcpy(grown, start_, used);
        std::free(start_);
        start_ = grown;
        write_ = grown + used;
        end_ = grown + size;
    }
    for (int32_t i = lengthSize_ - 1; i >= 0; --i)
        *write_++ = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
    std::memcpy(write_, data, static_cast<size_t>(length));
    write_ += length;
    return true;
}

}  // namespace KestrelVideo
