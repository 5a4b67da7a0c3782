/*
 * Turns PNG bytes, handed over in chunks of any size, into base64 text inside a bitmap element. Up
 * to two bytes wait in bits_ for the next chunk, and text collects in line_ until it is long
 * enough to send. BeginImage must come first, since it clears this state, and EndImage last, since
 * it sends what remains.
 */
#include "kestrel/debugger/profiler/ProfilerImageStream.h"

#include "kestrel/platform/host/Canvas.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Tested after whole groups of four, so a line ends at 4068 characters and its line break still
// fits line_.
constexpr size_t kImageLineLength = 4065;

}  // namespace

bool ProfilerImageStream::BeginImage(Canvas* canvas) {
    bits_ = 0;
    count_ = 0;
    length_ = 0;
    char head[128];
    const int n = std::snprintf(head, sizeof head,
                                "<bitmap width=\"%d\" height=\"%d\" encoding=\"base64\" mime=\"image/png\">\n",
                                canvas->Width(), canvas->Height());
    return n > 0 && out_->Send(head, std::min(size_t(n), sizeof head - 1));
}

bool ProfilerImageStream::SendLine() {
    const bool ok = out_->Send(line_, length_);
    length_ = 0;
    return ok;
}

bool ProfilerImageStream::WriteImageBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        bits_ = bits_ << 8 | bytes[i];
        if (++count_ < 3) continue;
        for (int shift = 18; shift >= 0; shift -= 6) line_[length_++] = kBase64[(bits_ >> shift) & 63];
        bits_ = 0;
        count_ = 0;
        if (length_ >= kImageLineLength) {
            line_[length_++] = '\n';
            if (!SendLine()) return false;
        }
    }
    return true;
}

bool ProfilerImageStream::EndImage() {
    if (count_ > 0) {
        // A single byte 0x4D left over becomes "TQ", and "==" fills the group.
        const uint32_t group = bits_ << (8 * (3 - count_));
        for (int i = 0; i <= count_; ++i) line_[length_++] = kBase64[(group >> (18 - 6 * i)) & 63];
        for (int i = count_; i < 3; ++i) line_[length_++] = '=';
    }
    const char tail[] = "\n</bitmap>\n";
    const size_t n = std::min(sizeof tail - 1, sizeof line_ - length_);
    std::memcpy(line_ + length_, tail, n);
    length_ += n;
    return SendLine();
}
