// Writes the FLV reader's fuzz seeds into the folder given: small files of the case writer's
// making (metadata, interleaved audio and video with key frames, cue points, a completion
// notice, an H.264 stream with its headers), each after the target's piece-size and seek bytes.
#include <fstream>
#include <string>

#include "kestrel/media/tests/NetStreamTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    int n = 0;
    auto save = [&](const nstest::FlvWriter& flv, uint8_t piece, uint8_t seek) {
        std::ofstream out(folder + "/seed" + std::to_string(n++), std::ios::binary);
        out.put(char(piece));
        out.put(char(seek));
        out.write(reinterpret_cast<const char*>(flv.bytes.data()), long(flv.bytes.size()));
    };
    nstest::FlvWriter plain;
    plain.Data(0, "onMetaData",
               {AMFValue::Associative({{"duration", AMFValue::Number(1)}, {"width", AMFValue::Number(8)}})});
    for (uint32_t t = 0; t < 1000; t += 40) {
        plain.Video(t, t % 400 == 0);
        plain.Audio(t);
        if (t == 200) plain.Data(t, "onCuePoint", {AMFValue::Object({{"name", AMFValue::String("c")}})});
    }
    plain.Data(1000, "onPlayStatus", {AMFValue::Object({{"code", AMFValue::String("NetStream.Play.Complete")}})});
    save(plain, 0, 8);
    save(plain, 3, 40);
    nstest::FlvWriter avc;
    avc.Tag(9, 0, {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0, 0x1E});
    avc.Tag(8, 0, {0xAF, 0, 0x12, 0x10});
    for (uint32_t t = 0; t < 600; t += 40) {
        avc.Tag(9, t, {uint8_t(t % 200 == 0 ? 0x17 : 0x27), 1, 0, 0, 0, 0, 0, 0, 2, 0x65, 0x88});
        avc.Tag(8, t, {0xAF, 1, 0x21, 0x10, 0x04});
    }
    save(avc, 1, 4);
    return 0;
}
