// Encrypted MP4 samples whose IVs and subsample maps lie outside "senc": in the
// media data before or after the samples, or in another box of the fragment.
// The files are ffmpeg's encrypted movie and fragments made from it here; what
// the parser delivers is held against the same movie with "senc" and, decrypted,
// against ffmpeg's decryption.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/tests/EngineFileTest.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemoryMP4Stream.h"
#include "mediaengine/tests/OpenedMP4File.h"

namespace {
namespace auxinfo {

// The same key twice: as hex for ffmpeg's command line and as bytes for Decrypt. The two have to
// change together.
const char* const kKey = "00112233445566778899aabbccddeeff";
const uint8_t kKeyBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Reads without a bounds check: the caller makes sure that four bytes follow from at on.
uint32_t Be32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
std::vector<uint8_t> Be64(uint64_t v) { return Cat({Be32(uint32_t(v >> 32)), Be32(uint32_t(v))}); }

// A box read into a tree: containers hold children, the others their payload.
struct Node {
    std::string type;
    // Stays empty for a container, whose bytes are written anew from its children.
    std::vector<uint8_t> payload;
    std::vector<Node> children;
    bool container = false;
};

// Reads the boxes that lie side by side in [from, to) and descends into containers. It stops at a
// size below 8 or one that passes the end, so the format's special sizes 0 (to the end) and 1
// (64-bit size follows) are not followed, and whatever comes after such a box is left out of the
// tree.
std::vector<Node> ParseNodes(const std::vector<uint8_t>& b, size_t from, size_t to) {
    // Only boxes that hold nothing but other boxes belong here. "stsd", for one, has fields ahead
    // of its children, so it stays an opaque payload and is written back byte for byte.
    static const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "mvex", "moof", "traf"};
    std::vector<Node> out;
    while (from + 8 <= to) {
        const size_t size = Be32At(b, from);
        if (size < 8 || from + size > to) break;
        Node n;
        n.type.assign(b.begin() + std::ptrdiff_t(from) + 4, b.begin() + std::ptrdiff_t(from) + 8);
        n.container = kContainers.count(n.type) != 0;
        if (n.container) n.children = ParseNodes(b, from + 8, from + size);
        else n.payload.assign(b.begin() + std::ptrdiff_t(from) + 8, b.begin() + std::ptrdiff_t(from + size));
        out.push_back(std::move(n));
        from += size;
    }
    return out;
}

// Declared ahead because the two overloads call each other: a node writes its list of children,
// and a list writes its nodes.
std::vector<uint8_t> Write(const std::vector<Node>& nodes);
std::vector<uint8_t> Write(const Node& n) {
    // Only type and content are passed on, so the sizes follow from the content; a test can edit a
    // payload or drop a child without correcting any enclosing box.
    return Box(n.type.c_str(), n.container ? Write(n.children) : n.payload);
}
std::vector<uint8_t> Write(const std::vector<Node>& nodes) {
    std::vector<uint8_t> out;
    for (const Node& n : nodes) {
        const std::vector<uint8_t> b = Write(n);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Finds the first direct child of that type, or null. The pointer goes into the vector, so adding
// to the list or calling Remove on it makes the pointer stale.
Node* Child(std::vector<Node>& nodes, const std::string& type) {
    for (Node& n : nodes) {
        if (n.type == type) return &n;
    }
    return nullptr;
}
// Goes down one level per name and gives the last node, or null as soon as a name is missing. An
// empty path gives null too.
Node* Path(std::vector<Node>& nodes, const std::vector<std::string>& path) {
    std::vector<Node>* level = &nodes;
    Node* n = nullptr;
    for (const std::string& type : path) {
        if (!(n = Child(*level, type))) return nullptr;
        level = &n->children;
    }
    return n;
}
// Works on this one level and keeps the order of the rest. The kept nodes move into a new vector,
// so pointers and references to entries of the list have to be fetched again afterwards.
void Remove(std::vector<Node>& nodes, const std::set<std::string>& types) {
    std::vector<Node> kept;
    for (Node& n : nodes) {
        if (!types.count(n.type)) kept.push_back(std::move(n));
    }
    nodes.swap(kept);
}

// One track of ffmpeg's movie: its samples where they lie, and each sample's auxiliary
// information as "saiz" and "saio" place it.
struct TrackSamples {
    uint32_t id = 0, timescale = 0;
    // Offsets count from the start of the file and are in sample order, as are the sizes,
    // durations, sync marks and auxiliary entries: index i means the same sample in each of them.
    std::vector<int64_t> offsets;
    std::vector<uint32_t> sizes, durations;
    std::vector<bool> sync;
    std::vector<std::vector<uint8_t>> aux;
    std::vector<uint8_t> sencHead;  // version and flags
};

// Flattens the run-length and per-chunk tables of one track into one entry per sample, which lets
// Fragmented cut the movie at any sample. It expects the tables it reads to be present, as they
// are in the encrypted movie made in SetUp; "stss" alone may be absent.
TrackSamples ReadTrack(const std::vector<uint8_t>& file, Node& trak) {
    TrackSamples t;
    const Node* tkhd = Child(trak.children, "tkhd");
    // Version 1 stores the two times ahead of this field in 64 bits instead of 32, which moves it
    // from byte 12 (4 + 4 + 4) to byte 20 (4 + 8 + 8). The timescale in "mdhd" shifts the same
    // way.
    t.id = Be32At(tkhd->payload, tkhd->payload[0] == 1 ? 20 : 12);
    const Node* mdhd = Path(trak.children, {"mdia", "mdhd"});
    t.timescale = Be32At(mdhd->payload, mdhd->payload[0] == 1 ? 20 : 12);
    std::vector<Node>& stbl = Path(trak.children, {"mdia", "minf", "stbl"})->children;
    const std::vector<uint8_t>& stsz = Child(stbl, "stsz")->payload;
    const uint32_t fixed = Be32At(stsz, 4), count = Be32At(stsz, 8);
    // A non-zero fixed size stands for all samples, and then the box has no table to read.
    for (uint32_t i = 0; i < count; ++i) t.sizes.push_back(fixed ? fixed : Be32At(stsz, 12 + 4 * i));
    const std::vector<uint8_t>& stts = Child(stbl, "stts")->payload;
    // Each entry is a count and a duration: the entry (3, 512) adds 512 three times.
    for (uint32_t r = 0; r < Be32At(stts, 4); ++r) t.durations.insert(t.durations.end(), Be32At(stts, 8 + 8 * r), Be32At(stts, 12 + 8 * r));
    const std::vector<uint8_t>& stco = Child(stbl, "stco")->payload;
    const std::vector<uint8_t>& stsc = Child(stbl, "stsc")->payload;
    const uint32_t chunks = Be32At(stco, 4), runs = Be32At(stsc, 4);
    // "stsc" lists only the chunks where the samples per chunk change, and numbers chunks from 1.
    // With runs (chunk 1, 2 samples) and (chunk 3, 1 sample), c = 0 and 1 stay in run 0; at c = 2
    // the next run's first chunk 3 is <= 3, so r moves on. Three chunks then hold 2, 2 and 1
    // samples.
    for (uint32_t c = 0, r = 0; c < chunks && t.offsets.size() < count; ++c) {
        while (r + 1 < runs && Be32At(stsc, 8 + 12 * (r + 1)) <= c + 1) ++r;
        int64_t at = Be32At(stco, 8 + 4 * c);
        for (uint32_t k = 0; k < Be32At(stsc, 12 + 12 * r) && t.offsets.size() < count; ++k) {
            t.offsets.push_back(at);
            // Samples of a chunk lie back to back, so the next one starts after the size of the
            // sample just recorded.
            at += t.sizes[t.offsets.size() - 1];
        }
    }
    // Without "stss" every sample is a sync sample, as for the sound here. With it, only the
    // listed ones are, and the list counts samples from 1.
    t.sync.assign(count, true);
    if (const Node* stss = Child(stbl, "stss")) {
        t.sync.assign(count, false);
        for (uint32_t k = 0; k < Be32At(stss->payload, 4); ++k) t.sync[Be32At(stss->payload, 8 + 4 * k) - 1] = true;
    }
    const std::vector<uint8_t>& saiz = Child(stbl, "saiz")->payload;
    const std::vector<uint8_t>& saio = Child(stbl, "saio")->payload;
    EXPECT_EQ(Be32At(saio, 4), 1u) << "one offset for the whole track";
    // The entries of the track lie one after another from this single offset, which in a movie
    // without fragments counts from the start of the file.
    int64_t at = Be32At(saio, 8);
    for (uint32_t i = 0; i < count; ++i) {
        // Byte 4 is a size common to all entries. When it is 0, a table with one byte per sample
        // starts at byte 9, after version and flags (4), the common size (1) and the count (4).
        const uint32_t size = saiz[4] ? saiz[4] : saiz[9 + i];
        t.aux.emplace_back(file.begin() + at, file.begin() + at + size);
        at += size;
    }
    const std::vector<uint8_t>& senc = Child(stbl, "senc")->payload;
    // The flags tell whether entries carry subsample maps, which differs between video and sound.
    // Fragment puts them back in front of the entries it copies.
    t.sencHead.assign(senc.begin(), senc.begin() + 4);
    return t;
}

// Where a layout puts the auxiliary information.
enum class Place { kSenc, kOtherBox, kBeforeSamples, kAfterSamples };
// What a broken layout gets wrong in one fragment (or, in a plain movie, one track).
enum class Fault { kNone, kPastFragment, kPastStream, kNegative, kNoOffsets };

struct Layout {
    const char* label;
    Place place;
    bool reversed;   // the tracks' information in the other order than their samples
    bool perSample;  // a size per sample even when all are equal
    Fault fault;
    // An index into the fragments for Fragmented, but into the tracks for Plain. The default of -1
    // in Of matches neither, so nothing is broken.
    int32_t faultyFragment;
};
Layout Of(const char* label, Place place, bool reversed = false, bool perSample = false, Fault fault = Fault::kNone,
          int32_t faultyFragment = -1) {
    return Layout{label, place, reversed, perSample, fault, faultyFragment};
}

// Uses the short form when it can: sizes 8, 8, 8 give a common size of 8, count 3 and no table.
// Sizes 16 and 22, or perSample, give a common size of 0 and one byte per entry. The short form
// takes its size from the first entry, so aux must not be empty.
std::vector<uint8_t> Saiz(const std::vector<std::vector<uint8_t>>& aux, bool perSample) {
    bool equal = true;
    for (const auto& a : aux) equal = equal && a.size() == aux[0].size();
    std::vector<uint8_t> p = Cat({Be32(0), {uint8_t(equal && !perSample ? aux[0].size() : 0)},
                                  Be32(uint32_t(aux.size()))});
    if (!equal || perSample) {
        for (const auto& a : aux) p.push_back(uint8_t(a.size()));
    }
    return p;
}

std::vector<uint8_t> Saio(Fault fault, uint64_t offset) {
    // Version 1 holds a 64-bit offset; read as signed, this one is -256. The wider field makes the
    // box 4 bytes longer, which Fragment allows for when it computes positions.
    if (fault == Fault::kNegative) return Cat({{1, 0, 0, 0}, Be32(1), Be64(0xFFFFFFFFFFFFFF00ull)});
    return Cat({Be32(0), Be32(1), Be32(uint32_t(offset))});
}

// ffmpeg's encrypted movie: video with subsamples, sound without, the information in "senc".
class MP4AuxiliaryInfoTest : public EngineFileTest {
protected:
    void SetUp() override {
        EngineFileTest::SetUp();
        // 25 frames a second with a key frame every 25 gives three key frames in three seconds,
        // and so three fragments. Without B-frames decode order is display order, which lets
        // Fragmented drop "ctts" without changing the order of display.
        const std::string f = MakeFile("cenc.mp4",
                                       "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:"
                                       "sample_rate=48000 -t 3 -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 "
                                       "-bf 0 -c:a aac -encryption_scheme cenc-aes-ctr -encryption_key " +
                                           std::string(kKey) + " -encryption_kid 0102030405060708090a0b0c0d0e0f10");
        movie = ReadFile(f);
        nodes = ParseNodes(movie, 0, movie.size());
        for (Node& n : Child(nodes, "moov")->children) {
            if (n.type == "trak") tracks.push_back(ReadTrack(movie, n));
        }
        ASSERT_EQ(tracks.size(), 2u);
        // The sound has no "stss" and so counts as all sync; a second sample that is not sync can
        // only be video. Fragmented relies on the video being track 0.
        ASSERT_FALSE(tracks[0].sync[1]) << "the first track is the video";
    }

    // The plain movie with its information placed as the layout says.
    std::vector<uint8_t> Plain(const Layout& layout) {
        // A copy, since one test builds several layouts from the same parsed movie.
        std::vector<Node> n = nodes;
        std::vector<std::vector<uint8_t>> blocks;
        blocks.resize(tracks.size());
        for (size_t k = 0; k < tracks.size(); ++k) {
            for (const auto& a : tracks[k].aux) blocks[k].insert(blocks[k].end(), a.begin(), a.end());
        }
        // Summed before any box is edited. This holds because ffmpeg, unless told otherwise,
        // writes "moov" after the media data, so the changes to "moov" below do not move the
        // samples.
        size_t before = 0;  // bytes of the file ahead of the media data payload
        for (const Node& x : n) {
            if (x.type == "mdat") break;
            before += Write(x).size();
        }
        std::vector<uint8_t> block;
        std::vector<size_t> within(tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i) {
            const size_t k = layout.reversed ? tracks.size() - 1 - i : i;
            // Where the track's entries start inside the joint block. For blocks of 600 and 1100
            // bytes in reversed order, within[1] is 0 and within[0] is 1100.
            within[k] = block.size();
            block.insert(block.end(), blocks[k].begin(), blocks[k].end());
        }
        Node* mdat = Child(n, "mdat");
        // Taken before the block is inserted, as the position after the samples is counted from
        // the old length.
        const size_t samples = mdat->payload.size();
        if (layout.place == Place::kBeforeSamples) mdat->payload.insert(mdat->payload.begin(), block.begin(), block.end());
        if (layout.place == Place::kAfterSamples) mdat->payload.insert(mdat->payload.end(), block.begin(), block.end());
        size_t k = 0;
        for (Node& trak : Child(n, "moov")->children) {
            if (trak.type != "trak") continue;
            std::vector<Node>& stbl = Path(trak.children, {"mdia", "minf", "stbl"})->children;
            const bool faulty = layout.faultyFragment == int32_t(k);
            // Only the type changes. The box keeps its length and place, so ffmpeg's "saio" still
            // points at the first IV inside it, while no "senc" is left to find.
            if (layout.place == Place::kOtherBox) Child(stbl, "senc")->type = "free";
            if (layout.place == Place::kBeforeSamples || layout.place == Place::kAfterSamples) {
                Remove(stbl, {"senc"});
                std::vector<uint8_t>& stco = Child(stbl, "stco")->payload;
                if (layout.place == Place::kBeforeSamples) {
                    // The block in front pushes all samples back by its length, so each chunk
                    // offset grows by as much.
                    for (uint32_t c = 0; c < Be32At(stco, 4); ++c)
                        PutBe32(stco, 8 + 4 * c, Be32At(stco, 8 + 4 * c) + uint32_t(block.size()));
                }
                // The 8 is the header of "mdat". With 36 bytes before it, 50000 bytes of samples
                // and a track that starts at 600 in the block, information after the samples lies
                // at 36 + 8 + 50000 + 600 = 50644.
                const size_t at = before + 8 + (layout.place == Place::kAfterSamples ? samples : 0) + within[k];
                // Of the faults, only the negative offset changes what Saio writes; the
                // past-the-stream and missing offsets are put in by the lines below, and
                // kPastFragment has no effect in a plain movie.
                Child(stbl, "saio")->payload = Saio(faulty ? layout.fault : Fault::kNone, at);
            }
            if (faulty && layout.fault == Fault::kPastStream) Child(stbl, "saio")->payload = Saio(Fault::kNone, 0x7FFFFFF0);
            if (faulty && layout.fault == Fault::kNoOffsets) Remove(stbl, {"saio"});
            if (layout.perSample) Child(stbl, "saiz")->payload = Saiz(tracks[k].aux, true);
            ++k;
        }
        return Write(n);
    }

    // The movie as fragments of one second (a key frame each), both tracks in each.
    std::vector<uint8_t> Fragmented(const Layout& layout) {
        std::vector<Node> n = nodes;
        Remove(n, {"mdat", "free"});
        Node* moov = Child(n, "moov");
        Node mvex{"mvex", {}, {}, true};
        for (Node& trak : moov->children) {
            if (trak.type != "trak") continue;
            Remove(trak.children, {"edts"});
            std::vector<Node>& stbl = Path(trak.children, {"mdia", "minf", "stbl"})->children;
            // With the composition offsets and the edit lists gone, a sample's time follows from
            // the fragment's decode time and the durations alone.
            Remove(stbl, {"stss", "ctts", "senc", "saiz", "saio", "sgpd", "sbgp"});
            // The four basic tables stay as empty boxes because the format requires them even when
            // all samples are in fragments. "stsz" has one more word than the rest: its common
            // size comes before the count.
            Child(stbl, "stts")->payload = Cat({Be32(0), Be32(0)});
            Child(stbl, "stsc")->payload = Cat({Be32(0), Be32(0)});
            Child(stbl, "stsz")->payload = Cat({Be32(0), Be32(0), Be32(0)});
            Child(stbl, "stco")->payload = Cat({Be32(0), Be32(0)});
            const uint32_t id = Be32At(Child(trak.children, "tkhd")->payload, 12);
            // Sample description 1 is the only default that matters; the default duration, size
            // and flags are zero because each "trun" entry states its own.
            mvex.children.push_back({"trex", Cat({Be32(0), Be32(id), Be32(1), Be32(0), Be32(0), Be32(0)}), {}, false});
        }
        moov->children.push_back(mvex);
        std::vector<uint8_t> out = Write(n);
        // Fragment k: the video from its k-th key frame to the next, the sound of the same time.
        const TrackSamples& video = tracks[0];
        std::vector<size_t> keys;
        for (size_t i = 0; i < video.sync.size(); ++i) {
            if (video.sync[i]) keys.push_back(i);
        }
        // The end serves as a last boundary, so that fragment f is always [keys[f], keys[f + 1]).
        // Key frames 0, 25 and 50 of 75 samples give the boundaries 0, 25, 50, 75.
        keys.push_back(video.sync.size());
        std::vector<size_t> next(tracks.size(), 0);
        std::vector<uint64_t> decode(tracks.size(), 0);
        for (size_t f = 0; f + 1 < keys.size(); ++f) {
            double end = 0;
            // The end of this fragment's video in seconds, summed from the start of the movie, as
            // the tracks have different timescales.
            for (size_t i = 0; i < keys[f + 1]; ++i) end += double(video.durations[i]) / video.timescale;
            struct Run {
                size_t first, count;
            };
            std::vector<Run> runs;
            for (size_t k = 0; k < tracks.size(); ++k) {
                const TrackSamples& t = tracks[k];
                size_t last = next[k];
                if (k == 0) last = keys[f + 1];
                else {
                    // Sound samples that start before the video's end belong here. At 1024 ticks
                    // each and a timescale of 48000, sample 46 starts at 0.981 s and is taken for
                    // an end of 1 s, sample 47 at 1.003 s is left for the next. The small
                    // tolerance absorbs rounding, and the last fragment takes whatever remains.
                    double at = double(decode[k]) / t.timescale;
                    while (last < t.sizes.size() && (at < end - 1e-9 || f + 2 == keys.size())) at += double(t.durations[last++]) / t.timescale;
                }
                runs.push_back({next[k], last - next[k]});
            }
            const bool faulty = layout.faultyFragment == int32_t(f);
            out = Cat({out, Fragment(layout, faulty, uint32_t(f + 1), runs.data(), decode)});
            for (size_t k = 0; k < tracks.size(); ++k) {
                // Moved on only after the fragment is built, since Fragment writes decode as the
                // time of its first sample.
                for (size_t i = 0; i < runs[k].count; ++i) decode[k] += tracks[k].durations[runs[k].first + i];
                next[k] = runs[k].first + runs[k].count;
            }
        }
        return out;
    }

    // A template because the caller's Run is local to its loop and cannot be named here; first and
    // count are all it needs.
    template <typename Run>
    std::vector<uint8_t> Fragment(const Layout& layout, bool faulty, uint32_t sequence, const Run* runs,
                                  const std::vector<uint64_t>& decode) {
        // The sample bytes and the information, track by track.
        std::vector<std::vector<uint8_t>> data(tracks.size()), block(tracks.size());
        std::vector<std::vector<std::vector<uint8_t>>> aux(tracks.size());
        for (size_t k = 0; k < tracks.size(); ++k) {
            for (size_t i = runs[k].first; i < runs[k].first + runs[k].count; ++i) {
                const TrackSamples& t = tracks[k];
                // The bytes are copied still encrypted, together with their own entry, so each IV
                // keeps matching its sample.
                data[k].insert(data[k].end(), movie.begin() + t.offsets[i], movie.begin() + t.offsets[i] + t.sizes[i]);
                aux[k].push_back(t.aux[i]);
                block[k].insert(block[k].end(), t.aux[i].begin(), t.aux[i].end());
            }
        }
        std::vector<size_t> order;
        // Governs the information only; the samples themselves stay in track order in each layout.
        for (size_t i = 0; i < tracks.size(); ++i) order.push_back(layout.reversed ? tracks.size() - 1 - i : i);
        const bool inData = layout.place == Place::kBeforeSamples || layout.place == Place::kAfterSamples;
        // Built twice: the first time for the sizes, which the offsets do not change.
        std::vector<uint8_t> moof;
        size_t moofSize = 0;
        for (int pass = 0; pass < 2; ++pass) {
            // Positions count from the first byte of "moof", and the 8 is the header of "mdat".
            // With a "moof" of 1200 bytes and 600 bytes of information in front, the samples start
            // at 1200 + 8 + 600 = 1808. In the first pass moofSize is still 0 and the positions
            // are placeholders of the right width.
            size_t dataStart = moofSize + 8;
            size_t blocks = 0, samples = 0;
            for (size_t k = 0; k < tracks.size(); ++k) {
                blocks += block[k].size();
                samples += data[k].size();
            }
            if (layout.place == Place::kBeforeSamples) dataStart += blocks;
            std::vector<size_t> auxAt(tracks.size());
            size_t at = moofSize + 8 + (layout.place == Place::kAfterSamples ? samples : 0);
            for (size_t k : order) {
                auxAt[k] = at;
                at += block[k].size();
            }
            Node m{"moof", {}, {{"mfhd", Cat({Be32(0), Be32(sequence)}), {}, false}}, true};
            size_t offset = 16 + 8;  // within the fragment: its header and "mfhd"
            for (size_t k = 0; k < tracks.size(); ++k) {
                const TrackSamples& t = tracks[k];
                // The flags announce a data offset and, per sample, a duration, a size and flags,
                // in the order written below. The sample flags mark a sync sample, or one that
                // depends on others and is not sync.
                std::vector<uint8_t> trun = Cat({Be32(0x000701), Be32(uint32_t(runs[k].count)), Be32(uint32_t(dataStart))});
                for (size_t i = runs[k].first; i < runs[k].first + runs[k].count; ++i)
                    trun = Cat({trun, Be32(t.durations[i]), Be32(t.sizes[i]), Be32(t.sync[i] ? 0x02000000 : 0x01010000)});
                dataStart += data[k].size();
                Node traf{"traf", {}, {}, true};
                // This flag makes "moof" the base of the offsets in "trun" and "saio", so a
                // fragment does not depend on where in the file it lands.
                traf.children.push_back({"tfhd", Cat({Be32(0x020000), Be32(t.id)}), {}, false});
                traf.children.push_back({"tfdt", Cat({{1, 0, 0, 0}, Be64(decode[k])}), {}, false});
                traf.children.push_back({"trun", trun, {}, false});
                traf.children.push_back({"saiz", Saiz(aux[k], layout.perSample), {}, false});
                const Fault fault = faulty ? layout.fault : Fault::kNone;
                // Needed before the box exists, because its length is part of the position it
                // holds: 8 of header, 4 of version and flags, 4 of count, then an offset of 4 or 8
                // bytes.
                const size_t saioSize = fault == Fault::kNoOffsets ? 0 : fault == Fault::kNegative ? 24 : 20;
                // The first IV: past the traf's header, the boxes before "senc", and its own head.
                const size_t sencAt = offset + 8 + Write(traf.children).size() + saioSize + 16;
                uint64_t position = inData ? auxAt[k] : sencAt;
                // When the information is in the media data, this is the first byte after the
                // fragment; in the other layouts it lies further on by the length of the
                // information. For a fragment in the middle such a position can still be inside
                // the file.
                if (fault == Fault::kPastFragment) position = moofSize + 8 + blocks + samples;
                if (fault == Fault::kPastStream) position = 0x7FFFFFF0;
                if (fault != Fault::kNoOffsets) traf.children.push_back({"saio", Saio(fault, position), {}, false});
                if (!inData) {
                    const std::vector<uint8_t> senc =
                        Cat({t.sencHead, Be32(uint32_t(runs[k].count)), block[k]});
                    // The content is the same either way. Under the name "free" only "saiz" and
                    // "saio" lead to it.
                    traf.children.push_back({layout.place == Place::kSenc ? "senc" : "free", senc, {}, false});
                }
                offset += Write(traf).size();
                m.children.push_back(traf);
            }
            moof = Write(m);
            moofSize = moof.size();
        }
        // The pieces have to follow the order assumed for the positions above: information by
        // order, samples by track.
        std::vector<uint8_t> mdat;
        if (layout.place == Place::kBeforeSamples) {
            for (size_t k : order) mdat = Cat({mdat, block[k]});
        }
        for (size_t k = 0; k < tracks.size(); ++k) mdat = Cat({mdat, data[k]});
        if (layout.place == Place::kAfterSamples) {
            for (size_t k : order) mdat = Cat({mdat, block[k]});
        }
        return Cat({moof, Box("mdat", mdat)});
    }

    std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string f = dir.File(name);
        std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return f;
    }

    struct Parsed {
        std::vector<DeliveredSample> frames;
        int32_t ends = 0;
        size_t errors = 0;
    };
    Parsed Parse(const std::string& file) {
        SampleRecorder sink(engine, true);
        ParseFile(engine, kMP4Parser, file, sink);
        return {MediaFrames(sink.samples), sink.ends, sink.errors.size()};
    }

    std::vector<uint8_t> movie;
    std::vector<Node> nodes;
    std::vector<TrackSamples> tracks;
};

// The protected ranges decrypted as common encryption's counter mode does: one counter stream
// per sample, from the IV, through its protected ranges in order.
std::vector<uint8_t> Decrypt(const DeliveredSample& s) {
    std::vector<uint8_t> out = s.bytes;
    // The IV fills the front of the counter block and the rest starts at zero, so an 8-byte IV
    // leaves the last 8 bytes to count blocks.
    uint8_t counter[16] = {};
    for (size_t i = 0; i < s.iv.size() && i < 16; ++i) counter[i] = s.iv[i];
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, kKeyBytes, counter);
    std::vector<uint32_t> ranges = s.ranges;
    // Ranges are pairs of offset and length. A sample without any is encrypted as a whole.
    if (ranges.empty()) ranges = {0, uint32_t(out.size())};
    for (size_t r = 0; r + 1 < ranges.size(); r += 2) {
        // Added in 64 bits so that the sum cannot wrap. The empty result then differs from
        // ffmpeg's frame and fails the comparison.
        if (uint64_t(ranges[r]) + ranges[r + 1] > out.size()) return {};
        int n = 0;
        // Decrypts in place, and the context carries on from range to range. For ranges {5, 32,
        // 50, 20} the first uses key stream bytes 0 to 31 and the second 32 to 51; the clear bytes
        // between them use up none.
        EVP_DecryptUpdate(ctx.get(), out.data() + ranges[r], &n, out.data() + ranges[r], int(ranges[r + 1]));
    }
    return out;
}

void ExpectSameSamples(const std::vector<DeliveredSample>& ours, const std::vector<DeliveredSample>& theirs,
                       const std::string& label) {
    // Has to stop here on a mismatch, as the loop indexes both lists by the same i. It leaves only
    // this function; the calling test goes on.
    ASSERT_EQ(ours.size(), theirs.size()) << label;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].time, theirs[i].time) << label << " sample " << i;
        EXPECT_EQ(ours[i].kind, theirs[i].kind) << label << " sample " << i;
        EXPECT_EQ(ours[i].flags, theirs[i].flags) << label << " sample " << i;
        EXPECT_EQ(ours[i].bytes, theirs[i].bytes) << label << " sample " << i;
        EXPECT_EQ(ours[i].iv, theirs[i].iv) << label << " sample " << i;
        EXPECT_EQ(ours[i].ranges, theirs[i].ranges) << label << " sample " << i;
        EXPECT_EQ(ours[i].subsamples, theirs[i].subsamples) << label << " sample " << i;
    }
}

