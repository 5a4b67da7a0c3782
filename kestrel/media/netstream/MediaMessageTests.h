// What a media message is, from its first data bytes (the FLV tag body): H.264 video, an H.264
// sequence header, a video information frame; and big-endian numbers of a few bytes. Every
// test answers false (or 0) for a null message.
#pragma once
#include <cstdint>

class RtmpMessage;

// Video (media kind 1) of more than one byte with codec id 7.
bool IsAvcVideoMessage(const RtmpMessage* message);
// H.264 video whose frame type is not 5 and whose packet type (byte 1) is 0.
bool IsAvcSequenceHeader(const RtmpMessage* message);
// Audio of more than one byte in AAC (sound format 10) whose packet type (byte 1) is 0.
bool IsAacSequenceHeader(const RtmpMessage* message);
// Type 9, more than one byte, frame type 5: a command to the player, not a picture.
bool IsVideoInfoFrame(const RtmpMessage* message);
uint8_t FirstDataByte(const RtmpMessage* message);
// A new H.264 end-of-sequence video message (a key frame's 0x17, packet type 2) of `size`
// bytes (at least 2) at the time; null when the room cannot be had.
RtmpMessage* NewAvcEndOfSequence(uint32_t timeMs, uint32_t size);
// The count-byte number at bytes (its last four bytes when count exceeds 4); 0 for count <= 0.
uint32_t ReadBigEndian(const uint8_t* bytes, int32_t count);
// Writes value in count bytes; bytes before the last four are 0. Nothing for count <= 0.
void WriteBigEndian(uint8_t* bytes, uint32_t value, int32_t count);
