/*
 * Turns a movie file into numbered PNG pictures by stepping it frame by frame and drawing only the
 * frames asked for. Run drives it: ParseArguments fills Options, FramePlayer loads and advances
 * the movie, and WritePng stores each picture. Load must succeed before frames are advanced or
 * drawn, and it leaves the player on frame 1. The player, scripts and renderer share one display
 * list, whose halted state is how a playback failure reaches Run. Pixels travel from the canvas as
 * premultiplied 32-bit words through Pixels and Rgba, which yields the straight RGBA bytes that
 * WritePng takes.
 */
#include "tools/swfshot/SwfShot.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "kestrel/platform/mac/MovieFile.h"

namespace swfshot {

namespace {

const char kUsage[] = "usage: swfshot MOVIE OUTDIR [--frames all|N[,N...]] [--scale S]";
const char kHelp[] =
    "Plays MOVIE (a file or file: URL) on a fixed clock and writes the chosen frames as\n"
    "OUTDIR/frame-0001.png and so on.\n"
    "  --frames all|N[,N...]  the frames to write, numbered from 1 (default: all)\n"
    "  --scale S              the stage size times S, at most 16 (default 1)\n"
    "  --help                 show this help and exit\n"
    "Exit status: 0 when every frame asked for was written, 1 otherwise, 2 for bad arguments.\n";

// An empty result stands for "all", which Run expands once the movie's frame count is known.
// Otherwise the list comes out ascending and without repeats, so "3,1,3" gives 1 and 3; Run relies
// on that order.
bool ParseFrames(const std::string& text, std::vector<int>* out, std::string* error)
{
    out->clear();
    if (text == "all")
        return true;
    size_t at = 0;
    // Reaching at == text.size() is deliberate: in "1," the second pass starts at 2, the end of
    // the text, finds an empty item and rejects it instead of ignoring the trailing comma.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        errno = 0;
        long n = item.empty() ? 0 : std::strtol(item.c_str(), &end, 10);
        // The empty test must come first, because end is still null when strtol was not called.
        // Testing *end rejects trailing text such as "3x".
        if (item.empty() || *end != '\0' || errno == ERANGE || n < 1 || n > 0xFFFF) {
            *error = "bad frame number '" + item + "' (frames are numbered from 1)";
            return false;
        }
        out->push_back(int(n));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return true;
}

bool ParseScale(const std::string& text, double* out, std::string* error)
{
    char* end = nullptr;
    double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", which isfinite turns away. The limit is spelled out as
    // 16 in this message and in kHelp, so a change to kMaxScale has to be carried to both.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v <= 0 || v > kMaxScale) {
        *error = "bad scale '" + text + "' (a number above 0, at most 16)";
        return false;
    }
    *out = v;
    return true;
}

// An existing directory counts as success. Only the last component of the path is created, so its
// parent must already exist.
bool MakeDirectory(const std::string& path, std::string* error)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        *error = path + ": not a directory";
        return false;
    }
    if (mkdir(path.c_str(), 0777) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Owns the file and the libpng structures for WritePng, so that each early return releases
// whatever had been acquired by then. The members may be filled in one at a time, since null ones
// are skipped or passed as null.
struct PngFile {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile()
    {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
        if (file)
            std::fclose(file);
    }
};

} // namespace

// Options and the two positional arguments may come in any order, and a repeated option replaces
// the earlier value. --help returns at once, without needing MOVIE or OUTDIR, but an error in an
// argument before it still wins.
bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error)
{
    *out = Options{};
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help") {
            out->help = true;
            return true;
        }
        std::string name = a, value;
        bool inlineValue = false;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An argument with a single dash falls through to the positional ones.
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
            if (name != "--frames" && name != "--scale") {
                *error = "unknown option '" + a + "'\n" + kUsage;
                return false;
            }
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = name + " needs a value\n" + kUsage;
                    return false;
                }
                // The next argument is taken as the value whatever it looks like, and stepping i
                // keeps the loop from reading it again.
                value = args[++i];
            }
            if (name == "--frames" ? !ParseFrames(value, &out->frames, error) : !ParseScale(value, &out->scale, error))
                return false;
            continue;
        }
        positional.push_back(a);
    }
    if (positional.size() != 2) {
        *error = kUsage;
        return false;
    }
    out->movie = positional[0];
    out->outDir = positional[1];
    return true;
}

