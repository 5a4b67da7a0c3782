// The movie intake against plain inflation of the same body. A 50 MB movie (binary-data,
// shape and frame tags with text-like contents) is made at start-up and compressed as "CWS"
// and "ZWS". Each round feeds the whole file to a movie 64 KB at a time (sniffing, header,
// inflation into the growing image, frame counting, first frame), and separately inflates
// the same body with zlib or liblzma alone into a block of the final size, fed the same way.
// Rounds alternate after a warm-up; the best round of each counts, in processor time.
// Prints both times and the intake's overhead over inflation (goal: at most 10%).
#include <lzma.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

// The size is a floor: MakeMovie tests it only between rounds, so the finished movie runs past it
// by up to one round of tags.
constexpr size_t kMovieBytes = 50u << 20;
constexpr size_t kChunk = 64 * 1024;
constexpr int kRounds = 5;

double CpuSeconds()
{
    // Processor time of the whole process, summed over its threads. Only the difference between
    // two readings has meaning.
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

class NullHost : public MovieHost {
public:
    // The result is a non-null address that marks a placement as made. No SObject lives there, so
    // it must never be dereferenced.
    SObject* PlaceObject(SObject*, const PlaceInfo&) override { return reinterpret_cast<SObject*>(&token_); }
    SObject* MoveObject(SObject*, const PlaceInfo&) override { return nullptr; }
    void RemoveChildAtDepth(SObject*, int32_t) override {}
    void SetHalted(bool h) override { halted_ = h; }
    bool IsHalted() const override { return halted_; }

private:
    bool halted_ = false;
    int token_ = 0;
};

std::vector<uint8_t> MakeMovie()
{
    static const char* const kWords[] = {"frame", "shape", "sprite", "movie", "depth", "matrix", "stage",
                                         "bitmap", "sound", "timeline", "label", "clip", "button", "text"};
    swftest::SwfBuilder b(13);
    uint32_t seed = 12345;
    uint16_t id = 1;
    std::vector<uint8_t> blob;
    while (b.tags().size() < kMovieBytes) {
        blob.clear();
        // Gives 2000 to 61999 bytes, taken from the seed the previous round left. The first round
        // has 12345 >> 8 = 48, so it asks for 2048, and the blob may overshoot by part of a word
        // and its separator.
        size_t want = 2000 + (seed >> 8) % 60000;
        while (blob.size() < want) {
            // The unsigned product wraps modulo 2^32, and the start value is fixed, so every run
            // builds the same movie. The upper bits are used below because the low bits of such a
            // generator repeat quickly.
            seed = seed * 1103515245 + 12345;
            // The 14 must equal the number of entries in kWords.
            const char* w = kWords[(seed >> 16) % 14];
            blob.insert(blob.end(), w, w + std::strlen(w));
            // The separator varies from 32 (space) to 95 (underscore), which keeps the text from
            // being trivially repetitive.
            blob.push_back(uint8_t((seed >> 8) & 0x3F) + ' ');
        }
        b.DefineBinaryData(id, blob);
        b.DefineShape(uint16_t(id + 1), {0, int32_t(seed % 4000), 0, int32_t(seed % 3000)});
        // Each round uses two ids, one for the data and one for the shape placed here. With id 1
        // the shape is 2 at depth 2; id 199 gives depth 200, and id 201 comes back to depth 2.
        b.PlaceObject2(uint16_t(id % 200 + 1), id + 1);
        b.ShowFrame();
        id = uint16_t(id + 2);
    }
    b.End();
    return b.Build();
}

double TimeIntake(const std::vector<uint8_t>& file, int32_t* framesOut)
{
    double t0 = CpuSeconds();
    NullHost host;
    // The movie keeps a pointer to the host, so the host is declared first and destroyed last.
    ScriptPlayer movie(&host);
    for (size_t at = 0; at < file.size(); at += kChunk)
        movie.PushStreamData(file.data() + at, int32_t(std::min(kChunk, file.size() - at)));
    movie.FinishStreamData();
    movie.StreamComplete(true);
    // The clock stops before the checks and before the movie is destroyed, so neither is counted.
    // A failed intake ends the program, since the time of a partial parse would spoil the
    // comparison.
    double t = CpuSeconds() - t0;
    if (!movie.ImageComplete() || movie.error || host.IsHalted()) {
        std::fprintf(stderr, "intake failed: error %d\n", movie.error);
        std::exit(1);
    }
    *framesOut = movie.frameCount;
    return t;
}

double TimeZlib(const std::vector<uint8_t>& file, size_t outSize)
{
    double t0 = CpuSeconds();
    // Not zero-filled: inflation alone writes every byte once.
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize]);
    z_stream zs{};
    // 15 selects the largest window and expects a zlib header, which begins at offset 8, right
    // after the uncompressed movie header.
    inflateInit2(&zs, 15);
    zs.next_out = out.get();
    zs.avail_out = uInt(outSize);
    for (size_t at = 8; at < file.size(); at += kChunk) {
        zs.next_in = const_cast<Bytef*>(file.data() + at);
        zs.avail_in = uInt(std::min(kChunk, file.size() - at));
        // The output block has room for the whole body, so one call uses up its chunk and no
        // leftover input has to be carried to the next.
        if (inflate(&zs, Z_NO_FLUSH) == Z_STREAM_END)
            break;
    }
    inflateEnd(&zs);
    return CpuSeconds() - t0;
}

