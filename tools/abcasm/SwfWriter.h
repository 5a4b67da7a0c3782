// Writes an uncompressed SWF movie tag by tag, and the one-frame movie that carries an
// ABC block: FileAttributes (ActionScript 3), DoABC2, SymbolClass, ShowFrame, End.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace abcasm {

class SwfWriter {
public:
    enum TagCode : uint16_t { End = 0, ShowFrame = 1, FileAttributes = 69, SymbolClass = 76, DoABC2 = 82 };
    static constexpr uint32_t kActionScript3 = 0x08;  // FileAttributes flag
    static constexpr uint32_t kLazyInitialize = 0x01; // DoABC2 flag

    // Frame size in twips; rate as 8.8 fixed point.
    SwfWriter(uint8_t version, int32_t widthTwips, int32_t heightTwips, uint16_t frameRate88, uint16_t frameCount);

    // A tag: short header below 63 bytes of body, long header otherwise.
    void tag(uint16_t code, const std::vector<uint8_t>& body);
    std::vector<uint8_t> finish() const;

private:
    std::vector<uint8_t> m_header;  // after the 8 signature and length bytes
    std::vector<uint8_t> m_tags;
};

struct AbcMovieOptions {
    uint8_t version = 10;
    int32_t width = 550, height = 400;  // pixels
    uint16_t frameRate88 = 24 << 8;
    uint32_t doAbcFlags = SwfWriter::kLazyInitialize;
    std::string abcName;
    std::string mainClass;  // SymbolClass entry for id 0; none when empty
};

std::vector<uint8_t> abcMovie(const std::vector<uint8_t>& abc, const AbcMovieOptions& options);

}  // namespace abcasm
