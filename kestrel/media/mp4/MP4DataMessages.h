#pragma once
// The data messages the player makes for an MP4 or F4V file, so that the stream engine treats it
// like an FLV file: each function returns a data-message body (the handler's name and one ECMA
// array), which the caller sends as an AMF0 (18) or AMF3 (15) data message, as the writer's mode
// says. Nothing is returned where the message must not be sent.
#include <cstdint>
#include <optional>
#include <vector>

#include "kestrel/media/mp4/MetadataMessageWriter.h"

class XMPScanner;

// "onMetaData" from what the reader has read (once its movie box is complete).
std::vector<uint8_t> BuildOnMetaData(MetadataMessageWriter& writer);
// "onImageData" for one image sample of `track`; the bytes only in AMF3 mode. Nothing when the
// track is not one of the reader's.
std::optional<std::vector<uint8_t>> BuildOnImageData(MetadataMessageWriter& writer, uint32_t track, const uint8_t* data,
                                                     uint32_t size);
// "onXMPData" from the scanner's packet.
std::vector<uint8_t> BuildOnXMPData(const XMPScanner& scanner, bool amf3);
// "onTextData" for one timed-text sample of `track`. Nothing when the track is not one of the
// reader's or the sample is malformed (a modifier box or record that does not fit).
std::optional<std::vector<uint8_t>> BuildOnTextData(MetadataMessageWriter& writer, uint32_t track,
                                                    const uint8_t* sample, int64_t size);
