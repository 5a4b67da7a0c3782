/*
 * Packs audio into bit frames of two 128-sample blocks each, and unpacks them again. Encoding runs
 * an MDCT on both blocks, writes one envelope of 23 band levels shared by them, then writes each
 * spectral line, scaled by its band level, as an index into a level table. Decoding reads the
 * envelope, derives the bit allocation from it with the same call the encoder uses, and runs the
 * inverse transform. Each direction carries 64 folded values from block to block in the handle's
 * state, so the frames of a stream must pass through one handle in order. The caller's ring
 * position is stored back only after a whole frame.
 */
#include "kestrel/media/codecs/Nellymoser.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>

#include "core/IntegerNoise.h"
#include "gc/FixedMalloc.h"
#include "host/PlatformTime.h"

namespace codecs {

// One encoder or decoder instance, which owns state. The two kinds keep different things there: an
// encoder holds windowed input waiting for the next transform, a decoder holds transform output
// waiting for the next block, so a handle cannot serve both.
struct NellymoserHandle {
    uint64_t tag;
    uint8_t kind;
    float* state;
};

namespace {

constexpr uint64_t kTag = 0xFACE;
constexpr uint8_t kEncoderKind = 10;
constexpr uint8_t kDecoderKind = 11;

// The envelope takes 6 + 22 * 5 = 116 bits. These widths must match the table sizes, 64 and 32
// entries, so that no code read from the stream can index past a table.
constexpr int32_t kFirstBandBits = 6;
constexpr int32_t kDifferenceBits = 5;
constexpr float kNoiseLevel = 0.7071f;

const int32_t kBandStart[Nellymoser::kBands + 1]
    = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 21, 24, 28, 32, 37, 43, 49, 56, 64, 73, 83, 95, 109, 124};

// Levels are logarithmic: 2048 units double the amplitude, so 8192 stands for 2^4 = 16.
const float kFirstBand[64]
    = {3134, 5342, 6870, 7792, 8569, 9185, 9744, 10191, 10631, 11061, 11434, 11770, 12116, 12513, 12925, 13300, 13674,
        14027, 14352, 14716, 15117, 15477, 15824, 16157, 16513, 16804, 17090, 17401, 17679, 17948, 18238, 18520, 18764,
        19078, 19381, 19640, 19921, 20205, 20500, 20813, 21162, 21465, 21794, 22137, 22453, 22756, 23067, 23350, 23636,
        23926, 24227, 24521, 24819, 25107, 25414, 25730, 26120, 26497, 26895, 27344, 27877, 28463, 29426, 31355};

// Steps from one band's level to the next, in the same units, spaced more finely around zero.
const float kDifference[32]
    = {-11725, -9420, -7910, -6801, -5948, -5233, -4599, -4039, -3507, -3030, -2596, -2170, -1774, -1383, -1016, -660,
        -329, -1, 337, 696, 1085, 1512, 1962, 2433, 2968, 3569, 4314, 5279, 6622, 8154, 10076, 12975};

// Reconstruction values for lines scaled by their band level; the table for n bits has 2^n
// entries. They must stay in ascending order, because Quantize searches them by halving.
const float kLevels1[2] = {-0.847256f, 0.722471f};
const float kLevels2[4] = {-1.524748f, -0.453148f, 0.375361f, 1.47179f};
const float kLevels3[8] = {-1.982258f, -1.192938f, -0.582937f, -0.069378f, 0.390957f, 0.90692f, 1.486274f, 2.221541f};
const float kLevels4[16] = {-2.388787f, -1.806754f, -1.410542f, -1.077361f, -0.799501f, -0.555811f, -0.333402f,
    -0.132449f, 0.056802f, 0.254877f, 0.477355f, 0.738685f, 1.044306f, 1.395446f, 1.809875f, 2.391876f};
const float kLevels5[32] = {-2.389383f, -1.988468f, -1.751404f, -1.564312f, -1.392213f, -1.216465f, -1.04695f,
    -0.89051f, -0.764558f, -0.645458f, -0.525928f, -0.405955f, -0.302972f, -0.20969f, -0.123987f, -0.047923f, 0.025773f,
    0.100134f, 0.173718f, 0.258554f, 0.35229f, 0.456988f, 0.576775f, 0.700316f, 0.842552f, 1.009388f, 1.182135f,
    1.353456f, 1.532082f, 1.733262f, 1.972235f, 2.397814f};
const float kLevels6[64] = {-2.575631f, -2.057332f, -1.898492f, -1.772781f, -1.66626f, -1.574218f, -1.499332f,
    -1.431664f, -1.365228f, -1.300099f, -1.228093f, -1.158858f, -1.092125f, -1.013574f, -0.920285f, -0.828705f,
    -0.737489f, -0.644776f, -0.559094f, -0.485714f, -0.411032f, -0.34597f, -0.285116f, -0.234162f, -0.187058f,
    -0.14425f, -0.110717f, -0.073968f, -0.036561f, -0.007329f, 0.020361f, 0.047904f, 0.075197f, 0.0981f, 0.122039f,
    0.1459f, 0.169435f, 0.197046f, 0.225243f, 0.255687f, 0.28701f, 0.31971f, 0.352583f, 0.388907f, 0.433492f, 0.476946f,
    0.520482f, 0.564453f, 0.612204f, 0.668593f, 0.734165f, 0.803216f, 0.878404f, 0.956621f, 1.039707f, 1.129377f,
    1.221116f, 1.308028f, 1.40248f, 1.505682f, 1.622773f, 1.772496f, 1.943088f, 2.290393f};
// Indexed by the bit count of a line. Entry 0 is null because a line without bits has no code;
// both directions test for that before they look here.
const float* const kLevels[7] = {nullptr, kLevels1, kLevels2, kLevels3, kLevels4, kLevels5, kLevels6};

constexpr int32_t kHalf = Nellymoser::kBlockSamples / 2;  // points of the complex FFT

struct Tables {
    float window[Nellymoser::kBlockSamples];
    std::complex<double> preTwiddle[kHalf];
    std::complex<double> postTwiddle[kHalf];
    std::complex<double> fftTwiddle[kHalf / 2];
    // The input slot of each FFT point: its six index bits in reverse order, so 1 maps to 32 and 3
    // to 48.
    uint8_t bitReversed[kHalf];
};

const Tables& GetTables()
{
    static const Tables* tables = [] {
        auto* t = new Tables;
        const int32_t n = Nellymoser::kBlockSamples;
        // A quarter sine wave, so window[i] and window[127 - i] are sine and cosine of one angle
        // and their squares add up to 1. InverseMdct relies on this to restore the amplitude.
        for (int32_t i = 0; i < n; ++i) t->window[i] = static_cast<float>(std::sin(M_PI * (i + 0.5) / 256.0));
        for (int32_t m = 0; m < kHalf; ++m) {
            t->preTwiddle[m] = std::polar(1.0, -M_PI * (4 * m + 1) / (4.0 * n));
            t->postTwiddle[m] = std::polar(1.0, -M_PI * m / n);
            int32_t r = 0;
            for (int32_t b = 1, v = m; b < kHalf; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
            t->bitReversed[m] = static_cast<uint8_t>(r);
        }
        for (int32_t m = 0; m < kHalf / 2; ++m) t->fftTwiddle[m] = std::polar(1.0, -2.0 * M_PI * m / kHalf);
        return t;
    }();
    return *tables;
}

// Complex product written out: the library operator also handles infinities,
// at several times the cost, and no value here can be infinite.
inline std::complex<double> Multiply(std::complex<double> a, std::complex<double> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// DCT-IV of 128 points with the scale 0.125, through a 64-point complex FFT:
// even inputs as real parts, odd inputs reversed as imaginary parts.
void DctIv(const float* u, float* z)
{
    // The scale 0.125 is sqrt(2 / 128), which makes this transform its own inverse; that is why
    // both MDCT directions can call it unchanged.
    const Tables& t = GetTables();
    const int32_t n = Nellymoser::kBlockSamples;
    std::complex<double> v[kHalf];
    for (int32_t m = 0; m < kHalf; ++m)
        v[t.bitReversed[m]] = Multiply(std::complex<double>(u[2 * m], u[n - 1 - 2 * m]), t.preTwiddle[m]);
    // Butterflies in place, which works because the input was stored in bit-reversed order; the
    // result comes out in natural order. The stride picks the twiddles of each stage from one
    // table: span 1 uses only entry 0, span 32 uses all 32 entries with stride 1.
    for (int32_t span = 1; span < kHalf; span <<= 1) {
        const int32_t stride = kHalf / (2 * span);
        for (int32_t start = 0; start < kHalf; start += 2 * span) {
            for (int32_t j = 0; j < span; ++j) {
                const std::complex<double> odd = Multiply(v[start + j + span], t.fftTwiddle[j * stride]);
                v[start + j + span] = v[start + j] - odd;
                v[start + j] += odd;
            }
        }
    }
    for (int32_t m = 0; m < kHalf; ++m) {
        const std::complex<double> r = Multiply(v[m], t.postTwiddle[m]);
        z[2 * m] = static_cast<float>(0.125 * r.real());
        z[n - 1 - 2 * m] = static_cast<float>(-0.125 * r.imag());
    }
}

// Transforms the previous block together with x. The upper half of u comes from p, the fold saved
// from the previous block, and the lower half from x. The other fold of x then replaces p, so the
// elements of p must be read into u before they are overwritten, as the order within the loop
// ensures.
void ForwardMdct(float* p, const float* x, float* X)
{
    const float* w = GetTables().window;
    float u[Nellymoser::kBlockSamples];
    for (int32_t i = 0; i < 32; ++i) {
        u[63 - i] = -x[127 - i] * w[i] - x[i] * w[127 - i];
        u[i] = -x[63 - i] * w[64 + i] - x[64 + i] * w[63 - i];
        u[64 + i] = p[i];
        u[127 - i] = p[63 - i];
        p[i] = x[i] * w[i] - x[127 - i] * w[127 - i];
        p[63 - i] = x[63 - i] * w[63 - i] - x[64 + i] * w[64 + i];
    }
    DctIv(u, X);
}

// Undoes ForwardMdct with a delay of one block. The upper half of z and the saved p are the two
// folds of the same input block; weighted by the window, their mirrored terms cancel and the
// squares sum to 1. Without quantisation, out would therefore equal, up to rounding, the 128
// samples given to the encoder one block earlier.
void InverseMdct(float* p, const float* Y, float* out)
{
    const float* w = GetTables().window;
    float z[Nellymoser::kBlockSamples];
    DctIv(Y, z);
    for (int32_t i = 0; i < 32; ++i) {
        out[i] = p[i] * w[127 - i] + z[64 + i] * w[i];
        out[127 - i] = p[i] * w[i] - z[64 + i] * w[127 - i];
        out[63 - i] = z[127 - i] * w[63 - i] + p[63 - i] * w[64 + i];
        out[64 + i] = p[63 - i] * w[63 - i] - z[127 - i] * w[64 + i];
        // The lower half of z belongs to the block that the next call completes. It is negated
        // here to match the signs of the fold in ForwardMdct.
        const float a = -z[63 - i];
        const float b = -z[i];
        p[i] = a;
        p[63 - i] = b;
    }
}

// Index of the table entry nearest to v (lowest index among equals).
int32_t Nearest(const float* table, int32_t size, float v)
{
    int32_t best = 0;
    float bestDistance = (table[0] - v) * (table[0] - v);
    for (int32_t i = 1; i < size; ++i) {
        const float d = (table[i] - v) * (table[i] - v);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// The level index for `bits` bits nearest to v; halfway goes to the lower
// level.
int32_t Quantize(int32_t bits, float v)
{
    // bits must be 1 to 6. With 2 bits and v = 0, the search narrows to levels 1 and 2 (-0.453148
    // and 0.375361), and the nearer one gives index 2.
    const float* levels = kLevels[bits];
    const int32_t size = 1 << bits;
    if (v <= levels[0]) return 0;
    if (v > levels[size - 1]) return size - 1;
    // The two tests above establish this condition, and each step keeps it, so the loop ends with
    // the two neighbours of v.
    int32_t low = 0, high = size - 1;  // levels[low] < v <= levels[high]
    while (high - low > 1) {
        const int32_t mid = (low + high) / 2;
        if (levels[mid] < v)
            low = mid;
        else
            high = mid;
    }
    return (v - levels[low] <= levels[high] - v) ? low : high;
}

// A per-bin value of each band's envelope value, computed once a band.
template <typename F> void SpreadByBand(const float* R, float* out, F f)
{
    for (int32_t b = 0; b < Nellymoser::kBands; ++b) {
        const float v = f(R[b]);
        for (int32_t i = kBandStart[b]; i < kBandStart[b + 1]; ++i) out[i] = v;
    }
}

void SpreadEnvelope(const float* R, float* E)
{
    SpreadByBand(R, E, [](float r) { return r; });
}

uint16_t CheckCall(NellymoserHandle* handle, NellymoserBuffers* buffers, uint8_t kind, uint16_t wrongKind)
{
    // The handle is judged before anything else is read through it, and the buffers pointer before
    // its fields.
    if (handle == nullptr || handle->tag != kTag) return Nellymoser::kBadHandle;
    if (handle->kind != kind) return wrongKind;
    if (buffers == nullptr) return Nellymoser::kNoBuffers;
    if (buffers->bytes == nullptr) return Nellymoser::kNoBytes;
    if (buffers->samples == nullptr) return Nellymoser::kNoSamples;
    // Positions must lie strictly inside the ring, so a ring of size 0 is rejected here. Both
    // positions are checked for either direction, even though a call moves just one of them.
    if (buffers->readPosition >= buffers->size) return Nellymoser::kBadReadPosition;
    if (buffers->writePosition >= buffers->size) return Nellymoser::kBadWritePosition;
    if (buffers->readBitOffset > 7) return Nellymoser::kBadReadBitOffset;
    if (buffers->writeBitOffset > 7) return Nellymoser::kBadWriteBitOffset;
    return Nellymoser::kOk;
}

uint16_t Create(NellymoserHandle** slot, uint8_t kind)
{
    // A handle already in *slot is overwritten, not freed, so the caller must destroy it first.
    if (slot == nullptr) return Nellymoser::kCreateFailed;
    void* memory = corvex::FixedMalloc::allocDataMayFail(sizeof(NellymoserHandle), true);
    *slot = nullptr;
    if (memory == nullptr) return Nellymoser::kCreateFailed;
    auto* handle = new (memory) NellymoserHandle{kTag, kind, nullptr};
    *slot = handle;
    void* state = corvex::FixedMalloc::allocDataMayFail(sizeof(float) * Nellymoser::kOverlap, true);
    // The handle is already in the caller's slot at this point, so a failure has to free it and
    // clear the slot again.
    if (state == nullptr) {
        handle->tag = 0;
        handle->kind = 0;
        corvex::FixedMalloc::freeData(handle);
        *slot = nullptr;
        return Nellymoser::kCreateFailed;
    }
    handle->state = static_cast<float*>(state);
    // Zero overlap makes the first block follow on from silence.
    std::memset(handle->state, 0, sizeof(float) * Nellymoser::kOverlap);
    return Nellymoser::kOk;
}

uint16_t Destroy(NellymoserHandle** slot, uint8_t kind)
{
    if (slot == nullptr || *slot == nullptr) return Nellymoser::kNoBuffers;
    NellymoserHandle* handle = *slot;
    if (handle->tag != kTag) return Nellymoser::kBadHandle;
    if (handle->kind != kind) return Nellymoser::kWrongKindForEncoder;
    // The handle is marked dead before its memory goes back. Clearing the slot afterwards makes a
    // second call with the same slot return kNoBuffers instead of freeing twice.
    handle->tag = 0;
    handle->kind = 0;
    corvex::FixedMalloc::freeData(handle->state);
    corvex::FixedMalloc::freeData(handle);
    *slot = nullptr;
    return Nellymoser::kOk;
}

}  // namespace

// bits must not carry the offset past 8, since only exactly 8 moves on to the next byte. Callers
// get their step from Chunk, which stops at the byte's end. After the last byte the position wraps
// to 0.
void NellymoserBitRing::Move(int32_t bits)
{
    bitOffset_ = static_cast<uint8_t>(bitOffset_ + bits);
    if (bitOffset_ == 8) {
        bitOffset_ = 0;
        if (++position_ >= size_) position_ = 0;
    }
}

// A field takes the rest of the current byte, or as much of it as it needs,
// then goes on in the low bits of the next.
int32_t NellymoserBitRing::Chunk(int32_t left) const
{
    // At bit offset 6 with 5 bits left this gives 2, and the next call, at offset 0, gives the
    // other 3.
    return std::min(left, 8 - int32_t{bitOffset_});
}

// The bits read first become the low bits of the value. Reading 5 bits at offset 6 from the bytes
// 0xC0, 0x05 takes 3 from the first byte and 5 from the second: 3 | 5 << 2 = 23.
uint32_t NellymoserBitRing::Read(int32_t count)
{
    uint32_t value = 0;
    for (int32_t got = 0; got < count;) {
        const int32_t take = Chunk(count - got);
        const uint32_t field = (static_cast<uint32_t>(bytes_[position_]) >> bitOffset_) & ((1u << take) - 1u);
        // A shift by 32 or more is undefined, so bits beyond the 32nd are passed over but not
        // stored.
        if (got < 32) value |= field << got;
        got += take;
        Move(take);
    }
    return value;
}

void NellymoserBitRing::Write(uint32_t value, int32_t count)
{
    for (int32_t put = 0; put < count;) {
        // Writing that reaches a byte's bit 0 writes the byte whole: nothing
        // stale stays above the field in it.
        if (bitOffset_ == 0) bytes_[position_] = 0;
        const int32_t take = Chunk(count - put);
        const uint32_t mask = (1u << take) - 1u;
        const uint32_t field = put < 32 ? (value >> put) & mask : 0u;  // zero fills run past the value's width
        // Replaces just the field's own bits, so what was written earlier into the lower part of
        // the byte survives when a frame starts in mid-byte.
        bytes_[position_] = static_cast<uint8_t>((bytes_[position_] & ~(mask << bitOffset_)) | (field << bitOffset_));
        put += take;
        Move(take);
    }
}

// Moves exactly as Read does for the same count, wrap included, without looking at the bytes.
void NellymoserBitRing::Skip(int32_t count)
{
    for (int32_t skipped = 0; skipped < count;) {
        const int32_t take = Chunk(count - skipped);
        skipped += take;
        Move(take);
    }
}

void Nellymoser::EncodeFrame(float* state, const float* samples, NellymoserBitRing& writer)
{
    // 1. Two blocks.
    float X[2][kBlockSamples];
    ForwardMdct(state, samples, X[0]);
    ForwardMdct(state, samples + kBlockSamples, X[1]);
    // 2-3. Band levels, quantised as a first value and differences.
    float R[kBands];
    for (int32_t b = 0; b < kBands; ++b) {
        float power = 0.0f;
        // One level serves both blocks, so the power is averaged over the band's lines in both.
        for (int32_t i = kBandStart[b]; i < kBandStart[b + 1]; ++i) power += X[0][i] * X[0][i] + X[1][i] * X[1][i];
        const float mean = power / static_cast<float>(2 * (kBandStart[b + 1] - kBandStart[b]));
        // The floor of 1 keeps the logarithm finite for silence and the level from going below 0.
        const float lg = static_cast<float>(std::log(static_cast<double>(mean > 1.0f ? mean : 1.0f)));
        // 1.442695 turns the natural logarithm into base 2. The mean is a power, so 1024 units per
        // doubling of it are 2048 per doubling of amplitude: a mean of 256 gives 8 * 1024 = 8192,
        // an amplitude of 16.
        const float L = std::floor(lg * 1.442695f * 1024.0f + 0.5f);
        if (b == 0) {
            const int32_t q = Nearest(kFirstBand, 64, L);
            R[0] = kFirstBand[q];
            writer.Write(static_cast<uint32_t>(q), kFirstBandBits);
        } else {
            // The difference is taken from the quantised previous level, the one the decoder will
            // have, so errors do not pile up from band to band. With R[b - 1] = 3134 and L = 3500
            // the difference 366 selects 337, and the next band starts from 3471.
            const int32_t q = Nearest(kDifference, 32, L - R[b - 1]);
            R[b] = R[b - 1] + kDifference[q];
            writer.Write(static_cast<uint32_t>(q), kDifferenceBits);
        }
    }
    // 4-5. Gains and bits from the quantised envelope alone.
    float E[kBins];
    SpreadEnvelope(R, E);
    float gain[kBins];
    // The reciprocal of the decoder's amplitude, which brings lines to the range of the level
    // tables.
    SpreadByBand(R, gain, [](float r) { return static_cast<float>(1.0 / std::pow(2.0, r / 2048.0)); });
    int32_t bits[kBins];
    // The allocation is not sent. It must depend on nothing but values the decoder can rebuild,
    // which is why E comes from R and not from the measured levels.
    const int32_t unused = AllocateBits(E, kBins, kBitBudget, bits);
    // 6. Codes of both blocks.
    for (const float* block : {X[0], X[1]}) {
        for (int32_t i = 0; i < kBins; ++i)
            if (bits[i] > 0) writer.Write(static_cast<uint32_t>(Quantize(bits[i], block[i] * gain[i])), bits[i]);
        // Zero bits fill the unused budget after each block, not once per frame; DecodeFrame skips
        // the same count at the same place.
        writer.Write(0, unused);
    }
}

void Nellymoser::DecodeFrame(float* state, float* samples, NellymoserBitRing& reader, int32_t noiseSeed)
{
    // 1-2. Envelope.
    float R[kBands];
    R[0] = kFirstBand[reader.Read(kFirstBandBits)];
    // The sum is not limited. With the largest code everywhere it reaches 31355 + 22 * 12975 =
    // 316805, an amplitude of about 2^154, which a float cannot hold; the check after InverseMdct
    // deals with the result.
    for (int32_t b = 1; b < kBands; ++b) R[b] = R[b - 1] + kDifference[reader.Read(kDifferenceBits)];
    float E[kBins];
    SpreadEnvelope(R, E);
    float amplitude[kBins];
    SpreadByBand(R, amplitude, [](float r) { return static_cast<float>(std::pow(2.0, r / 2048.0)); });
    int32_t bits[kBins];
    const int32_t unused = AllocateBits(E, kBins, kBitBudget, bits);
    // 4-5. Lines of each block, then its inverse transform.
    const bool negativeNoise = IntegerNoise(noiseSeed) <= 16384;
    for (int32_t block = 0; block < 2; ++block) {
        // Cleared for each block because the lines from kBins up are never assigned.
        float Y[kBlockSamples] = {};
        for (int32_t i = 0; i < kBins; ++i) {
            if (bits[i] > 0)
                Y[i] = amplitude[i] * kLevels[bits[i]][reader.Read(bits[i])];
            else
                Y[i] = (negativeNoise ? -kNoiseLevel : kNoiseLevel) * amplitude[i];
        }
        reader.Skip(unused);
        InverseMdct(state, Y, samples + block * kBlockSamples);
        // An envelope beyond the float range makes the whole transform infinite or not a
        // number; carried on, it would silence every later frame of the stream.
        if (!std::all_of(state, state + kOverlap, [](float v) { return std::isfinite(v); }))
            std::fill(state, state + kOverlap, 0.0f);
    }
}

uint16_t Nellymoser::CreateEncoder(NellymoserHandle** slot)
{
    return Create(slot, kEncoderKind);
}

uint16_t Nellymoser::CreateDecoder(NellymoserHandle** slot)
{
    return Create(slot, kDecoderKind);
}

uint16_t Nellymoser::DestroyEncoder(NellymoserHandle** slot)
{
    return Destroy(slot, kEncoderKind);
}

uint16_t Nellymoser::DestroyDecoder(NellymoserHandle** slot)
{
    return Destroy(slot, kDecoderKind);
}

uint16_t Nellymoser::Encode(NellymoserHandle* handle, NellymoserBuffers* buffers)
{
    const uint16_t check = CheckCall(handle, buffers, kEncoderKind, kWrongKindForEncoder);
    if (check != kOk) return check;
    float samples[kFrameSamples];
    // Samples keep their 16-bit scale as floats; the band levels are measured on that scale.
    for (int32_t i = 0; i < kFrameSamples; ++i) samples[i] = buffers->samples[i];
    NellymoserBitRing writer(buffers->bytes, buffers->size, buffers->writePosition, buffers->writeBitOffset);
    EncodeFrame(handle->state, samples, writer);
    buffers->writePosition = writer.Position();
    buffers->writeBitOffset = writer.BitOffset();
    return kOk;
}

uint16_t Nellymoser::Decode(NellymoserHandle* handle, NellymoserBuffers* buffers)
{
    const uint16_t check = CheckCall(handle, buffers, kDecoderKind, kWrongKindForDecoder);
    if (check != kOk) return check;
    NellymoserBitRing reader(buffers->bytes, buffers->size, buffers->readPosition, buffers->readBitOffset);
    float samples[kFrameSamples];
    // The clock seeds the noise sign, so decoding the same bytes twice can give different samples.
    DecodeFrame(handle->state, samples, reader, PlatformGetMilliseconds());
    for (int32_t i = 0; i < kFrameSamples; ++i) {
        // A damaged envelope can overflow the float range; such lines give silence.
        const float v = std::isnan(samples[i]) ? 0.0f : samples[i];
        // Infinities end up at the limits here, while a NaN would pass both comparisons and reach
        // the integer conversion, hence the replacement above. Values in range are truncated
        // toward zero: -1.9 becomes -1.
        buffers->samples[i] = v > 32767.0f ? int16_t{32767} : v < -32768.0f ? int16_t{-32768} : static_cast<int16_t>(v);
    }
    buffers->sampleCount = kFrameSamples;
    buffers->readPosition = reader.Position();
    buffers->readBitOffset = reader.BitOffset();
    return kOk;
}

}  // namespace codecs