// The trace callback holds this, so the player must stay at one address while scripts_ can call
// it. list_ is set from scripts_, which therefore has to be declared, and so constructed, before
// it.
FramePlayer::FramePlayer()
    : scripts_([this](const std::string& line) { trace_.push_back(line); }), list_(scripts_.List())
{
}

FramePlayer::~FramePlayer()
{
    // The nodes go before the renderer's target and the movie they name.
    renderer_.reset();
}

// Feeds the whole movie in as one finished stream, checks it, builds the canvas and renderer, then
// starts the movie. On failure it returns false with *error set and may leave some members already
// created.
bool FramePlayer::Load(const std::vector<uint8_t>& bytes, double scale, std::string* error)
{
    movie_ = std::make_unique<ScriptPlayer>(&list_);
    list_.RegisterTimeline(movie_.get());
    movie_->SetBytesTotal(int32_t(std::min<size_t>(bytes.size(), INT32_MAX)));
    if (!bytes.empty())
        movie_->PushStreamData(bytes.data(), int32_t(std::min<size_t>(bytes.size(), INT32_MAX)));
    movie_->FinishStreamData();
    movie_->StreamComplete(true);
    if (std::string failure = LoadedMovieCheck(*movie_, list_.IsHalted(), &warning_); !failure.empty()) {
        *error = failure;
        return false;
    }
    const SRECT& stage = movie_->frameRect;
    // Stage bounds are in twips, 20 to a pixel. A stage 11100 twips wide is 555 pixels, and at
    // scale 0.5 the 277.5 is rounded up to 278 so that no edge is cut off.
    double w = std::ceil((double(stage.xmax) - stage.xmin) / 20.0 * scale);
    double h = std::ceil((double(stage.ymax) - stage.ymin) / 20.0 * scale);
    // The range is tested while the sizes are still doubles, so the int32_t casts below cannot
    // overflow. An empty or inverted stage gives a size below 1 and is refused here too.
    if (!(w >= 1 && h >= 1) || w > kMaxSide || h > kMaxSide) {
        char text[160];
        std::snprintf(text, sizeof text, "the picture would be %.0f x %.0f pixels (1 to %d on each side)", w, h,
                      kMaxSide);
        *error = text;
        return false;
    }
    canvas_ = std::make_unique<CGBitmapCanvas>(nullptr, int32_t(w), int32_t(h), kCanvasPremultiplied32,
                                               Canvas::kFlagMayFail);
    if (!canvas_->CreateBacking()) {
        *error = "out of memory";
        return false;
    }
    renderer_ = std::make_unique<StageRenderer>(&list_);
    renderer_->SetMovieVersion(movie_->GetMovieVersion());
    renderer_->SetStageCamera(stage, SRECT::Make(0, int32_t(w), 0, int32_t(h)), 2, StageRenderer::kShowAll);
    renderer_->SetCanvas(canvas_.get());
    if (!movie_->started)
        movie_->StartMovie();
    scripts_.FirstFrameDone();
    // Runs after the movie has started, so a layout chosen by frame 1's scripts already applies to
    // the first picture.
    FollowStageLayout();
    frameNumber_ = 1;
    return true;
}

// Brings the camera in line with the layout the scripts want. A non-negative ScriptStageLayout
// value wins, then the core's layout if it has a stage, and otherwise kShowAll.
void FramePlayer::FollowStageLayout()
{
    uint32_t layout = StageRenderer::kShowAll;
    if (const int32_t avm1 = scripts_.ScriptStageLayout(); avm1 >= 0)
        layout = uint32_t(avm1);
    else if (const PlayerAvmCore* core = scripts_.List().core(); core && core->stage())
        layout = core->stageLayout();
    // Without a renderer or canvas, layout_ is left alone, so a later call still sees the
    // difference and applies it.
    if (layout == layout_ || !renderer_ || !canvas_)
        return;
    layout_ = layout;
    renderer_->SetStageCamera(movie_->frameRect, SRECT::Make(0, Width(), 0, Height()), 2, layout);
    // A new camera can move everything on the stage, so pixels drawn under the old layout must not
    // be kept.
    renderer_->InvalidateAll();
}