// Our samples decrypted equal ffmpeg's decryption of the file, track by track.
void ExpectDecryptsAsFfmpeg(const std::vector<DeliveredSample>& ours, const std::string& file) {
    const auto probed = ProbePackets(file, "-decryption_key " + std::string(kKey), true);
    // Compared per kind, so the order in which the two tracks are interleaved does not matter.
    for (const char* kind : {"video", "audio"}) {
        const auto theirs = OfType(probed, kind);
        std::vector<const DeliveredSample*> mine;
        for (const DeliveredSample& d : ours) {
            if (d.kind == (kind[0] == 'v' ? kMediaVideo : kMediaAudio)) mine.push_back(&d);
        }
        ASSERT_EQ(mine.size(), theirs.size()) << kind;
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(mine[i]->iv.size(), 8u) << kind << " " << i;
            EXPECT_EQ(Decrypt(*mine[i]), theirs[i].data) << kind << " frame " << i;
        }
    }
}

// None of these leaves a "senc" box in the file, so the parser has to go by "saiz" and "saio".
const Layout kGoodLayouts[] = {
    Of("in another box", Place::kOtherBox),
    Of("before the samples", Place::kBeforeSamples),
    Of("before the samples, the tracks the other way round", Place::kBeforeSamples, true),
    Of("before the samples, a size per sample", Place::kBeforeSamples, false, true),
    Of("after the samples", Place::kAfterSamples),
    Of("after the samples, the tracks the other way round", Place::kAfterSamples, true, true),
};

