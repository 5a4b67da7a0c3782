// Manifests of hostile size: what they describe is what a small one of the same
// shape gives, and the work they cost grows with their size, not its square.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/kernel/Array.h"
#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/manifests/DASHPeriod.h"
#include "mediaengine/manifests/HLSManifest.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"

namespace {

std::string MpdUrl(const UTF8String& s) { return s.data ? std::string(s.data, s.length) : std::string(); }

// The rule of equal descriptions, entry by entry.
bool SameDescription(const ProfileEntry& a, const ProfileEntry& b) {
    return a.bandwidth == b.bandwidth && a.audioOnly == b.audioOnly && a.iFrameOnly == b.iFrameOnly &&
           (a.width == b.width || !a.width || !b.width) && (a.height == b.height || !a.height || !b.height) &&
           (strcmp(a.codecs, b.codecs) == 0 || !a.codecs[0] || !b.codecs[0]);
}

std::vector<ProfileEntry> DescribedOneByOne(const std::vector<ProfileEntry>& offered) {
    std::vector<ProfileEntry> kept;
    for (const ProfileEntry& e : offered) {
        bool known = false;
        for (const ProfileEntry& k : kept) known = known || SameDescription(k, e);
        if (!known) kept.push_back(e);
    }
    return kept;
}

std::string Key(const ProfileEntry& e) {
    return std::to_string(e.bandwidth) + "/" + std::to_string(e.width) + "x" + std::to_string(e.height) + "/" +
           e.codecs + "/" + std::to_string(e.audioOnly) + std::to_string(e.iFrameOnly);
}

std::vector<std::string> Keys(const KernelArray<ProfileEntry*>& list) {
    std::vector<std::string> keys;
    for (const ProfileEntry* e : list) keys.push_back(Key(*e));
    return keys;
}

TEST(HostileManifestTest, DescriptionsAreKeptOnceWhateverFieldsAreUnknown) {
    // Small value ranges with unknowns, so that most combinations of equal and
    // unknown fields meet.
    std::vector<ProfileEntry> offered;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const char* const codecs[] = {"", "avc1", "avc1,mp4a", "mp4a"};
    for (int i = 0; i < 3000; ++i) {
        ProfileEntry e;
        e.bandwidth = int32_t(next(3));
        e.width = int32_t(next(3)) * 640;
        e.height = int32_t(next(3)) * 360;
        strcpy(e.codecs, codecs[next(4)]);
        e.audioOnly = uint8_t(next(2));
        e.iFrameOnly = uint8_t(next(2));
        e.uniqueId = i;
        offered.push_back(e);
    }
    TrackDescriptionSet tracks;
    std::vector<std::string> expected;
    for (const ProfileEntry& e : DescribedOneByOne(offered)) expected.push_back(Key(e));
    for (const ProfileEntry& e : offered) tracks.AddProfileOnce(e);
    EXPECT_EQ(Keys(tracks.profiles), expected);

    // Emptied directly by the list's owner, and then through the set: the next
    // descriptions are compared with what the list holds now.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            for (uint32_t i = tracks.profiles.count; i-- > 0;) delete tracks.profiles[i];
            tracks.profiles.Clear();
        } else {
            tracks.ClearProfiles();
        }
        ProfileEntry first = offered[0];
        EXPECT_TRUE(tracks.AddProfileOnce(first));
        EXPECT_FALSE(tracks.AddProfileOnce(first));
        ASSERT_EQ(tracks.profiles.count, 1u);
        // Added without the check, an entry is still known to the next one.
        ProfileEntry other = offered[0];
        other.bandwidth = 99;
        EXPECT_TRUE(tracks.AddProfile(other));
        EXPECT_FALSE(tracks.AddProfileOnce(other));
        EXPECT_EQ(tracks.profiles.count, 2u);
    }
}

