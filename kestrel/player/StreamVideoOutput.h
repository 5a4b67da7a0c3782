#pragma once
// Where a playing stream's media goes in the player: each video message is decoded, as its time
// comes, onto the frame bitmap of every Video display node the stream is attached to (the
// display-object decoders of Sorenson Spark, VP6, screen video and H.264, which the render walk
// draws as it draws a movie's own video), and the frame size is kept for the scripts. Sound
// messages go on to the stream's sound output when one is given.
//
// Shared by the stream's script object and the Video objects it shows on, so that either may
// go first; everything runs on the player's thread. A node may also go by itself (its movie
// unloads, its timeline removes it): each node's decoder is its attached producer, counted here
// too, and a decoder that only this output still holds tells that the node let go of it, so
// such a node is forgotten without being read.
//
// With a sound output beside it, the output also takes what the stream's own decoder made: its
// pictures go onto the same nodes (each node's producer then shows the decoded pictures, see
// DecodedFrameDecompressor) and its sound to the sound output's channel.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/media/netstream/NetStreamHost.h"
#include "kestrel/render/video/DrawnVideoSource.h"

class SObject;
class VideoDecompressor;
namespace KestrelVideo {
class YUVFrameBuffer;
}
namespace coreplayer {
class BufferedVideoPlane;
class VideoPlane;
}

// The plane a stream's own engine shows its pictures on, instead of the nodes: the part of the
// picture shown and where (screen pixels: x, y, width, height).
class StreamOwnPlane {
public:
    virtual ~StreamOwnPlane() = default;
    // 1: the destination is the stage video's clip, the window the whole picture zoomed;
    // otherwise the window is cut as the clip cuts the viewport.
    virtual int32_t Mode() const = 0;
    virtual void SetRectangles(const int32_t window[4], const int32_t destination[4]) = 0;
    // The destination last passed.
    int32_t destination[4] = {};
};

// What is drawn over each picture a node shows (a stream's captions): 32-bit premultiplied
// pixels of the picture's size, blue first in memory.
class StreamPictureOverlay {
public:
    virtual ~StreamPictureOverlay() = default;
    virtual void PaintOver(uint8_t* bits, int32_t rowBytes, int32_t width, int32_t height) = 0;
};

// The window's side of the stage video a stream shows on: it makes the plane the stream's
// pictures go into and shows it beneath the stage.
class StreamStagePlanes {
public:
    virtual ~StreamStagePlanes() = default;
    // A plane for the stage video (the caller owns it); null when the window makes none.
    virtual coreplayer::BufferedVideoPlane* CreatePlane() = 0;
    // The plane holds a new picture: the stage video shows it.
    virtual bool ShowPlane(coreplayer::BufferedVideoPlane* plane) = 0;
    // The plane is about to be freed: nothing shows it any more.
    virtual void PlaneGoing(coreplayer::BufferedVideoPlane* plane) = 0;
    // Another stage video serves the stream from now on: this one shows its plane no more.
    virtual void Superseded() = 0;
    // A decoder drawn on a plane of the window's presenter (the caller gets its reference);
    // null when the presenter makes none.
    virtual KestrelVideo::VideoCodec* CreateDecoder(int32_t codec)
    {
        (void)codec;
        return nullptr;
    }
    // That decoder's plane holds a new picture: the stage video shows it. False when it is no
    // plane of a decoder this window made, or the presenter that draws it went.
    virtual bool ShowDecoderPlane(coreplayer::VideoPlane* plane)
    {
        (void)plane;
        return false;
    }
};

