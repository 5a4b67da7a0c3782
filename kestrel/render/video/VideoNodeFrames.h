#pragma once
// The frames of a movie's video characters on their display nodes: the decompressor a placed
// video node gets for its character's codec, and the decoding that brings the node's frame
// bitmap to the frame its ratio selects.
class SObject;
class VideoDecompressor;

// A placed video node of a movie's character gets the decompressor of the character's codec as
// its attached producer, and a frame bitmap; nodes of other codecs get neither.
void AttachVideoDecompressor(SObject* node);
// The decompressor whose frames the node shows, or null.
VideoDecompressor* NodeVideoDecompressor(const SObject* node);
// Decodes, through the node's decompressor, the frames from the nearest key frame (or the frame
// after the one shown) up to the frame the node's ratio or its character's fixed frame selects,
// and records the frame shown. Nothing without a decompressor or when that frame is shown.
void DecodeNodeVideoFrames(SObject* node);