// Bandwidths, sizes and codecs distinct per representation, or all equal.
std::string VideoAndAudio(int videos, int audios, bool equalBandwidths) {
    std::string s =
        "<AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate timescale=\"1000\" duration=\"2000\" "
        "media=\"v$RepresentationID$-$Number$.m4s\"/>";
    for (int i = 0; i < videos; ++i)
        s += "<Representation id=\"v" + std::to_string(i) + "\" bandwidth=\"" +
             std::to_string(equalBandwidths ? 1000 : 1000 + i * 7) + "\" width=\"" +
             std::to_string(i % 3 ? 100 + i : 0) + "\" height=\"9\" codecs=\"avc1." + std::to_string(i % 4) + "\"/>";
    s += "</AdaptationSet><AdaptationSet mimeType=\"audio/mp4\"><SegmentTemplate timescale=\"1000\" "
         "duration=\"2000\" media=\"a$RepresentationID$-$Number$.m4s\"/>";
    for (int i = 0; i < audios; ++i)
        s += "<Representation id=\"a" + std::to_string(i) + "\" bandwidth=\"" +
             std::to_string(equalBandwidths ? 1000 : 1000 + i * 3) + "\" codecs=\"mp4a." + std::to_string(i % 2) +
             "\"/>";
    return s + "</AdaptationSet>";
}

struct LoadedMpd {
    explicit LoadedMpd(const std::string& sets)
        : manifest(new DASHManifest(UTF8String("http://media.example/a.mpd"), nullptr, nullptr, false, nullptr)) {
        const std::string text =
            "<?xml version=\"1.0\"?>\n<MPD mediaPresentationDuration=\"PT10S\"><Period>" + sets + "</Period></MPD>";
        firstId = BitrateProfile::LastIssuedId();
        status = manifest->ParseDocument(text.c_str(), int64_t(text.size()));
        idsDrawn = int64_t(BitrateProfile::LastIssuedId()) - firstId;
    }
    ~LoadedMpd() {
        manifest->ClearPeriods();
        manifest->Release();
    }
    LoadedMpd(const LoadedMpd&) = delete;
    LoadedMpd& operator=(const LoadedMpd&) = delete;
    DASHPeriod* Period() { return manifest->periods[0]; }

    DASHManifest* manifest;
    int32_t status = 0;
    int32_t firstId = 0;
    int64_t idsDrawn = 0;
};

// The list the profiles make when each, in the order made (their ids), goes
// before the first listed one of equal or higher bandwidth.
std::vector<const DASHProfile*> InsertedOneByOne(const KernelArray<DASHProfile*>& list) {
    std::vector<const DASHProfile*> made(list.begin(), list.end());
    std::sort(made.begin(), made.end(), [](const DASHProfile* a, const DASHProfile* b) { return a->id < b->id; });
    std::vector<const DASHProfile*> placed;
    for (const DASHProfile* p : made) {
        auto at = std::lower_bound(placed.begin(), placed.end(), p->bandwidth,
                                   [](const DASHProfile* q, int32_t b) { return q->bandwidth < b; });
        placed.insert(at, p);
    }
    return placed;
}

std::vector<std::string> DescriptionsOneByOne(DASHPeriod* period) {
    std::vector<ProfileEntry> offered;
    for (const KernelArray<DASHProfile*>* list : {&period->profiles, &period->trickProfiles}) {
        for (const DASHProfile* p : *list) {
            ProfileEntry e;
            e.bandwidth = p->bandwidth;
            e.width = p->width;
            e.height = p->height;
            memcpy(e.codecs, p->codecs, sizeof e.codecs);
            e.audioOnly = p->audioOnly;
            e.iFrameOnly = p->trickPlay;
            offered.push_back(e);
        }
    }
    std::vector<std::string> keys;
    for (const ProfileEntry& e : DescribedOneByOne(offered)) keys.push_back(Key(e));
    return keys;
}

