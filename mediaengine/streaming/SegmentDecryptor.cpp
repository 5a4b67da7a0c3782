/*
 * Turns encrypted segments into plain bytes on demand. The parser calls RequestData, which asks
 * the input for encrypted bytes; these arrive through OnData in the current state's pending,
 * Decrypt turns them into plain, and the sink gets them from there in buffers. SetKey must come
 * first, because key, cipher and read position live in a counted state, which the streamer can
 * keep and bring back with SelectState. DecryptSample stands apart: it is static and uses the key
 * and IV that the sample carries.
 */
#include "mediaengine/streaming/SegmentDecryptor.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/host/PlatformCrypto.h"
#include "mediaengine/manifests/HLSRecords.h"

namespace {

constexpr int32_t kCipherWithPadding = 1;
constexpr int32_t kPlainChunk = 1048576;

}  // namespace

SegmentDecryptor::SegmentDecryptor(IEngine* e) {
    engine = e;
    type = kSegmentDecryptor;
}

SegmentDecryptor::~SegmentDecryptor() { DropState(); }

DecryptionState::~DecryptionState() {
    delete cipher;
    if (info) info->Release();
}

void SegmentDecryptor::DropState() {
    if (!state_) return;
    state_->Release();
    state_ = nullptr;
}

void SegmentDecryptor::SetKey(DecryptionInfo* info) {
    DropState();
    // The new state starts with a count of 1, which is the decryptor's own reference. A null info
    // still gives a state, and Decrypt then answers kInvalidKey.
    state_ = new DecryptionState(this);
    state_->info = info;
    if (info) {
        info->AddRef();
        state_->skip = info->GetSkip();
        state_->pad = info->GetPad();
    }
}

bool SegmentDecryptor::SelectState(DecryptionState* state) {
    if (!state || state->decryptor != this || !state_ || state == state_) return false;
    if (!state_->info || state_->info->GetMethod() != kDecryptAES128) return false;
    state->AddRef();
    state_->Release();
    state_ = state;
    return true;
}

void SegmentDecryptor::SetEndsResource(bool ends) {
    if (state_) state_->endsResource = ends;
}

void SegmentDecryptor::Abort() {
    if (input_) input_->Abort();
    if (state_) state_->aborted = true;
}

bool SegmentDecryptor::OnData(MediaBuffer* buffer) {
    // Bytes go to whichever state is current when they arrive, so SelectState has to run before
    // the request. Without a state they are dropped, and the loader still gets true.
    if (state_ && buffer && buffer->length > 0)
        state_->pending.insert(state_->pending.end(), buffer->data, buffer->data + buffer->length);
    return true;
}