class StreamVideoOutput final : public NetStreamMediaSink,
                                public DrawnVideoSource,
                                public std::enable_shared_from_this<StreamVideoOutput> {
public:
    StreamVideoOutput() = default;
    ~StreamVideoOutput();
    StreamVideoOutput(const StreamVideoOutput&) = delete;
    StreamVideoOutput& operator=(const StreamVideoOutput&) = delete;

    void OnAudioMessage(RtmpMessage* message) override;
    void OnVideoMessage(RtmpMessage* message) override;
    void OnMediaReset() override;
    void OnPause(bool paused) override;
    SoundClockReading SoundClock() override;
    bool TakesSoundAhead() override { return audio_ && audio_->TakesSoundAhead(); }
    bool PictureSize(int32_t* width, int32_t* height) override;
    bool PlaysVideoCodec(int32_t codec) override;
    bool PlaysSound(uint8_t formatByte) override { return !audio_ || audio_->PlaysSound(formatByte); }
    bool TakesDecodedMedia() override { return audio_ && audio_->TakesDecodedMedia(); }
    // The first node still showing the stream is a stage video's (its video character may be
    // shown on a plane).
    bool ShowsOnStageVideo() override;
    bool ShowDecodedFrame(const KestrelVideo::VideoFrame& frame, int32_t codec) override;
    // Served by the stage planes while the first node showing the stream is a stage video's.
    coreplayer::BufferedVideoPlane* CreateStagePlane() override;
    bool ShowStagePlane(coreplayer::BufferedVideoPlane* plane, const KestrelVideo::VideoFrame& frame,
                        int32_t codec) override;
    void StagePlaneGoing(coreplayer::BufferedVideoPlane* plane) override;
    KestrelVideo::VideoCodec* CreateStageDecoder(int32_t codec) override;
    bool ShowStageDecoderPlane(coreplayer::VideoPlane* plane, const KestrelVideo::VideoFrame& frame,
                               int32_t codec) override;
    // From the video texture of the first node showing the stream, while that is one.
    KestrelVideo::VideoCodec* CreateTextureDecoder(int32_t codec) override;
    bool ShowTextureDecoderFrame(const KestrelVideo::VideoFrame& frame, int32_t codec) override;
    // The video texture of the first node showing the stream, while its character feeds one.
    VideoTexture* StreamVideoTexture() override;
    bool ShowTexturePlane(const KestrelVideo::VideoFrame& frame, int32_t codec) override;
    // The window's side of the stage video that shows the stream (not owned; null: none, the
    // pictures go to the nodes). It lets go of them before it goes.
    void SetStagePlanes(StreamStagePlanes* planes);
    StreamStagePlanes* StagePlanes() const { return stagePlanes_; }
    // A picture the stream's decoder already converted: opaque 32-bit pixels (0xFFRRGGBB),
    // stride bytes a row, shown as decoded pictures are.
    bool ShowConvertedFrame(const uint32_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t codec);
    void RefreshVideoBitmaps(const KestrelVideo::VideoFrame& frame) override;
    PlaybackSound PlaybackSoundOutput() override { return audio_ ? audio_->PlaybackSoundOutput() : PlaybackSound{}; }
    void SetSoundCatchUp(uint32_t factor) override {
        if (audio_) audio_->SetSoundCatchUp(factor);
    }
    // Every decoder of a node, now and to come, knows the stream it is fed from.
    void SetStreamUrl(const std::string& url) override;
    // Where the stream's sound messages go on to (null: they are dropped).
    void SetAudioSink(NetStreamMediaSink* sink) { audio_ = sink; }

    // The stream whose pictures these are (not owned; its owner sets null before it goes).
    void SetStream(const NetStream* stream) { stream_ = stream; }
    // A node drawn into bitmap data shows the stream's content: see NetStream::VideoOrigin.
    int32_t SourceKind() const override { return kStreamSource; }
    Content DrawnContent() const override;

    // The node shows the stream's frames from the next one on (and the last one at once), and
    // names this output as its source (when the output is shared).
    void Attach(SObject* node);
    // The node shows them no more (its decoder goes, its last picture stays until cleared).
    void Detach(SObject* node);
    bool Shows(const SObject* node) const;

    // The size of the last frame decoded; 0 before one.
    int32_t FrameWidth() const { return width_; }
    int32_t FrameHeight() const { return height_; }
    // A stream whose size no decoded frame set yet takes it from the picture a node shows (one
    // attached after the picture came) or from the picture kept for the next node.
    void RefreshSize();
    uint32_t FramesDecoded() const { return frames_; }
    // The codec of the last video message (the FLV codec id); -1 before one.
    int32_t Codec() const { return codec_; }
    // What the decoder now decoding the stream's pictures says of itself ("Software,H264,..."):
    // a node's decoder, or the stream's own decoder that made the last picture shown; false
    // before one decoded or for a decoder that gives no description.
    bool DescribeDecoder(std::string* text);
    // Drawn over every picture from now on (not owned; null: nothing).
    void SetOverlay(StreamPictureOverlay* overlay) { overlay_ = overlay; }
    // The nodes show their last pictures again with what the overlay draws now.
    void RepaintOverlay();

    // The stream's own plane, when its engine shows it on one (not owned; none so far: the
    // pictures go to the nodes).
    StreamOwnPlane* ownPlane = nullptr;

private:
    struct Shown {
        SObject* node;
        // Counted by this output; the node's attached producer while the node has it.
        VideoDecompressor* decoder;
        int32_t codec;
    };
    // Whether the node still shows the entry's decoder (false once it let go or went).
    static bool Live(const Shown& s);
    // The entry's decoder for the codec, replaced when the codec changes; false for a codec
    // without one, which is not decoded here. kDecodedFrames: the pictures of the stream's
    // own decoder.
    static constexpr int32_t kDecodedFrames = -2;
    // The pictures come from the stream's own decoder (codec_ is still the stream's codec).
    bool decodedPath_ = false;
    bool UseCodec(Shown& s, int32_t codecId);
    // A decoded picture onto every node through show (decompressor, node) -> shown; keep when
    // no node showed it.
    // colorSpace: what a video texture is told of the picture (-1: the decoder's); skip: a node
    // shown another way (null: none).
    template <typename ShowFn, typename KeepFn>
    bool ShowOnNodes(int32_t codec, int32_t colorSpace, const ShowFn& show, const KeepFn& keep,
                     const SObject* skip = nullptr);
    // The nodes of video textures that took a picture, with its colour space; told once the
    // walk over the nodes is done.
    using TextureFrames = std::vector<std::pair<SObject*, int32_t>>;
    static void NoteTextureFrame(TextureFrames* textures, const Shown& s, int32_t colorSpace);
    void TellTextures(const TextureFrames& textures);
    // The overlay over the picture the node's bitmap holds.
    void PaintOverlay(SObject* node);
    StreamPictureOverlay* overlay_ = nullptr;
    StreamStagePlanes* stagePlanes_ = nullptr;
    // The description of a decoder's picture as the stream's own decoder made it.
    void NoteProducer(const KestrelVideo::VideoFrame& frame);
    // A picture of the stream's own decoder shown on a stage video's plane.
    void NoteStagePicture(const KestrelVideo::VideoFrame& frame, int32_t codec, const coreplayer::VideoPlane* plane);
    // A picture of the stream's own decoder shown off the nodes' decoders, of that size.
    void NoteOwnDecoderPicture(const KestrelVideo::VideoFrame& frame, int32_t codec, int32_t width, int32_t height);
    static void Release(Shown& s);
    // Lets go of an entry; the decoder of the last node that showed the stream's decoded
    // pictures is kept, so that a node attached later shows its picture at once.
    void Retire(Shown& s);
    // Drops the entries whose nodes let go.
    void Sweep();
    // The last decoded picture when no node showed it (packed planes, 4:2:0), and the decoder
    // that showed the last one when its node let go: what a node attached later shows first.
    bool KeepPicture(const KestrelVideo::YUVFrameBuffer& buffer);
    void DropKept();
    std::vector<uint8_t> keptPlanes_;
    int32_t keptWidth_ = 0;
    int32_t keptHeight_ = 0;
    uint32_t keptMatrix_ = 0;
    bool keptFullRange_ = false;
    VideoDecompressor* lastDecoder_ = nullptr;
    std::vector<Shown> nodes_;
    // The last key frame and what followed it, so that a node attached mid-stream shows the
    // current picture at once.
    std::vector<std::vector<uint8_t>> sinceKey_;
    std::vector<uint8_t> avcConfig_;
    // The description of the stream's own decoder that made the last picture shown.
    std::string decodedDescription_;
    NetStreamMediaSink* audio_ = nullptr;
    const NetStream* stream_ = nullptr;
    std::string url_;
    int32_t codec_ = -1;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t frames_ = 0;
};