double TimeLzma(const std::vector<uint8_t>& file, size_t outSize)
{
    double t0 = CpuSeconds();
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize]);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The five property bytes sit at offsets 12 to 16, after the 8-byte header and a 4-byte
    // length; the compressed data starts at 17. The call allocates the options with malloc, hence
    // the free below.
    if (lzma_properties_decode(&filters[0], nullptr, file.data() + 12, 5) != LZMA_OK)
        std::exit(1);
    auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
    // The extended filter lets a raw decoder be told the uncompressed size, so the data may end
    // with or without an end marker.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt->ext_size_low = uint32_t(outSize);
    opt->ext_size_high = 0;
    lzma_stream ls = LZMA_STREAM_INIT;
    lzma_ret started = lzma_raw_decoder(&ls, filters);
    // The decoder has taken what it needs from the options by now, and freeing before the check
    // covers both outcomes.
    free(filters[0].options);
    if (started != LZMA_OK)
        std::exit(1);
    ls.next_out = out.get();
    ls.avail_out = outSize;
    for (size_t at = 17; at < file.size(); at += kChunk) {
        ls.next_in = file.data() + at;
        ls.avail_in = std::min(kChunk, file.size() - at);
        // LZMA_STREAM_END also differs from LZMA_OK, so the normal end leaves the loop here too.
        if (lzma_code(&ls, LZMA_RUN) != LZMA_OK)
            break;
    }
    lzma_end(&ls);
    return CpuSeconds() - t0;
}

} // namespace

int main()
{
    std::vector<uint8_t> fws = MakeMovie();
    size_t body = fws.size() - 8;
    std::vector<uint8_t> bodyBytes(fws.begin() + 8, fws.end());
    std::vector<uint8_t> cws(fws.begin(), fws.begin() + 8), zws(fws.begin(), fws.begin() + 8);
    // Only the signature changes. The other header bytes stay, because the length stored there
    // counts uncompressed bytes in all three forms.
    cws[0] = 'C';
    zws[0] = 'Z';
    auto zbody = swftest::CompressBody(bodyBytes, swftest::Compression::kZlib);
    auto lbody = swftest::CompressBody(bodyBytes, swftest::Compression::kLzma, 2);
    cws.insert(cws.end(), zbody.begin(), zbody.end());
    zws.insert(zws.end(), lbody.begin(), lbody.end());
    std::printf("movie: %.1f MB uncompressed, CWS %.1f MB, ZWS %.1f MB\n", fws.size() / 1048576.0,
                cws.size() / 1048576.0, zws.size() / 1048576.0);

    struct Kind {
        const char* name;
        const std::vector<uint8_t>* file;
        double (*plain)(const std::vector<uint8_t>&, size_t);
    } kinds[] = {{"CWS/zlib", &cws, TimeZlib}, {"ZWS/LZMA", &zws, TimeLzma}};
    for (auto& k : kinds) {
        int32_t frames = 0;
        // Warm-up: both times are dropped, so first-use costs stay out of the best rounds.
        TimeIntake(*k.file, &frames);
        k.plain(*k.file, body);
        double bestIntake = 1e9, bestPlain = 1e9;
        for (int r = 0; r < kRounds; ++r) {
            bestIntake = std::min(bestIntake, TimeIntake(*k.file, &frames));
            bestPlain = std::min(bestPlain, k.plain(*k.file, body));
        }
        // An intake of 0.33 s against 0.30 s of plain inflation prints as +10.0%.
        std::printf("%s: intake %.3f s (%d frames), plain inflation %.3f s, overhead %+.1f%% (goal <= 10%%)\n", k.name,
                    bestIntake, frames, bestPlain, (bestIntake / bestPlain - 1) * 100);
    }
    return 0;
}
