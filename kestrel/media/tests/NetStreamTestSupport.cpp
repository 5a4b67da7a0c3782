/*
 * Builds the input that stream tests feed to the engine: single RTMP messages, and FLV files
 * assembled in memory or encoded by ffmpeg. The writer's constructor puts the file header into its
 * byte vector; the audio, video and data methods each build a body and pass it to Tag, which
 * appends it. Tags stay in call order with the times given, and nothing sorts them.
 */
#include "kestrel/media/tests/NetStreamTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"

namespace nstest {

RtmpMessage* MakeMessage(uint8_t typeByte, uint32_t time, const std::vector<uint8_t>& body) {
    RtmpMessage* m = RtmpMessage::Create(uint32_t(body.size()));
    m->SetType(typeByte);
    m->SetDataSize(uint32_t(body.size()));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!body.empty()) std::memcpy(m->Payload(), body.data(), body.size());
    m->SetTimestamp(time);
    return m;
}

bool RecordingClient::Saw(const std::string& code) const {
    for (const std::string& c : codes)
        if (c == code) return true;
    return false;
}

std::string RecordingClient::Joined() const {
    std::string all;
    for (const std::string& c : codes) all += c + " ";
    return all;
}

FlvWriter::FlvWriter(bool audio, bool video) {
    // The flags are 4 for audio and 1 for video, so both give 5. The 9 is the header's length, and
    // the last four zeros are the previous tag's size, there being none.
    bytes = {'F', 'L', 'V', 1, static_cast<uint8_t>((audio ? 4 : 0) | (video ? 1 : 0)), 0, 0, 0, 9, 0, 0, 0, 0};
}

void FlvWriter::Tag(uint8_t type, uint32_t time, const std::vector<uint8_t>& body) {
    uint32_t size = static_cast<uint32_t>(body.size());
    // The time's low 24 bits come first and its top byte after them: 0x01020304 is stored as 02 03
    // 04 01.
    uint8_t header[11] = {type,
                          static_cast<uint8_t>(size >> 16),
                          static_cast<uint8_t>(size >> 8),
                          static_cast<uint8_t>(size),
                          static_cast<uint8_t>(time >> 16),
                          static_cast<uint8_t>(time >> 8),
                          static_cast<uint8_t>(time),
                          static_cast<uint8_t>(time >> 24),
                          0,
                          0,
                          0};
    bytes.insert(bytes.end(), header, header + 11);
    bytes.insert(bytes.end(), body.begin(), body.end());
    // The trailing size counts the header too: a 20-byte body gives 31, stored big-endian as 00 00
    // 00 1F.
    uint32_t previous = size + 11;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(previous >> shift));
}

void FlvWriter::Data(uint32_t time, const std::string& name, const std::vector<AMFValue>& values) {
    AMFByteStream out;
    AMFValueWriter writer(out);
    writer.WriteAmf0(AMFValue::String(name));
    for (const AMFValue& v : values) writer.WriteAmf0(v);
    Tag(18, time, std::vector<uint8_t>(out.Data(), out.Data() + out.Length()));
}

void FlvWriter::Audio(uint32_t time, size_t count) {
    std::vector<uint8_t> body(count, 0x55);
    body[0] = 0x2E;  // MP3, 44 kHz, 16-bit, stereo
    Tag(8, time, body);
}

void FlvWriter::Video(uint32_t time, bool key, size_t count) {
    std::vector<uint8_t> body(count, 0x33);
    // Frame type above, codec 2 below: 0x12 for a key frame, 0x22 otherwise. The write needs a
    // count of at least 1.
    body[0] = static_cast<uint8_t>((key ? 0x10 : 0x20) | 2);
    Tag(9, time, body);
}

std::vector<uint8_t> FfmpegFlv(const std::string& folder, double seconds, bool video) {
    std::string path = folder + "/pattern.flv";
    std::ostringstream command;
    command << "ffmpeg -v error -y " << (video ? "-f lavfi -i testsrc=size=160x120:rate=25 " : "")
            << "-f lavfi -i sine=frequency=440:sample_rate=22050"
            << " -t " << seconds << (video ? " -c:v flv -g 25" : "")
            << " -c:a libmp3lame -ar 22050 -ac 1 -f flv '" << path << "'";
    // Returning here keeps a file left in the folder by an earlier call from being taken for this
    // one's.
    if (std::system(command.str().c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace nstest
