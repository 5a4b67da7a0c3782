/*
 * Provides independent helpers for time, audio frames, colour, hashing, Base64, URLs, cookies and
 * decoded pictures; none calls another or keeps state between calls. Most work from their
 * arguments alone, while the clock asks the kernel when there is one, hashing goes through a
 * platform object, and the cookie update changes shared params under their lock. Input that cannot
 * be handled mostly comes back as a value to test for, such as -1, 0, false, null or an empty
 * string.
 */
#include "mediaengine/engine/MediaUtilities.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <memory>
#include <string_view>

#include "mediaengine/decode/PictureFactory.h"
#include "mediaengine/engine/NetworkingParams.h"
#include "mediaengine/host/PlatformCrypto.h"
#include "mediaengine/net/CookieStore.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/UTF8String.h"

// Either source is taken as nanoseconds and cut to 32 bits of milliseconds, so the value wraps
// about every 49.7 days. Unsigned subtraction of two readings still gives the right interval
// across one wrap.
uint32_t EngineClockMillis() {
    int64_t ns;
    if (IKernel* k = GetKernel()) {
        ns = k->GetWallClock();
    } else {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(ns / 1000000));
}

int32_t SamplesPerFrame(int32_t coding, int32_t byteCount, uint16_t channelsAndWidth, int32_t sampleRate) {
    switch (coding) {
        case 2:
        case 3: {
            // Example: the word 0x0202 means 2 channels of 2 bytes, so one sample frame is 4 bytes
            // and 4096 bytes give 1024.
            const int32_t frameBytes = (channelsAndWidth >> 8) * (channelsAndWidth & 0xFF);
            // A format without channels or width has no frames to count.
            return frameBytes == 0 ? -1 : byteCount / frameBytes;
        }
        // The integer division comes first and drops the remainder: 44100 gives 8 * 256 = 2048,
        // 22050 gives 4 * 256 = 1024, and a rate below 5512 gives 0.
        case 4: return sampleRate / 5512 * 256;
        case 9:
        case 10: return 640;
        case 12: return 2560;
        default: return -1;
    }
}

// The rate code sits in bits 2 and 3, sample size in bit 1 and channels in bit 0: 22050 Hz with 2
// bytes and 2 channels gives 8 + 2 + 1 = 11. A rate not listed takes the top code, 12.
int32_t FlvAudioFlags(int32_t sampleRate, int32_t bytesPerSample, int32_t channels) {
    int32_t flags;
    switch (sampleRate) {
        case 5512:
        case 5513: flags = 0; break;
        case 11025: flags = 4; break;
        case 22050: flags = 8; break;
        default: flags = 12; break;
    }
    if (bytesPerSample != 1) flags += 2;
    if (channels != 1) flags += 1;
    return flags;
}

bool IsPairListed(const PairLists& lists, const int32_t pair[2]) {
    // The two lists are searched separately, so the matches need not share an index; a null list
    // contains nothing.
    auto contains = [](const int32_t* list, int32_t count, int32_t v) {
        for (int32_t i = 0; list && i < count; ++i)
            if (list[i] == v) return true;
        return false;
    };
    return contains(lists.first, lists.firstCount, pair[0]) && contains(lists.second, lists.secondCount, pair[1]);
}

// Example: {0, 100} stretched from 2 to 4 becomes {0, 50, 100, 100}. Slot 3 takes the last sample,
// slot 2 maps to position 1.0, and slot 1 maps to 0.5, halfway between the two sources.
void StretchSamples(int16_t* samples, int32_t have, int32_t want) {
    if (have <= 0 || want <= 0) return;
    samples[want - 1] = samples[have - 1];
    // Downwards, so every source sample is read before it is overwritten.
    // Past the last source sample there is nothing to move towards: the
    // slots beyond have are not samples yet, so the last one is held.
    for (int32_t pos = want - 2; pos >= 1; --pos) {
        // The product is formed in double, so long buffers cannot overflow 32 bits here.
        double b = static_cast<double>(pos) * have / want;
        int32_t i = static_cast<int32_t>(b);
        int32_t next = i + 1 < have ? samples[i + 1] : samples[i];
        samples[pos] = static_cast<int16_t>(samples[i] + static_cast<int32_t>((b - i) * (next - samples[i])));
    }
}

bool ComputeSHA1(const void* data, int32_t length, uint8_t* out, int32_t& outLength) {
    constexpr int32_t kSHA1Bytes = 20;
    // On entry outLength is the buffer's capacity; it is checked before a hash object is made, and
    // Final later receives its address.
    if (outLength < kSHA1Bytes || length < 0) return false;
    int32_t status = 0;
    std::unique_ptr<IHash> hash(PlatformHash::Create(kHashSHA1, &status));
    if (!hash) return false;
    if (hash->Update(data, static_cast<uint32_t>(length)) != kCryptoOK) return false;
    return hash->Final(out, &outLength) == kCryptoOK;
}