TEST(HostileManifestTest, DashProfilesOfManyRepresentationsAsOneByOne) {
    for (bool equal : {false, true}) {
        SCOPED_TRACE(equal ? "equal bandwidths" : "distinct bandwidths");
        LoadedMpd small(VideoAndAudio(12, 10, equal));
        ASSERT_EQ(small.status, kSuccess);
        DASHPeriod* period = small.Period();
        ASSERT_EQ(period->profiles.count, 120u);
        const std::vector<const DASHProfile*> order(period->profiles.begin(), period->profiles.end());
        EXPECT_EQ(order, InsertedOneByOne(period->profiles));
        EXPECT_EQ(Keys(period->tracks.profiles), DescriptionsOneByOne(period));
        EXPECT_EQ(period->GetCurrentProfile(), period->profiles[0]);

        // 300 x 300 representations: 90 000 profiles, each description compared
        // with a few listed ones, not with every one.
        LoadedMpd large(VideoAndAudio(300, 300, equal));
        ASSERT_EQ(large.status, kSuccess);
        period = large.Period();
        ASSERT_EQ(period->profiles.count, 90000u);
        for (uint32_t i = 1; i < period->profiles.count; ++i)
            ASSERT_LE(period->profiles[i - 1]->bandwidth, period->profiles[i]->bandwidth);
        const uint32_t described = period->tracks.profiles.count;
        EXPECT_GT(described, 0u);
        EXPECT_LT(period->tracks.ProfileComparisons(), uint64_t(64) * 90000);
    }
}

TEST(HostileManifestTest, DashCombinationsPastTheListLimitAreNotMade) {
    // 1000 x 1000 representations would make a million profiles; the list takes
    // the first 131 072 in walk order, and no more are made to be dropped.
    LoadedMpd p(VideoAndAudio(1000, 1000, false));
    ASSERT_EQ(p.status, kSuccess);
    DASHPeriod* period = p.Period();
    ASSERT_EQ(period->profiles.count, kArrayMaxElements);
    EXPECT_LT(p.idsDrawn, int64_t(kArrayMaxElements) + 16);
    std::vector<bool> seen(kArrayMaxElements);
    for (const DASHProfile* d : period->profiles) {
        ASSERT_EQ(d->representationCount, 2);
        const int v = std::stoi(std::string(d->representations[0]->id.data + 1, d->representations[0]->id.length - 1));
        const int a = std::stoi(std::string(d->representations[1]->id.data + 1, d->representations[1]->id.length - 1));
        const uint32_t walk = uint32_t(v * 1000 + a);
        ASSERT_LT(walk, kArrayMaxElements);
        seen[walk] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), int64_t(kArrayMaxElements));
}

