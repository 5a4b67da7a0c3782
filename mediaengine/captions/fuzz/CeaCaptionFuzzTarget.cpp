// libFuzzer target for the CEA-608 and CEA-708 decoders: after a selector byte
// (channel or service, caption kind) the input is line-21 pairs with their field,
// or DTVCC packets each led by its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mediaengine/captions/CEA608Decoder.h"
#include "mediaengine/captions/CEA708Decoder.h"

namespace {

// Draws nothing; an index other than the two windows 0 and 1 ends the run.
struct Quiet608 : CEA608Output {
    void OnChannelPresent(int) override {}
    void Render(int w) override {
        if (w < 0 || w > 1) abort();
    }
    void RemovePicture(int) override {}
};

// Every window callback goes through Check, which accepts only the indexes 0 to 7.
struct Quiet708 : CEA708Output {
    void OnServicePresent(int) override {}
    void Render(int w) override { Check(w); }
    void Place(int w) override { Check(w); }
    void Remove(int w) override { Check(w); }
    void Erase(int w) override { Check(w); }
    void Publish() override {}
    void Resize(int w) override { Check(w); }
    static void Check(int w) {
        if (w < 0 || w > 7) abort();
    }
};

// The cursor has to stay below the limits because it is an index; rows and columns are counts and
// may equal them.
void CheckWindow(const CaptionWindow& w) {
    if (w.cursorRow >= CaptionWindow::kRows || w.cursorColumn >= CaptionWindow::kColumns ||
        w.rows > CaptionWindow::kRows || w.columns > CaptionWindow::kColumns)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t selector = data[0];
    // Bit 7 picks the decoder: 0xC3 runs CEA-708 with service 3 and a known layout, 0x03 runs
    // CEA-608 with channel 3.
    if (selector & 0x80) {
        Quiet708 out;
        CEA708Decoder decoder(&out);
        decoder.selectedService = selector & 7;
        decoder.layoutKnown = (selector & 0x40) != 0;
        for (size_t at = 1; at < size;) {
            const size_t n = data[at++];
            // A length larger than what is left is cut to the rest, so the packet stays inside the
            // input. A length of 0 passes an empty packet, and the loop still moves on by the
            // length byte.
            const size_t take = n < size - at ? n : size - at;
            decoder.OnPacket(data + at, static_cast<int32_t>(take), static_cast<int64_t>(at) * 1000000);
            at += take;
            // The input position doubles as the clock, so time never runs backwards; a delay is
            // ended early only where that position is a multiple of 8.
            if (decoder.delay && (at & 7) == 0) decoder.EndDelay(static_cast<int64_t>(at) * 1000000);
        }
        for (const CaptionWindow& w : decoder.windows) CheckWindow(w);
        return 0;
    }
    Quiet608 out;
    CEA608Decoder decoder(&out);
    decoder.selectedChannel = selector & 3;
    for (size_t at = 1; at + 2 < size; at += 3) {
        decoder.OnPair(data[at], data[at + 1], data[at + 2] & 1);
        // The third byte does two jobs: 0xF1 means field 1 and then a Clear.
        if ((data[at + 2] & 0xF0) == 0xF0) decoder.Clear();
    }
    for (const CaptionWindow& w : decoder.windows) CheckWindow(w);
    return 0;
}
