#pragma once
// The bitmap filters a display object carries: the common interface every filter class
// answers, the band job that spreads a filter's pixel work over the background workers, and
// the ordered list a display object keeps its filters in. Filters work on canvases in
// premultiplied ARGB (format 1) or opaque (format 0) pixels. Knows nothing of the script
// engines: their bindings set the parameters through the filter classes' fields.
#include <cstdint>

#include "core/SRECT.h"

class BitmapDataHost;
class Canvas;
class SParser;

// Horizontal and vertical scale from filter units (pixels of the unscaled object) to pixels.
struct FilterScale {
    double x = 1.0;
    double y = 1.0;
};

// The filter ids of the SWF filter records (the displacement map and shader filters never
// occur in files; their ids only tell the classes apart).
enum FilterFileId : int32_t {
    kFilterDropShadow = 0,
    kFilterBlur = 1,
    kFilterGlow = 2,
    kFilterBevel = 3,
    kFilterGradientGlow = 4,
    kFilterConvolution = 5,
    kFilterColorMatrix = 6,
    kFilterGradientBevel = 7,
    kFilterDisplacementMap = 8,
    kFilterShader = 10,
};

// The object kinds of the ActionScript 1 and 2 filter wrappers; a script value is a filter
// exactly when its kind lies in kFirstFilterKind..kLastFilterKind.
constexpr int32_t kFirstFilterKind = 28;
constexpr int32_t kLastFilterKind = 36;

class NativeFilter;

// One band of a filter's pixel work, as a background worker receives it.
struct FilterBandJob {
    FilterBandJob() = default;
    FilterBandJob(NativeFilter* f, BitmapDataHost& h, Canvas* s, const SRECT& sr, Canvas* d, const SRECT& dr,
                  const SRECT& b, const FilterScale& sc)
        : filter(f), src(s), srcRect(sr), dst(d), dstRect(dr), bounds(b), scale(&sc), host(&h) {}

    NativeFilter* filter = nullptr;
    Canvas* src = nullptr;
    SRECT srcRect;
    Canvas* dst = nullptr;
    SRECT dstRect;
    SRECT bounds;
    const FilterScale* scale = nullptr;
    Canvas* aux = nullptr;
    SRECT auxRect;
    // Canvases, the size rule and the movie version of the player running the filter.
    BitmapDataHost* host = nullptr;
};

class NativeFilter {
public:
    NativeFilter() = default;
    virtual ~NativeFilter();
    NativeFilter(const NativeFilter&) = delete;
    NativeFilter& operator=(const NativeFilter&) = delete;

    virtual int32_t GetKind() const = 0;
    virtual int32_t GetFileId() const = 0;
    virtual const char* GetClassName() const = 0;
    // The pixel rectangle the output covers when the input covers `in`; `bounds` is the whole
    // source, every growth is multiplied by `factor`. False when no output can be produced.
    // An empty input gives an empty output.
    virtual bool GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                               const FilterScale& scale) = 0;
    // Filters srcRect of src into dst. dstRect is the output area in source coordinates;
    // pixel (0, 0) of dst lies at the origin of the output rectangle of the whole bounds.
    virtual bool Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst, const SRECT& dstRect,
                       const SRECT& bounds, const FilterScale& scale) = 0;
    // The pixel work of one band (the job's auxiliary canvas and rect are class-specific).
    virtual bool ApplyBand(const FilterBandJob& job) = 0;
    // A new filter of the same class with the same parameters, unlinked.
    virtual NativeFilter* Clone() const = 0;
    // Same class (file id) and equal parameters; NaN parameters are never equal.
    virtual bool Equals(const NativeFilter& other) const = 0;

    // Links of the FilterList that owns the filter.
    NativeFilter* next = nullptr;
    NativeFilter* prev = nullptr;
};

// Runs job's band split into row bands: when the host has workers and the destination holds
// more than minPixels pixels (always, when minPixels is negative), up to 15 idle workers
// take the top bands and the calling thread the last one, which reaches the bottom edge of
// every rectangle. The source, destination and auxiliary rectangles are cut at the same row
// offsets. Returns the calling thread's result.
bool RunFilterBands(const FilterBandJob& job, int64_t minPixels);

// Rows of more than this many destination pixels are offered to the workers.
constexpr int64_t kFilterBandMinPixels = 4000;

// A display object's filters in the order they apply. The list owns them.
class FilterList {
public:
    FilterList() = default;
    ~FilterList() { Clear(); }
    FilterList(const FilterList&) = delete;
    FilterList& operator=(const FilterList&) = delete;

    // Links the filter (owned from now on) at the tail.
    void Append(NativeFilter* filter);
    // Destroys every filter.
    void Clear();
    // Becomes a copy (clones, in order) of the source list.
    void AssignFrom(const FilterList& source);
    // Same count and pairwise equal filters in the same order.
    static bool Equals(const FilterList& a, const FilterList& b);
    // Reads a SWF filter list at the parser's position and appends the filters it describes.
    // Returns the position after the list, or 0 when the list is cut short (the filters read
    // so far stay); a parser already at fault is flagged and its position returned.
    int32_t ReadFromStream(SParser& parser);

    NativeFilter* head = nullptr;
    NativeFilter* tail = nullptr;
    int32_t count = 0;
};

// Builds the filter of a SWF filter record at the parser's position (ids 0 to 7), leaving
// the parser after the record; null for any other id (nothing is consumed).
NativeFilter* ReadFilterRecord(int32_t id, SParser& parser);
