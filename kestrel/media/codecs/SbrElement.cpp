#include <algorithm>
#include <cstring>

#include "kestrel/media/codecs/AacChannel.h"
#include "kestrel/media/codecs/AacMemory.h"
#include "kestrel/media/codecs/PsSignalPath.h"
#include "kestrel/media/codecs/SbrBitstream.h"
#include "kestrel/media/codecs/SbrDecoder.h"
#include "kestrel/media/codecs/SbrEnvelopeDecoder.h"

namespace codecs {

namespace sbr {

namespace {

constexpr int kTimeSlots = 16;
constexpr int kNoHighBand = 32;  // kx and usb while only the header defaults are in force

int32_t SbrRateOf(int32_t coreRate) { return coreRate <= 24000 ? 2 * coreRate : coreRate; }

// The header's defaults at the element's rate. The element keeps its stereo
// mode: parametric stereo, once found, is not dropped by a missing payload,
// so the channel count stays.
void SetDefaults(SbrElement& el) {
    const int32_t mode = el.header.channelMode;
    SbrHeader fresh;
    fresh.sampleRate = SbrRateOf(el.coreRate);
    fresh.numTimeSlots = kTimeSlots;
    fresh.tables = &el.tables;
    fresh.channelMode = mode;
    el.header = fresh;
}

// A payload without usable data: defaults, no high band.
void FallBack(SbrElement& el, int coreChannels) {
    SetDefaults(el);
    DeriveTables(el.header);
    el.tables.kx = kNoHighBand;
    el.tables.k2 = kNoHighBand;
    ChangeBandRange(el, coreChannels);
    el.header.state = 1;
}

SbrFrameData& FrameData(SbrElement& el, int c) { return c == 0 ? el.left : el.right; }

bool BuildChannelTables(SbrElement& el) {
    const SbrFrequencyTables& t = el.tables;
    if (BuildPatches(el.patches, 0, t.kx, t.masterTable, t.numMaster, t.noiseTable, t.numNoise, t.k2,
                     el.header.sampleRate) != 0)
        return false;
    if (BuildLimiterTable(el.tables.limiterTable, &el.tables.numLimiter, t.lowTable, t.numLow, el.patches.patches,
                          el.patches.numPatches, el.header.limiterBands) != 0)
        return false;
    el.limiterBandsBuilt = el.header.limiterBands;
    return true;
}

}  // namespace

SbrElement* CreateSbrElement(int32_t coreRate, int32_t frameLength) {
    SbrElement* el = AacNew<SbrElement>();
    if (!el) return nullptr;
    el->coreRate = coreRate;
    // 2. Header defaults.
    SetDefaults(*el);
    el->header.numTimeSlots = static_cast<uint8_t>(frameLength / 64);
    el->header.channelMode = 0;
    // 3. Per channel.
    for (int c = 0; c < 2; ++c) {
        SbrChannel& ch = el->channels[c];
        ch.info = &el->infos[c];
        ch.adjuster = EnvelopeAdjuster{};
        ch.adjuster.gainHistory = el->adjusterHistory[c][0];
        ch.adjuster.noiseHistory = el->adjusterHistory[c][1];
        el->infos[c] = SbrFrameInfo{};
        if (c == 0 && DeriveTables(el->header) != 0) {
            AacDelete(el);
            return nullptr;
        }
        InitAnalysisBank(ch.analysis, el->analysisHistory[c]);
        InitSynthesisBank(ch.synthesis, el->synthesisOverlap[c]);
        ch.analysis.kx = ch.synthesis.kx = el->tables.kx;
        ch.analysis.upperBand = ch.synthesis.upperBand = el->tables.k2;
        ch.history = el->carried[c];
        ch.generator = HfGenerator{};
        ch.generator.patches = &el->patches;
        ch.generator.historyReal2 = el->hfHistory[c][0];
        ch.generator.historyReal1 = el->hfHistory[c][1];
        ch.generator.historyImag2 = el->hfHistory[c][2];
        ch.generator.historyImag1 = el->hfHistory[c][3];
        if (c == 0 &&
            BuildPatches(el->patches, 0, el->tables.kx, el->tables.masterTable, el->tables.numMaster,
                         el->tables.noiseTable, el->tables.numNoise, el->tables.k2, el->header.sampleRate) != 0) {
            AacDelete(el);
            return nullptr;
        }
    }
    // 4. Parametric stereo over 32 slots.
    el->ps.numSlots = 32;
    ps::ResetSignalPath(el->ps);
    return el;
}

void DestroySbrElement(SbrElement* element) { AacDelete(element); }

void ChangeBandRange(SbrElement& el, int coreChannels) {
    const int kx = el.tables.kx, usb = el.tables.k2;
    for (int c = 0; c < 2; ++c) {
        SbrChannel& ch = el.channels[c];
        const int oldKx = ch.analysis.kx;
        ch.analysis.kx = ch.synthesis.kx = kx;
        ch.analysis.upperBand = ch.synthesis.upperBand = usb;
        // 2. Carried slots that were generated above the old kx hold no low band.
        const int o = std::max((ch.info->lastBorder - kTimeSlots) * el.header.rate, 0);
        if (o <= 5 && kx > oldKx) {
            for (int s = o; s < kSbrCarriedSlots; ++s) {
                float* slot = ch.history + s * kSbrSlotFloats;
                for (int k = oldKx; k < kx && k < 64; ++k) {
                    slot[k] = 0.0f;
                    if (coreChannels == 1) slot[64 + k] = 0.0f;
                }
            }
        }
        if (c == 0) {
            const int lo = std::clamp(std::min(oldKx, kx), 0, 32), hi = std::clamp(std::max(oldKx, kx), 0, 32);
            for (float* a : {ch.generator.historyReal2, ch.generator.historyReal1, ch.generator.historyImag2,
                             ch.generator.historyImag1})
                for (int k = lo; k < hi; ++k) a[k] = 0.0f;
        }
        ch.adjuster.loadHistory = 1;
        ch.adjuster.noiseIndex = 0;
    }
}

int32_t ParsePayload(SbrElement& el, const SbrPayload& payload, int coreChannels, bool isLfe) {
    SbrHeader& h = el.header;
    el.resetInPayload = 0;
    el.stateOnArrival = h.state;
    // 1. No SBR data for the element in this block: no high band until the next header.
    if (payload.count <= 0 || payload.extensionType < 0) {
        (void)isLfe;
        el.psPending = 0;
        if (h.state != 1) FallBack(el, coreChannels);
        return kSbrOutput;
    }
    h.previousErrorFlag = h.errorFlag;
    const bool pair = payload.previousElementId == 1 && coreChannels == 2;
    const int64_t totalBits = int64_t(payload.count) * 8;
    SbrBitReader r;
    r.Init(&payload.firstNibble, totalBits);
    r.ReadBits(4);
    const int32_t savedMode = h.channelMode;
    bool failed = false;
    bool parse = false;
    if (payload.previousElementId != 0 && payload.previousElementId != 1) {
        h.errorFlag = 1;
        failed = true;
    } else {
        // 4. The CRC.
        bool proceed = true;
        int headerFlag = 0;
        if (payload.extensionType == 14) {
            const int64_t bits = totalBits - 14;
            if (bits < 0) {
                r.ReadBits(1);
                proceed = false;
            } else {
                const bool ok = CheckSbrCrc(r, bits) != 0;
                headerFlag = static_cast<int>(r.ReadBits(1));
                proceed = ok;
            }
            if (!proceed) {
                h.errorFlag = 1;
                failed = true;
            }
        } else {
            headerFlag = static_cast<int>(r.ReadBits(1));
        }
        if (proceed) {
            // 5-6. The header and what it asks for.
            if (headerFlag) {
                if (ParseHeader(h, r, payload.previousElementId)) {
                    if (DeriveTables(h) == 0) {
                        ChangeBandRange(el, coreChannels);
                        h.state = 2;
                        el.resetInPayload = 1;
                        parse = true;
                    } else if (el.stateOnArrival != 0) {
                        FallBack(el, coreChannels);
                    } else {
                        h.state = 0;
                        return kSbrNoOutput;
                    }
                } else {
                    parse = h.state == 2;
                }
            } else if (h.state == 0) {
                // No usable header yet: nothing to make of the frame.
                return kSbrNoOutput;
            } else {
                parse = h.state == 2;
            }
        }
    }
    // 8. The frame data; it counts only when it fills the payload exactly.
    if (parse) {
        for (int c = 0; c < 2; ++c)
            FrameData(el, c).patchMode = static_cast<uint8_t>(std::max<int>(el.infos[c].patchMarker, 0));
        bool psRead = false;
        const int32_t ok = pair ? ParseChannelPairData(h, el.left, el.right, r)
                                : ParseSingleChannelData(h, el.left, &el.ps, r, &psRead);
        const int64_t used = (r.BitsConsumed() + 7) & ~int64_t(7);
        if (!ok || used != totalBits || r.overread) {
            h.errorFlag = 1;
            failed = true;
            if (h.state == 1) {
                // A pair element under a single element's header.
                FallBack(el, coreChannels);
            }
        } else if (!pair) {
            // Parametric stereo, once found, stays: a payload without it (one whose
            // extension was lost, say) must not take the second channel away. It is
            // found in two payloads in a row, as a stream carrying it has it in every
            // one: a single damaged payload that happens to parse with an extension
            // of that id must not turn a mono stream into a stereo one for good.
            if (savedMode == 3 || (psRead && el.psPending)) h.channelMode = 3;
            el.psPending = psRead && h.channelMode != 3 ? 1 : 0;
        }
    }
    if (!parse) {
        // A refused header leaves the stereo mode as it was: the mode of the
        // header that is now in force.
        h.channelMode = savedMode;
        el.psPending = 0;
    }
    if (failed) {
        // A damaged payload changes neither the stereo mode nor the stereo parameters.
        h.channelMode = savedMode;
        el.ps.dataValid = 0;
        el.psPending = 0;
    }
    if (h.state == 0 || (failed && el.stateOnArrival == 0)) {
        h.state = 0;
        return kSbrNoOutput;
    }
    return kSbrOutput;
}

int32_t ProcessPayload(SbrElement& el, const SbrPayload& payload, const float* in0, const float* in1, float* out0,
                       float* out1, int32_t* channels, bool isLfe) {
    const int coreChannels = (*channels == 2 && in1) ? 2 : 1;
    if (ParsePayload(el, payload, coreChannels, isLfe) == kSbrNoOutput) return kSbrNoOutput;
    SbrHeader& h = el.header;
    const bool pair = coreChannels == 2;
    // 1. Patches and limiter bands when the tables changed, then the envelopes.
    if (h.state == 2) {
        bool ok = true;
        for (int c = 0; c < coreChannels && ok; ++c) {
            const bool rebuild = el.resetInPayload || el.infos[c].patchMarker != FrameData(el, c).patchMode ||
                                 el.limiterBandsBuilt != h.limiterBands;
            if (rebuild) ok = BuildChannelTables(el);
        }
        if (!ok) {
            FallBack(el, coreChannels);
        } else {
            DecodeEnvelopesAndNoise(h, el.left, el.infos[0], pair ? &el.right : nullptr, pair ? &el.infos[1] : nullptr);
            // Parameters found before the stereo output is on still become the
            // previous frame's, which the next frame's time deltas refer to.
            if ((h.channelMode == 3 || el.psPending) && !pair) ps::DecodePsParameters(el.ps);
        }
    }
    if (el.stateOnArrival == 0 && h.errorFlag) {
        h.state = 0;
        return kSbrNoOutput;
    }
    const bool valid = h.state == 2;
    if (valid) {
        el.infos[0].lastBorder = el.left.envelopeBorders[el.left.numEnvelopes];
        if (pair) el.infos[1].lastBorder = el.right.envelopeBorders[el.right.numEnvelopes];
    }
    // 4-6. The signal path of each channel.
    const bool stereo = !pair && h.channelMode == 3;
    ProcessSbrChannel(el, 0, in0, out0, stereo ? out1 : nullptr, el.left, valid, coreChannels);
    if (pair) ProcessSbrChannel(el, 1, in1, out1, nullptr, el.right, valid, coreChannels);
    *channels = (pair || stereo) ? 2 : 1;
    return kSbrOutput;
}

}  // namespace sbr

}  // namespace codecs