// Each character adds 6 bits and a byte is written once 8 are held. "TWE=" brings 18 bits: two
// bytes come out, the last 2 bits are dropped, and length grows by 2, so the caller must have set
// length beforehand.
uint8_t* Base64Decode(const char* text, int32_t& length) {
    if (!text || !*text) return nullptr;
    size_t n = strlen(text);
    // Four characters yield at most three bytes, so the text's length is always room enough.
    auto* out = static_cast<uint8_t*>(malloc(n));
    if (!out) return nullptr;
    uint32_t bits = 0;
    int held = 0;
    int32_t written = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[written++] = static_cast<uint8_t>(bits >> held);
            bits &= (1u << held) - 1;
        }
    }
    length += written;
    return out;
}

// Everything follows from the red and blue luma weights, green being the remainder. For the
// default weights at full range, blue gets 1.772 * Cb, red 1.402 * Cr, and green about -0.344 * Cb
// - 0.714 * Cr. The matrix holds no offset terms for black level or centred chroma.
void BuildYuvToRgbMatrix(int32_t standard, bool fullRange, float out[9]) {
    double kr, kb;
    switch (standard) {
        case 1: kr = 0.2126, kb = 0.0722; break;
        case 2: kr = 0.212, kb = 0.087; break;
        case 3: kr = 0.3, kb = 0.11; break;
        case 4: kr = 0.2627, kb = 0.0593; break;
        default: kr = 0.299, kb = 0.114; break;
    }
    const double yScale = fullRange ? 1.0 : 1.1643835;           // 255/219
    const double cScale = fullRange ? 1.0 : 1.1383928571428572;  // 255/224
    const double kg = 1.0 - kr - kb;
    const double bFromCb = cScale * (2 - 2 * kb);
    const double rFromCr = cScale * (2 - 2 * kr);
    const double gFromCb = kg != 0 ? -kb * bFromCb / kg : 0;
    const double gFromCr = kg != 0 ? -kr * rFromCr / kg : 0;
    const double m[9] = {yScale, bFromCb, 0, yScale, gFromCb, gFromCr, yScale, 0, rFromCr};
    for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(m[i]);
}

// Example at 48000 Hz: code 8 selects 64 kbit/s, so 128 words or 256 bytes. At 44100 Hz the
// division gives 139 words, so code 8 means 278 bytes and code 9 means 280.
int32_t AC3FrameBytes(int32_t frameSizeCode, int32_t sampleRate) {
    // Nominal bit rates in kbit/s; each serves two size codes.
    static const int32_t kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
    if (frameSizeCode < 0 || frameSizeCode > 37) return 0;
    const int32_t kbps = kKbps[frameSizeCode / 2];
    // 16-bit words per 1536-sample frame; at 44.1 kHz the odd code of each
    // pair carries one word more to keep the average rate.
    int32_t words;
    switch (sampleRate) {
        case 48000: words = kbps * 2; break;
        case 32000: words = kbps * 3; break;
        case 44100: words = kbps * 96000 / 44100 + (frameSizeCode & 1); break;
        default: return 0;
    }
    return words * 2;
}

void GetUrlHost(UTF8String& out, const UTF8String& url, bool keepScheme) {
    // The result is cleared before url is read, so out and url must be different objects.
    out = UTF8String();
    const std::string_view text(url.data ? url.data : "", url.length);
    const std::string_view head = text.substr(0, text.find('?'));
    const bool hasSlash = head.find_first_of("/\\") != std::string_view::npos;
    const bool absolute = hasSlash && (head.starts_with("http:") || head.starts_with("https:") ||
                                       head.find(":/") != std::string_view::npos ||
                                       head.find(":\\") != std::string_view::npos);
    if (!absolute) return;
    // Whichever of the two spellings of the authority marker comes first.
    const size_t slashes = text.find("//"), backslashes = text.find("\\\\");
    // npos is the largest size_t, so the minimum is the marker that was found when just one is
    // present.
    const size_t marker = std::min(slashes, backslashes);
    if (marker == std::string_view::npos) return;
    const size_t start = marker + 2;
    size_t end = text.find_first_of("/\\", start);
    // A URL that stops after its host has no closing slash. A port is not split off and stays in
    // the result.
    if (end == std::string_view::npos) end = text.size();
    const size_t from = keepScheme ? 0 : start;
    out = UTF8String(end - from, text.data() + from);
}

void SetCookieHeader(NetworkingParams* params, const Latin1String& cookies, bool merge) {
    if (!params) return;
    // The lock spans both the read of the old header and the write of the new one; otherwise two
    // merges at once could lose cookies. NetworkingParams::Assign takes the same lock.
    MutexLocker lock(&params->cookieLock);
    if (merge && params->cookieHeader.length > 0)
        params->cookieHeader = MergeCookieStrings(params->cookieHeader, cookies);
    else
        params->cookieHeader = cookies;
}

std::unique_ptr<VideoBuffer> AttachDecodedPicture(PicturePlanes& planes, PictureFactory* factory, int32_t width,
                                                  int32_t height, bool copy) {
    if (!factory) return nullptr;
    std::unique_ptr<VideoBuffer> picture = factory->CreatePicture(width, height, 3, 32, 0);
    if (!picture) return nullptr;
    // The row count must be set before either call below receives the planes. It stays unchanged
    // when no picture could be created.
    planes.rows = height;
    // A picture that did not take the planes would show whatever its memory holds.
    const bool taken = copy ? picture->CopyPlanes(planes) : picture->AttachPlanes(planes);
    if (!taken) return nullptr;
    return picture;
}
