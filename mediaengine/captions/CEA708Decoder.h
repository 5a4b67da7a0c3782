#pragma once
// DTVCC (CEA-708) caption channel packets: service blocks split out and the
// selected service's commands run against eight caption windows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaengine/captions/CEA608Decoder.h"

// What the decoder tells its component.
class CEA708Output {
public:
    virtual ~CEA708Output() = default;
    virtual void OnServicePresent(int serviceIndex) = 0;
    virtual void Render(int window) = 0;
    // The window's picture is put on, or taken off, the caption frame.
    virtual void Place(int window) = 0;
    virtual void Remove(int window) = 0;
    // Removed, and its pixels cleared with its text.
    virtual void Erase(int window) = 0;
    virtual void Publish() = 0;
    // The window's pixels are made again for its size.
    virtual void Resize(int window) = 0;
};

class CEA708Decoder {
public:
    explicit CEA708Decoder(CEA708Output* output) : output_(output) {}
    void OnPacket(const uint8_t* bytes, int32_t length, int64_t mediaTimeNs);
    // The held-back blocks once the delay has run out (or was cancelled) at the time given.
    void EndDelay(int64_t mediaTimeNs);
    static constexpr size_t kMaxHeldBack = 128;

    int selectedService = 0;  // service number − 1
    bool enabled = true;
    bool mode708 = true;
    bool layoutKnown = false;
    CaptionWindow windows[8];
    int current = 0;
    uint8_t delay = 0;  // tenths of a second
    int64_t delayStart = 0;
    std::vector<std::vector<uint8_t>> heldBack;

private:
    void ServiceBlock(int service, const uint8_t* b, int32_t n, int64_t mediaTimeNs);
    void Decode(const uint8_t* b, int32_t n, int64_t mediaTimeNs);
    void Put(uint32_t codePoint);
    void ClearText(CaptionWindow& w);
    void DefineWindow(int w, const uint8_t* p);
    void SetPenColour(CaptionWindow& w, uint8_t p1, uint8_t p2, uint8_t p3);

    CEA708Output* output_;
    uint8_t expectedSequence_ = 0;
    bool publish_ = false;
};