// A master playlist of 20 000 variants, every tenth one the backup of the one
// before (same program and bandwidth), read into a manifest.
TEST(HostileManifestTest, HlsVariantsFindTheirBackupsWithoutAScan) {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < 20000; ++i) {
        const int bandwidth = 1000 + (i % 10 == 9 ? i - 1 : i);
        text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(bandwidth) + ",PROGRAM-ID=" + std::to_string(i % 3) +
                ",CODECS=\"avc1.4d401f,mp4a.40.2\"\nv" + std::to_string(i) + ".m3u8\n";
    }
    auto* m = new HLSManifest(UTF8String("http://media.example/m.m3u8"), nullptr, nullptr, false, nullptr);
    ASSERT_EQ(m->Parse(text.c_str(), int64_t(text.size()), m->url, true), kSuccess);
    // Backups only where the program ids agree too: i - 1 and i differ by one in i % 3.
    EXPECT_EQ(m->variants.count, 20000u);
    EXPECT_EQ(m->alternates.count, 0u);
    EXPECT_LT(m->variantComparisons, uint64_t(4) * 20000);
    m->Release();

    std::string same = "#EXTM3U\n";
    for (int i = 0; i < 20000; ++i)
        same += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000 + i / 2) + "\nv" + std::to_string(i) + ".m3u8\n";
    m = new HLSManifest(UTF8String("http://media.example/m.m3u8"), nullptr, nullptr, false, nullptr);
    ASSERT_EQ(m->Parse(same.c_str(), int64_t(same.size()), m->url, true), kSuccess);
    ASSERT_EQ(m->variants.count, 10000u);
    ASSERT_EQ(m->alternates.count, 10000u);
    for (uint32_t i = 0; i < m->variants.count; i += 997) {
        const HLSMediaPlaylist* v = m->variants[i];
        ASSERT_EQ(v->alternateIndices.count, 1u);
        const HLSMediaPlaylist* backup = m->alternates[uint32_t(v->alternateIndices[0])];
        EXPECT_EQ(backup->bandwidth, v->bandwidth);
        EXPECT_EQ(backup->index, v->index);
        EXPECT_EQ(MpdUrl(backup->url), "http://media.example/v" + std::to_string(2 * i + 1) + ".m3u8");
    }
    EXPECT_LT(m->variantComparisons, uint64_t(4) * 20000);
    m->Release();

    // Pairs of a variant and its backup, the families taking turns: without an AC-3
    // decoder the AC-3 pairs go, and the AAC ones keep their backups.
    std::string mixed = "#EXTM3U\n";
    for (int i = 0; i < 16000; ++i)
        mixed += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000 + i / 2) + ",CODECS=\"" +
                 ((i / 2) % 2 ? "ac-3" : "mp4a") + "\"\nv" + std::to_string(i) + ".m3u8\n";
    m = new HLSManifest(UTF8String("http://media.example/m.m3u8"), nullptr, nullptr, false, nullptr);
    ASSERT_EQ(m->Parse(mixed.c_str(), int64_t(mixed.size()), m->url, true), kSuccess);
    ASSERT_EQ(m->variants.count, 4000u);
    ASSERT_EQ(m->alternates.count, 4000u);
    for (uint32_t i = 0; i < m->variants.count; ++i) {
        const HLSMediaPlaylist* v = m->variants[i];
        ASSERT_EQ(v->index, int32_t(i));
        ASSERT_EQ(v->bandwidth, int32_t(1000 + 2 * i));
        ASSERT_EQ(v->alternateIndices.count, 1u);
        const HLSMediaPlaylist* backup = m->alternates[uint32_t(v->alternateIndices[0])];
        ASSERT_EQ(backup->bandwidth, v->bandwidth);
        ASSERT_EQ(backup->index, v->index);
    }
    m->Release();
}

// A live refresh of a set of 15 000 representations: each finds the first
// refreshed one of its id; one without any fails the refresh.
TEST(HostileManifestTest, DashRefreshOfManyRepresentationsMatchesThemById) {
    auto mpd = [](int count, const char* extra) {
        std::string s =
            "<?xml version=\"1.0\"?>\n<MPD type=\"dynamic\" availabilityStartTime=\"2020-01-01T00:00:00\" "
            "minimumUpdatePeriod=\"PT2S\"><Period id=\"p\"><AdaptationSet mimeType=\"video/mp4\">"
            "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"$RepresentationID$-$Number$.m4s\"/>";
        s += extra;
        for (int i = 0; i < count; ++i)
            s += "<Representation id=\"v" + std::to_string(i) + "\" bandwidth=\"" + std::to_string(100000 - i) + "\"/>";
        return s + "</AdaptationSet></Period></MPD>";
    };
    const std::string oldText = mpd(15000, "");
    const std::pair<std::string, int32_t> fresh[] = {
        {mpd(15000, ""), kSuccess},                                             // all ids again
        {mpd(15000, "<Representation id=\"v7\" bandwidth=\"5\"/>"), kSuccess},  // an id twice
        {mpd(14999, ""), kGenericError},                                        // the last id gone
    };
    for (const auto& [freshText, status] : fresh) {
        SCOPED_TRACE(freshText.substr(freshText.size() - 80));
        auto* old = new DASHManifest(UTF8String("http://media.example/a.mpd"), nullptr, nullptr, false, nullptr);
        auto* next = new DASHManifest(UTF8String("http://media.example/a.mpd"), nullptr, nullptr, false, nullptr);
        ASSERT_EQ(old->ParseDocument(oldText.c_str(), int64_t(oldText.size())), kSuccess);
        ASSERT_EQ(next->ParseDocument(freshText.c_str(), int64_t(freshText.size())), kSuccess);
        EXPECT_EQ(old->MergeUpdate(next, 0), status);
        next->ClearPeriods();  // a failed merge leaves them there
        next->Release();
        old->ClearPeriods();
        old->Release();
    }
}

}  // namespace
