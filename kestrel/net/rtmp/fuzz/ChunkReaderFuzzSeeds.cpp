// Writes the chunk-stream reader's fuzz seeds into the folder given: chunk streams made by the
// connection's own writer, each after the target's piece-size byte: commands with information
// objects in both formats, media with extended time stamps, control messages, chunk size
// changes and a shared-object message.
#include <fstream>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/RtmpChunkWriter.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/net/rtmp/SharedObjectMessage.h"

// The folder must already exist, because ofstream creates files but no directories. Three chunk
// sizes in two formats give seed0 to seed5, the odd numbers holding the newer format.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    const AMFValue info = AMFValue::Object({{"level", AMFValue::String("status")},
                                            {"code", AMFValue::String("NetStream.Play.Start")},
                                            {"list", AMFValue::Array({AMFValue::Number(1), AMFValue::Date(5)})}});
    int n = 0;
    // The largest media message below, 250 bytes, takes two chunks at 128, thirty-six at 7 and one
    // at 4096.
    for (uint32_t chunkSize : {128u, 7u, 4096u}) {
        for (bool amf3 : {false, true}) {
            // A fresh writer for each seed, because the target reads each input with a fresh
            // reader.
            RtmpChunkWriter w;
            std::vector<uint8_t> bytes;
            w.WriteMessage(2, *MakeControlMessage(kRtmpSetChunkSize, chunkSize), bytes);
            // The writer switches only after the announcement is written, so the reader meets the
            // new size before any chunk cut to it.
            w.SetChunkSize(chunkSize);
            w.WriteMessage(2, *MakeControlMessage(kRtmpWindowAckSize, 2500000), bytes);
            w.WriteMessage(2, *MakeUserControl(kStreamBegin, 1), bytes);
            w.WriteMessage(3, *MakeRtmpCommand("_result", 1, {AMFValue::Null(), info}, amf3), bytes);
            auto onStatus = MakeRtmpCommand("onStatus", 0, {AMFValue::Null(), info}, amf3);
            onStatus->SetStreamId(1);
            w.WriteMessage(5, *onStatus, bytes);
            auto meta = MakeRtmpData({AMFValue::String("onMetaData"), AMFValue::Associative({{"duration", AMFValue::Number(3)}})}, amf3);
            meta->SetStreamId(1);
            w.WriteMessage(5, *meta, bytes);
            for (uint32_t i = 0; i < 6; i++) {
                RtmpMessage m(300);
                m.SetType(i % 2 ? kRtmpVideo : kRtmpAudio);
                // Lengths run from 0 to 250 within the 300 bytes of room, so the first message is
                // empty.
                m.SetLength(i * 50);
                m.SetStreamId(1);
                // Times go 0, 40, 80 and then jump to 0x1000003, past what 24 bits hold.
                m.SetTimestamp(i < 3 ? i * 40 : 0x1000000 + i);
                w.WriteMessage(6 + i % 2, m, bytes);
            }
            SharedObjectMessage so;
            so.name = "chat";
            so.amf3 = amf3;
            so.AddEvent(kSoUseSuccess);
            so.AddEvent(kSoChange, SharedObjectMessage::NameData("x", {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
            // Write returns null only for an oversized message, which these two short events
            // cannot make.
            w.WriteMessage(3, *so.Write(), bytes);
            std::ofstream out(folder + "/seed" + std::to_string(n++), std::ios::binary);
            // n has already been incremented, so the first bytes are 13, 26, 39, 52, 65 and 78.
            // The target takes each modulo 64 plus one, giving pieces of 14, 27, 40, 53, 2 and 15
            // bytes.
            out.put(char(n * 13));
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    return 0;
}
