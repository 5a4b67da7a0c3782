#pragma once
#include <cstdint>
#include <memory>

// Small stateless helpers shared by the engine's components.

// Wall-clock milliseconds since 1970, low 32 bits: differences of two
// readings are what callers use.
uint32_t EngineClockMillis();

struct NetworkingParams;
class Latin1String;
class UTF8String;

// The host of an absolute text URL: the text between the first "//" (or two
// backslashes) and the next "/" or "\"; with keepScheme everything from the
// start of the URL up to the host's end. Empty for a URL that is not
// absolute: one whose part before any "?" holds no "/" or "\", or neither
// begins with "http:" or "https:" nor holds ":/" or ":\".
void GetUrlHost(UTF8String& out, const UTF8String& url, bool keepScheme);

// Updates the params' cookie header under their lock: merged with the
// stored text (cookie rules) when merge is set and one is stored, else
// replaced by cookies.
void SetCookieHeader(NetworkingParams* params, const Latin1String& cookies, bool merge);

// The low four bits of an FLV audio tag header: rate, size and type.
int32_t FlvAudioFlags(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);

// Samples in one coded audio frame for the audio decoder's coding numbers:
// PCM (2, 3) from the frame's bytes and the format's channels-and-width word
// (high byte channels, low byte bytes per sample); 4 by the rate; 9, 10 and
// 12 fixed; -1 for any other coding, and for PCM without channels or width.
int32_t SamplesPerFrame(int32_t coding, int32_t byteCount, uint16_t channelsAndWidth, int32_t sampleRate);

struct PairLists {
    const int32_t* first;
    int32_t firstCount;
    const int32_t* second;
    int32_t secondCount;
};
// Whether pair[0] is in the first list and pair[1] in the second.
bool IsPairListed(const PairLists& lists, const int32_t pair[2]);

// Stretches the first have samples linearly to want samples, in place
// (samples must hold want).
void StretchSamples(int16_t* samples, int32_t have, int32_t want);

// SHA-1 of data into out, which must hold 20 bytes (*outLength on entry).
bool ComputeSHA1(const void* data, int32_t length, uint8_t* out, int32_t& outLength);

// Standard Base64; any other character ("=" too) is skipped and a trailing
// partial group gives the bytes completed. Null for a null or empty text;
// length grows by the bytes decoded. The caller frees the buffer.
uint8_t* Base64Decode(const char* text, int32_t& length);

// Rows B, G, R by columns Y, Cb, Cr. standard: 1 BT.709, 2 SMPTE 240M,
// 3 FCC, 4 BT.2020, anything else BT.601.
void BuildYuvToRgbMatrix(int32_t standard, bool fullRange, float out[9]);

// Bytes of an AC-3 sync frame; 0 for a size code above 37 or another rate.
int32_t AC3FrameBytes(int32_t frameSizeCode, int32_t sampleRate);

class PictureFactory;
class VideoBuffer;
struct PicturePlanes;

// Hands a decoder's planes to a picture of width x height from the output's factory
// (planar 4:2:0, rows aligned to 32): copied when copy is set, else attached as they
// are. planes.rows becomes height. Null when the factory gives no picture or the
// picture cannot take the planes.
std::unique_ptr<VideoBuffer> AttachDecodedPicture(PicturePlanes& planes, PictureFactory* factory, int32_t width,
                                                  int32_t height, bool copy);
