#pragma once
// Sits between a segment loader and a track parser for AES-128 segments: the
// parser pulls plain bytes, the decryptor pulls the encrypted ones from the
// loader and decrypts them in CBC mode. It also decrypts SAMPLE-AES samples in
// place.
#include <cstdint>
#include <vector>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"

class DecryptionInfo;
class ICipher;
class MediaSample;

class SegmentDecryptor;

// What the decryptor keeps for one track's key: where its plain data stands.
// Counted: the decryptor holds its current state, the streamer each track's.
struct DecryptionState {
    explicit DecryptionState(SegmentDecryptor* owner) : decryptor(owner) {}
    ~DecryptionState();
    DecryptionState(const DecryptionState&) = delete;
    DecryptionState& operator=(const DecryptionState&) = delete;
    void AddRef() { ++refs; }
    void Release() {
        if (--refs == 0) delete this;
    }

    int32_t refs = 1;
    SegmentDecryptor* decryptor;     // the one that made it (not counted)
    DecryptionInfo* info = nullptr;  // referenced
    std::vector<uint8_t> pending;    // encrypted bytes the input delivered
    std::vector<uint8_t> plain;      // decrypted, not yet delivered from readOffset on
    size_t readOffset = 0;
    int64_t delivered = 0;
    bool aborted = false;
    bool inputEnded = false;
    bool endsResource = true;
    int32_t skip = 0;
    int32_t pad = 0;
    ICipher* cipher = nullptr;  // while a resource is being decrypted
};

class SegmentDecryptor : public EngineComponent, public IByteSource, public IDataInput {
public:
    explicit SegmentDecryptor(IEngine* engine);
    ~SegmentDecryptor() override;
    SegmentDecryptor(const SegmentDecryptor&) = delete;
    SegmentDecryptor& operator=(const SegmentDecryptor&) = delete;

    // Starts a new state for the key (the previous one goes).
    void SetKey(DecryptionInfo* info);
    void SetEndsResource(bool ends);
    // The current state, without a reference: the streamer keeps one per track.
    DecryptionState* GetState() { return state_; }
    // Makes a track's state current again before its bytes flow; false (and
    // nothing changes) for no state, another decryptor's, the current one, or
    // while the current state is not whole-segment decryption.
    bool SelectState(DecryptionState* state);
    // Decrypts a SAMPLE-AES sample's encrypted ranges in place (method 3);
    // a sample that cannot be decrypted keeps its encrypted flag.
    static void DecryptSample(MediaSample* sample, int32_t method);

    // IByteSource: what the parser pulls from.
    void Abort() override;
    EngineStatus RequestData(int32_t n) override;
    bool Seek(int64_t position) override;
    EngineStatus GetSize(int64_t* size) override;
    EngineStatus GetPosition(int64_t* position) override;

    // IDataInput: what the loader pushes into.
    bool OnData(MediaBuffer* buffer) override;
    void SetSource(IByteSource* source) override { input_ = source; }
    IByteSource* Input() const { return input_; }

    static constexpr int32_t kBlock = 16;

private:
    // Decrypts one block of encrypted bytes into the state's plain data.
    int32_t Decrypt(const uint8_t* bytes, size_t length, bool final);
    void DropState();

    DecryptionState* state_ = nullptr;
    IByteSource* input_ = nullptr;
};