// A loaded movie reports at least 1 even if its own count is lower, so Run's "all" list is never
// empty. Before Load the result is 0.
int FramePlayer::FrameCount() const
{
    return movie_ ? std::max(movie_->frameCount, 1) : 0;
}

// Moves one frame on without drawing. If the list was already halted nothing changes; if it halts
// during the step, frameNumber_ has still gone up, so Run's message names the frame being entered.
bool FramePlayer::NextFrame()
{
    if (list_.IsHalted())
        return false;
    list_.AdvanceFrame();
    scripts_.List().FrameAdvanced();
    scripts_.List().AfterFrame();
    scripts_.List().ServiceSharedObjects();
    FollowStageLayout();
    ++frameNumber_;
    return !list_.IsHalted();
}

void FramePlayer::Render()
{
    if (renderer_)
        renderer_->UpdateScreen();
}

// Marks the whole stage as stale before updating, where Render leaves the existing invalid state
// as it is.
void FramePlayer::RenderAll()
{
    if (!renderer_)
        return;
    renderer_->InvalidateAll();
    renderer_->UpdateScreen();
}

// Returns the raw premultiplied word. 0 also means a point outside the canvas or a failed lock, so
// a caller cannot tell those from a fully transparent pixel.
uint32_t FramePlayer::Pixel(int32_t x, int32_t y) const
{
    uint32_t p = 0;
    // The lock is tried last, so none of the other early exits leaves the canvas locked.
    if (!canvas_ || x < 0 || y < 0 || x >= Width() || y >= Height() || !canvas_->LockBits(nullptr))
        return 0;
    std::memcpy(&p, canvas_->GetBits() + int64_t(y) * canvas_->GetRowBytes() + int64_t(x) * 4, 4);
    canvas_->UnlockBits(true);
    return p;
}

// Gives tightly packed rows, top of the buffer first, or an empty vector if the canvas is missing
// or cannot be locked.
std::vector<uint32_t> FramePlayer::Pixels() const
{
    std::vector<uint32_t> out;
    if (!canvas_ || !canvas_->LockBits(nullptr))
        return out;
    out.resize(size_t(Width()) * size_t(Height()));
    // Copied row by row because GetRowBytes may be larger than Width() * 4.
    for (int32_t y = 0; y < Height(); ++y)
        std::memcpy(out.data() + size_t(y) * size_t(Width()), canvas_->GetBits() + int64_t(y) * canvas_->GetRowBytes(),
                    size_t(Width()) * 4);
    canvas_->UnlockBits(true);
    return out;
}