int32_t SegmentDecryptor::Decrypt(const uint8_t* bytes, size_t length, bool final) {
    DecryptionState& s = *state_;
    int32_t keyLength = 0;
    const uint8_t* key = s.info ? s.info->GetKeyBytes(&keyLength) : nullptr;
    if (!key || keyLength == 0) return kInvalidKey;
    // The cipher is made at the first piece and kept across calls, since CBC needs the previous
    // encrypted block to decrypt the next one. SetEndsResource therefore no longer changes the
    // mode once this has run.
    if (!s.cipher) {
        uint8_t iv[kBlock] = {};
        if (s.info->HasLeadingIVBlock()) {
            // The IV comes from the data itself: of a first piece of 48 bytes, 16 become the IV
            // and 32 are decrypted. A first piece shorter than a block fails.
            if (length < size_t(kBlock)) return kParseError;
            memcpy(iv, bytes, kBlock);
            bytes += kBlock;
            length -= kBlock;
        } else {
            int32_t ivLength = 0;
            const uint8_t* given = s.info->GetIV(&ivLength);
            if (given) memcpy(iv, given, size_t(std::min(ivLength, kBlock)));
        }
        // Only the resource's last piece carries the padding. A cipher that pads
        // would keep back the final block of any other piece, and that block
        // belongs to this segment's data.
        const int32_t mode = s.endsResource ? kCipherWithPadding : kCipherNoPadding;
        int32_t status = 0;
        s.cipher = PlatformCipher::Create(mode, 1, key, uint32_t(keyLength), iv, kBlock, &status);
        if (status != kCryptoOK) {
            delete s.cipher;
            s.cipher = nullptr;
            return status;
        }
    }
    const size_t at = s.plain.size();
    s.plain.resize(at + length + kBlock);
    int32_t written = int32_t(length + kBlock);
    int32_t rc = s.cipher->Update(bytes, uint32_t(length), s.plain.data() + at, &written);
    if (rc != kCryptoOK) {
        s.plain.resize(at);
        return rc;
    }
    s.plain.resize(at + size_t(written));
    // Final gives out the block that was kept back, without its padding. Of 32 encrypted bytes
    // that end in 5 bytes of padding, Update yields 16 and Final 11, so plain grows by 27.
    if (final) {
        const size_t end = s.plain.size();
        s.plain.resize(end + kBlock);
        int32_t tail = kBlock;
        rc = s.cipher->Final(s.plain.data() + end, &tail);
        s.plain.resize(rc == kCryptoOK ? end + size_t(tail) : end);
        delete s.cipher;
        s.cipher = nullptr;
        if (rc != kCryptoOK) return rc;
    }
    return kSuccess;
}

EngineStatus SegmentDecryptor::RequestData(int32_t n) {
    if (!sink_) return kWaitingForInit;
    if (!state_) return EngineStatus(28);
    DecryptionState& s = *state_;
    if (s.aborted) return kOperationAborted;
    if (n <= 0) return kInvalidParameter;
    // Fill the plain data until it holds n bytes or the input ended.
    while (!s.inputEnded && s.plain.size() - s.readOffset < size_t(n) + size_t(s.skip)) {
        if (!input_) return kWaitingForInit;
        // Whole blocks are asked for, at least one and at most kPlainChunk bytes: n = 100 gives
        // 96, n = 5 gives 16.
        const int32_t want = std::max(kBlock, (std::min(n, kPlainChunk) / kBlock) * kBlock);
        const EngineStatus status = input_->RequestData(want);
        if (status == kEof) s.inputEnded = true;
        else if (status != kSuccess) return status;
        // The cipher keeps back the last block until it is finished, so that
        // its padding can be taken off.
        const size_t usable = s.pending.size();
        if (usable > 0 || s.inputEnded) {
            const bool final = s.inputEnded && s.endsResource;
            const int32_t rc = Decrypt(s.pending.data(), usable, final);
            s.pending.erase(s.pending.begin(), s.pending.begin() + std::ptrdiff_t(usable));
            if (rc != kSuccess) return EngineStatus(rc);
            if (s.inputEnded) {
                if (s.plain.size() == 0) return kParseError;
                s.plain.resize(s.plain.size() - std::min(s.plain.size(), size_t(s.pad)));
            }
        }
        // A request that succeeds without bringing bytes would otherwise be repeated without end.
        // The call goes on with what plain holds, which may be nothing.
        if (status == kSuccess && usable == 0 && s.pending.empty()) break;
    }
    if (s.readOffset == 0 && s.skip > 0) {
        s.readOffset = std::min(s.plain.size(), size_t(s.skip));
        // Cleared so that the skip happens once: readOffset returns to 0 when delivered data is
        // dropped below.
        s.skip = 0;
    }
    const size_t left = s.plain.size() - s.readOffset;
    const size_t count = std::min(left, size_t(n));
    if (count > 0) {
        MediaBuffer* b = AllocateMediaBuffer(engine ? engine->GetBufferPool() : nullptr, int32_t(count));
        if (!b) return kOutOfMemory;
        memcpy(b->data, s.plain.data() + s.readOffset, count);
        b->length = int32_t(count);
        s.readOffset += count;
        s.delivered += int64_t(count);
        sink_->OnData(b);
        b->Release();
    }
    // Delivered data is dropped once in a while so that the buffer stays small.
    if (s.readOffset > size_t(kPlainChunk)) {
        s.plain.erase(s.plain.begin(), s.plain.begin() + std::ptrdiff_t(s.readOffset));
        s.readOffset = 0;
    }
    // The end is reported by the same call that sends the last bytes: with 40 left and n = 64, the
    // sink gets 40 and the caller kEof.
    return s.inputEnded && s.readOffset == s.plain.size() ? kEof : kSuccess;
}