TEST_F(MP4AuxiliaryInfoTest, FragmentsDeliverEverySampleWithItsInformationWhereverItLies) {
    // ffmpeg decrypts the movie it wrote; the fragments hold the same samples.
    const std::string decrypted = Save("movie.mp4", movie);
    const Parsed withSenc = Parse(Save("senc.mp4", Fragmented(Of("senc", Place::kSenc))));
    EXPECT_EQ(withSenc.ends, 1);
    // Both kinds of sample come with their information: video with subsamples, sound without.
    size_t subsampled = 0, whole = 0;
    for (const DeliveredSample& d : withSenc.frames) {
        EXPECT_TRUE(d.flags & kSampleFlagEncrypted);
        (d.ranges.empty() ? whole : subsampled)++;
    }
    // Together the two counts show that no sample is lost and that none has the wrong sort of
    // information.
    EXPECT_EQ(subsampled, tracks[0].sizes.size());
    EXPECT_EQ(whole, tracks[1].sizes.size());
    ExpectDecryptsAsFfmpeg(withSenc.frames, decrypted);
    for (const Layout& layout : kGoodLayouts) {
        SCOPED_TRACE(layout.label);
        const Parsed p = Parse(Save("layout.mp4", Fragmented(layout)));
        EXPECT_EQ(p.ends, 1);
        EXPECT_EQ(p.errors, 0u);
        ExpectSameSamples(p.frames, withSenc.frames, layout.label);
        ExpectDecryptsAsFfmpeg(p.frames, decrypted);
    }
}

