// Movies laid out as other writers lay them out, tag by tag: headers whose file length or
// frame count lies, a file cut in the middle of a frame, static text in the older glyph-run
// layout, and a text record that is really damaged. Shared by the tests of the player's
// programs (what each should play, and what it should say) and the intake's fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace writermovies {

// The stage: 100 x 40 pixels, white.
constexpr int32_t kWidth = 100, kHeight = 40;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u, kBlack = 0xFF000000u;
// The square movies: frame f (from 1) shows a red 20-pixel square at x = 20 (f - 1).
constexpr int kSquareFrames = 5;
constexpr int32_t kSquareSide = 20;

struct WriterMovie {
    const char* name;
    std::vector<uint8_t> bytes;
    int frames;       // frames that play
    bool squares;     // the frames show the moving square; else the two glyphs of the text movie
    bool endedEarly;  // played with the one warning line
    bool damaged;     // halts when its text is drawn
};

inline swftest::SwfBuilder Squares(int frames, bool end) {
    swftest::SwfBuilder b(10, {0, kWidth * 20, 0, kHeight * 20});
    b.SetBackgroundColor(255, 255, 255);
    // One solid red fill on the right of four edges around the square, no lines.
    const int32_t side = kSquareSide * 20;
    const int bits = swftest::Writer::SignedBits({side, -side});
    swftest::Writer square;
    square.U16(1).RectRec({0, side, 0, side}).U8(1).U8(0).U8(0xFF).U8(0).U8(0).U8(0).Bits(1, 4).Bits(0, 4);
    square.Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(1, 1).Bits(0, 1).Bits(1, 1).Bits(1, 5).SBits(0, 1).SBits(0, 1).Bits(1,
                                                                                                                     1);
    for (auto [dx, dy] : {std::pair{side, 0}, {0, side}, {-side, 0}, {0, -side}}) {
        square.Bits(1, 1).Bits(1, 1).Bits(uint32_t(bits - 2), 4).Bits(0, 1).Bits(dx == 0 ? 1 : 0, 1);
        square.SBits(dx == 0 ? dy : dx, bits);
    }
    square.Bits(0, 6).Align();
    b.Tag(stagDefineShape, square.bytes);
    for (int f = 0; f < frames; ++f) {
        swftest::Matrix m;
        m.tx = f * side;
        b.PlaceObject2(1, f == 0 ? 1 : -1, &m, nullptr, f > 0).ShowFrame();
    }
    if (end) b.End();
    return b;
}

// One frame: two black glyph squares of 20 pixels, at x = 0 and x = 40, their tops at y = 10.
// The record is written in the older layout; `damage` makes its glyph run claim more
// glyphs than the tag holds.
inline std::vector<uint8_t> TextMovie(bool damage) {
    swftest::SwfBuilder b(10, {0, kWidth * 20, 0, kHeight * 20});
    b.SetBackgroundColor(255, 255, 255);
    swftest::FontSpec font;
    font.id = 1;
    font.flags = 0x80;
    font.glyphs = swftest::SquareGlyphs({'a'}, 1024, 1024);
    b.Tag(stagDefineFont2, swftest::DefineFont2Body(font));
    swftest::TextRecord record;
    record.fontId = 1;
    record.argb = kBlack;
    record.x = 0;
    record.y = 600;
    record.height = 400;
    record.glyphs = {{0, 800}, {0, 800}};
    record.separateRun = true;
    std::vector<uint8_t> body =
        swftest::DefineTextBody(2, {0, 1200, 0, 600}, swftest::Matrix{}, 1, 11, {record}, false);
    if (damage) {
        // The run's count byte comes before two 12-bit entries (three bytes) and the end byte.
        body[body.size() - 5] = 40;
        body.pop_back();
    }
    b.Tag(stagDefineText, body);
    b.PlaceObject2(1, 2).ShowFrame().End();
    return b.Build();
}

inline std::vector<WriterMovie> OtherWritersMovies() {
    using swftest::Compression;
    const std::vector<uint8_t> whole = Squares(kSquareFrames, true).Build();
    std::vector<WriterMovie> movies;
    auto squares = [&](const char* name, int64_t claimed, int frameCount, Compression c) {
        swftest::SwfBuilder b = Squares(kSquareFrames, true);
        if (claimed >= 0) b.SetClaimedLength(uint32_t(claimed));
        if (frameCount >= 0) b.SetFrameCount(uint16_t(frameCount));
        movies.push_back({name, b.Build(c), kSquareFrames, true, false, false});
    };
    squares("length one too large", int64_t(whole.size()) + 1, -1, Compression::kNone);
    squares("compressed, length one too large", int64_t(whole.size()) + 1, -1, Compression::kZlib);
    squares("placeholder length", 104857600, -1, Compression::kNone);
    squares("frame count 0", -1, 0, Compression::kNone);
    squares("placeholder frame count", -1, 6000, Compression::kNone);
    // Inside the third frame's placement: two frames arrived whole.
    std::vector<uint8_t> cut = whole;
    cut.resize(Squares(2, false).Build().size() + 3);
    movies.push_back({"cut in the middle of a frame", cut, 2, true, true, false});
    movies.push_back({"older glyph-run layout", TextMovie(false), 1, false, false, false});
    movies.push_back({"damaged text record", TextMovie(true), 1, false, false, true});
    return movies;
}

// What frame `frame` (from 1) of a movie of the set shows at a pixel.
inline uint32_t Expected(const WriterMovie& m, int frame, int32_t x, int32_t y) {
    if (m.squares) {
        const int32_t left = kSquareSide * (frame - 1);
        return x >= left && x < left + kSquareSide && y < kSquareSide ? kRed : kWhite;
    }
    const bool glyph = y >= 10 && y < 30 && ((x >= 0 && x < 20) || (x >= 40 && x < 60));
    return glyph ? kBlack : kWhite;
}

// Pixels inside the shapes and away from their edges, where a picture must match exactly.
inline std::vector<std::pair<int32_t, int32_t>> ProbePoints() {
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int32_t x = 5; x < kWidth; x += 10)
        for (int32_t y = 5; y < kHeight; y += 10) points.emplace_back(x, y);
    return points;
}

}  // namespace writermovies