bool SegmentDecryptor::Seek(int64_t position) {
    if (!state_ || !input_) return false;
    DecryptionState& s = *state_;
    // plain still holds delivered bytes before readOffset, so a seek moves within it and asks the
    // input for nothing. With delivered 5000, readOffset 3000 and 4000 bytes held, the range is
    // 2000 to 6000, and a seek to 2500 sets readOffset to 500.
    const int64_t first = s.delivered - int64_t(s.readOffset);
    const int64_t last = first + int64_t(s.plain.size());
    if (position < first || position > last) return false;
    s.readOffset = size_t(position - first);
    s.delivered = position;
    return true;
}

EngineStatus SegmentDecryptor::GetSize(int64_t* size) {
    return input_ ? input_->GetSize(size) : kWaitingForInit;
}

EngineStatus SegmentDecryptor::GetPosition(int64_t* position) {
    if (!input_ || !state_) return kWaitingForInit;
    *position = state_->delivered;
    return kSuccess;
}

void SegmentDecryptor::DecryptSample(MediaSample* sample, int32_t method) {
    if (!sample || method != kDecryptSampleAES || !sample->ivBytes || !sample->data) return;
    std::vector<uint8_t> input;
    // The ranges are joined into one run because the CBC chain continues from one range to the
    // next. Two ranges of 16 bytes at offsets 32 and 192 give 32 bytes of input; the loop at the
    // end writes the first 16 back to 32 and the rest to 192.
    if (sample->ranges.count) {
        for (uint32_t i = 0; i < sample->ranges.count; ++i) {
            const SampleRange& r = sample->ranges.data[i];
            if (uint64_t(r.offset) + r.length > uint64_t(sample->size)) return;
            input.insert(input.end(), sample->data + r.offset, sample->data + r.offset + r.length);
        }
    } else {
        input.assign(sample->data, sample->data + sample->size);
    }
    uint8_t iv[kBlock] = {};
    memcpy(iv, sample->ivBytes, size_t(std::clamp(sample->ivLength, 0, kBlock)));
    int32_t status = 0;
    std::unique_ptr<ICipher> cipher(PlatformCipher::Create(kCipherNoPadding, 1, sample->keyId,
                                                           uint32_t(sample->keyIdLength), iv, kBlock, &status));
    if (status != kCryptoOK) return;
    std::vector<uint8_t> plain(input.size() + kBlock);
    int32_t written = int32_t(plain.size());
    if (cipher->Update(input.data(), uint32_t(input.size()), plain.data(), &written) != kCryptoOK) return;
    int32_t tail = int32_t(plain.size()) - written;
    if (cipher->Final(plain.data() + written, &tail) != kCryptoOK) return;
    if (size_t(written + tail) < input.size()) return;
    // The sample is first written to below this point, so a failure above leaves its data and its
    // flag as they were.
    size_t at = 0;
    if (sample->ranges.count) {
        for (uint32_t i = 0; i < sample->ranges.count; ++i) {
            const SampleRange& r = sample->ranges.data[i];
            memcpy(sample->data + r.offset, plain.data() + at, r.length);
            at += r.length;
        }
    } else {
        memcpy(sample->data, plain.data(), input.size());
    }
    sample->flags &= ~kSampleFlagEncrypted;
}