TEST_F(MP4AuxiliaryInfoTest, APlainMovieDeliversEverySampleWithItsInformationWhereverItLies) {
    const std::string reference = Save("senc.mp4", Plain(Of("senc", Place::kSenc)));
    const Parsed withSenc = Parse(reference);
    EXPECT_EQ(withSenc.ends, 1);
    ExpectDecryptsAsFfmpeg(withSenc.frames, reference);
    for (const Layout& layout : kGoodLayouts) {
        SCOPED_TRACE(layout.label);
        const Parsed p = Parse(Save("layout.mp4", Plain(layout)));
        EXPECT_EQ(p.ends, 1);
        ExpectSameSamples(p.frames, withSenc.frames, layout.label);
    }
    // A seek lands on samples whose information has not been read: each comes with its own.
    SampleRecorder sink(engine, true);
    OpenedFile file(engine, Save("seek.mp4", Plain(Of("after the samples", Place::kAfterSamples))), sink);
    ASSERT_TRUE(file.opened);
    // Times are in nanoseconds: 1.5 s, between the key frames at 1 s and 2 s.
    ASSERT_EQ(file.parser->Seek(1500000000), kSuccess);
    // The limit of 100 rounds makes a parser that never leaves the parsing state fail the checks
    // below instead of looping on.
    for (int i = 0; i < 100 && file.parser->GetState() == kParserParsing; ++i) file.parser->ParseAll(false);
    const std::vector<DeliveredSample> frames = MediaFrames(sink.samples);
    ASSERT_FALSE(frames.empty());
    // Fewer frames than the whole movie shows that the seek did skip some.
    EXPECT_LT(frames.size(), withSenc.frames.size());
    for (const DeliveredSample& d : frames) {
        const DeliveredSample* same = nullptr;
        for (const DeliveredSample& r : withSenc.frames) {
            // After a seek the index no longer identifies a sample, so its counterpart is found by
            // kind and encrypted bytes.
            if (r.kind == d.kind && r.bytes == d.bytes) same = &r;
        }
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(d.iv, same->iv);
        EXPECT_EQ(d.ranges, same->ranges);
    }
}