std::vector<uint8_t> FramePlayer::Rgba() const
{
    std::vector<uint32_t> px = Pixels();
    std::vector<uint8_t> out(px.size() * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        uint32_t p = px[i];
        uint32_t a = p >> 24, r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        // Undoes the premultiplication, rounding to nearest: with a = 128 and r = 64, (64 * 255 +
        // 64) / 128 gives 128. Alpha 0 is left out to avoid dividing by zero, and 255 needs no
        // change. The cap at 255 handles a colour larger than its alpha, which would otherwise
        // wrap when cut to a byte.
        if (a != 0 && a != 255) {
            r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
        }
        out[i * 4] = uint8_t(r);
        out[i * 4 + 1] = uint8_t(g);
        out[i * 4 + 2] = uint8_t(b);
        out[i * 4 + 3] = uint8_t(a);
    }
    return out;
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
              bool withAlpha, std::string* error)
{
    // A failed canvas lock also ends up here: Pixels and Rgba then return empty vectors, which
    // cannot match the expected size.
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) {
        *error = path + ": no picture to write";
        return false;
    }
    std::vector<uint8_t> rows;
    const uint8_t* data = rgba.data();
    int channels = withAlpha ? 4 : 3;
    if (!withAlpha) {
        rows.resize(size_t(width) * size_t(height) * 3);
        // PNG rows without alpha need three bytes per pixel, so every fourth byte is dropped.
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i)
            std::memcpy(&rows[i * 3], &rgba[i * 4], 3);
        data = rows.data();
    }
    PngFile f;
    f.file = std::fopen(path.c_str(), "wb");
    if (!f.file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    f.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (f.png)
        f.info = png_create_info_struct(f.png);
    if (!f.png || !f.info) {
        *error = path + ": out of memory";
        return false;
    }
    // libpng reports errors from the calls below by jumping back here. Objects with destructors,
    // such as rows and f, must be created above this point, since a jump would skip the
    // destructors of any made after it.
    if (setjmp(png_jmpbuf(f.png))) {
        *error = path + ": the PNG could not be written";
        return false;
    }
    png_init_io(f.png, f.file);
    png_set_IHDR(f.png, f.info, png_uint_32(width), png_uint_32(height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(f.png, f.info);
    for (int32_t y = 0; y < height; ++y)
        png_write_row(f.png, data + size_t(y) * size_t(width) * size_t(channels));
    png_write_end(f.png, nullptr);
    // stdio may still hold the last bytes, so the flush brings out errors such as a full disk
    // before success is reported.
    if (std::fflush(f.file) != 0 || std::ferror(f.file)) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns kUsageStatus for bad arguments, 1 for any later failure and 0 once all frames are
// written. It stops at the first failure, leaving pictures already written in place.
int Run(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    Options o;
    std::string error;
    if (!ParseArguments(args, &o, &error)) {
        std::fprintf(err, "swfshot: %s\n", error.c_str());
        return kUsageStatus;
    }
    if (o.help) {
        std::fprintf(out, "%s\n%s", kUsage, kHelp);
        return 0;
    }
    std::string path = MoviePathFromArgument(o.movie);
    if (path.empty()) {
        std::fprintf(err, "swfshot: %s: only files and file: URLs can be played\n", o.movie.c_str());
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(err, "swfshot: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(err, "swfshot: %s: read error\n", path.c_str());
        return 1;
    }
    FramePlayer player;
    if (!player.Load(bytes, o.scale, &error)) {
        std::fprintf(err, "swfshot: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    if (!player.Warning().empty())
        std::fprintf(err, "swfshot: %s: %s\n", path.c_str(), player.Warning().c_str());
    std::vector<int> frames = o.frames;
    if (frames.empty()) {
        for (int i = 1; i <= player.FrameCount(); ++i)
            frames.push_back(i);
    }
    // The list is sorted, so its last entry is the largest. Checking before MakeDirectory means a
    // request past the end creates nothing.
    if (frames.back() > player.FrameCount()) {
        std::fprintf(err, "swfshot: %s: frame %d is past the movie's last frame (%d)\n", path.c_str(), frames.back(),
                     player.FrameCount());
        return 1;
    }
    if (!MakeDirectory(o.outDir, &error)) {
        std::fprintf(err, "swfshot: %s\n", error.c_str());
        return 1;
    }
    for (int want : frames) {
        // Playback only goes forward, which the ascending list allows. For frames 1 and 5, the
        // first needs no step and the second takes four, with frames 2 to 4 run but not drawn.
        while (player.FrameNumber() < want) {
            if (!player.NextFrame()) {
                std::fprintf(err, "swfshot: %s: the movie stopped at frame %d: %s\n", path.c_str(),
                             player.FrameNumber(), LoadErrorText(0));
                return 1;
            }
        }
        player.Render();
        // Records that cannot be read halt the movie while it is drawn.
        if (player.List().IsHalted()) {
            std::fprintf(err, "swfshot: %s: frame %d: %s\n", path.c_str(), want, LoadErrorText(0));
            return 1;
        }
        char name[32];
        // Four digits is a minimum width: 12 becomes frame-0012.png, while 12345 keeps all five
        // digits.
        std::snprintf(name, sizeof name, "/frame-%04d.png", want);
        std::vector<uint8_t> rgba = player.Rgba();
        bool opaque = true;
        // Looks at each pixel's alpha byte and stops at the first that is not 255. The choice is
        // made per frame, so one run can write both RGB and RGBA files.
        for (size_t i = 3; i < rgba.size() && opaque; i += 4)
            opaque = rgba[i] == 255;
        if (!WritePng(o.outDir + name, rgba, player.Width(), player.Height(), !opaque, &error)) {
            std::fprintf(err, "swfshot: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(out, "%s%s\n", o.outDir.c_str(), name);
    }
    return 0;
}

} // namespace swfshot