// Information that is not where the file says, or not there whole, ends the stream where it is
// needed: the samples before it come, none after it, and the end is told once.
TEST_F(MP4AuxiliaryInfoTest, InformationOutsideTheFragmentOrTheStreamEndsTheStream) {
    const Parsed whole = Parse(Save("whole.mp4", Fragmented(Of("whole", Place::kBeforeSamples))));
    size_t firstFragment = 0;
    while (firstFragment < whole.frames.size() && whole.frames[firstFragment].time < 1000000000) ++firstFragment;
    // The number of frames that start within the first second, which is what fragment 0 holds.
    // Both checks are needed for the cases below to have frames before and after the fault.
    ASSERT_GT(firstFragment, 0u);
    ASSERT_LT(firstFragment, whole.frames.size());
    const Layout faulty[] = {
        Of("past the fragment", Place::kBeforeSamples, false, false, Fault::kPastFragment, 1),
        Of("past the stream", Place::kAfterSamples, false, false, Fault::kPastStream, 1),
        Of("at a negative position", Place::kBeforeSamples, false, false, Fault::kNegative, 1),
        Of("without offsets", Place::kBeforeSamples, false, false, Fault::kNoOffsets, 1),
        Of("past the fragment, in the other box", Place::kOtherBox, false, false, Fault::kPastFragment, 1),
    };
    for (const Layout& layout : faulty) {
        SCOPED_TRACE(layout.label);
        const Parsed p = Parse(Save("faulty.mp4", Fragmented(layout)));
        EXPECT_EQ(p.ends, 1);
        EXPECT_EQ(p.errors, 0u);
        // The fault is in fragment 1, so exactly the frames of fragment 0 arrive. Fragment 2 is
        // intact, yet nothing of it may come.
        ASSERT_EQ(p.frames.size(), firstFragment);
        ExpectSameSamples(p.frames, std::vector<DeliveredSample>(whole.frames.begin(), whole.frames.begin() + std::ptrdiff_t(firstFragment)),
                          layout.label);
    }
    // The stream ends inside the information after the last fragment's samples.
    std::vector<uint8_t> cut = Fragmented(Of("cut", Place::kAfterSamples));
    // The sound's entries come last and are 8 bytes each, just an IV, so the cut takes the last
    // one and 2 bytes of the one before.
    cut.resize(cut.size() - 10);
    const Parsed p = Parse(Save("cut.mp4", cut));
    EXPECT_EQ(p.ends, 1);
    EXPECT_LT(p.frames.size(), whole.frames.size());
    EXPECT_GE(p.frames.size(), firstFragment);
    // A plain movie whose video track names no place for its information.
    const Parsed plain = Parse(Save("plain.mp4", Plain(Of("no offsets", Place::kBeforeSamples, false, false, Fault::kNoOffsets, 0))));
    EXPECT_EQ(plain.ends, 1);
    // The number of frames is left open. What counts is that no encrypted sample is delivered
    // without its IV, as if it were clear.
    for (const DeliveredSample& d : plain.frames) EXPECT_FALSE(d.iv.empty());
}

}  // namespace auxinfo
}  // namespace
