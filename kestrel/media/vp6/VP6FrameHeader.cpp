/*
 * Parses a frame header in two stages: fixed fields from the raw bit reader, then the rest from
 * the first boolean decoder, set up on the bytes that follow. A key frame brings version, filter
 * header and picture size; an inter frame relies on the values the context still holds. At the end
 * the dequantizer is refreshed and the vector window set for the macroblock layer.
 */
#include "kestrel/media/vp6/VP6FrameHeader.h"

#include "kestrel/media/vp6/VP6DecoderContext.h"

namespace codecs {

namespace {

// Start of the first boolean decoder, never past the end of the frame.
const uint8_t* FrameAt(const VP6BitReader& r, int offset) {
    return r.end - r.data > offset ? r.data + offset : r.end;
}

// The filter fields of a key frame, and of a version 8 inter frame that sends them.
void ParseFilterInfo(VP6FrameHeader* h, VP6BoolDecoder* d, bool shiftThreshold) {
    // Threshold and vector code are sent for mode 2 alone; the other modes leave the earlier
    // values in place. With the shift, a coded threshold of 3 becomes 96.
    if (d->DecodeBool(128)) {
        h->filterMode = 2;
        h->varianceThreshold = static_cast<int32_t>(d->DecodeLiteral(5)) << (shiftThreshold ? 5 : 0);
        h->maxVectorCode = static_cast<uint8_t>(d->DecodeLiteral(3));
    } else {
        h->filterMode = d->DecodeBool(128) ? 1 : 0;
    }
    h->filterSelection = h->version >= 8 ? static_cast<uint8_t>(d->DecodeLiteral(4)) : 16;
}

}  // namespace

bool VP6ParseFrameHeader(VP6DecoderContext* c) {
    VP6FrameHeader* h = &c->header;
    VP6BitReader* r = &c->reader;
    VP6BoolDecoder* d = &c->boolDecoder[0];
    h->interFrame = r->ReadBit() != 0;
    h->quantizer = static_cast<uint8_t>(r->Read(6));
    h->multiStream = r->ReadBit() != 0;
    if (!h->interFrame) {
        h->version = static_cast<uint8_t>(r->Read(5));
        if (h->version > 8) return false;
        h->filterHeader = static_cast<uint8_t>(r->Read(2));
        if (r->ReadBit() != 0) return false;  // interlaced pictures are not part of the format
        const bool partition = h->HasPartition();
        if (partition) h->partitionOffset = static_cast<uint16_t>(r->Read(16));
        // The fixed fields of a key frame take 1 + 6 + 1 + 5 + 2 + 1 = 16 bits, so 2 bytes, or 4
        // with the partition offset.
        d->Setup(FrameAt(*r, partition ? 4 : 2), r->end);
        const int32_t rows = static_cast<int32_t>(d->DecodeLiteral(8));
        const int32_t columns = static_cast<int32_t>(d->DecodeLiteral(8));
        d->DecodeLiteral(18);  // display size and scaling: the container's cropping serves instead
        if (rows != c->macroblockRows || columns != c->macroblockColumns) {
            if (rows == 0 || columns == 0) return false;
            const int32_t oldWidth = c->codedWidth, oldHeight = c->codedHeight;
            c->codedWidth = 16 * columns;
            c->codedHeight = 16 * rows;
            if (!VP6SetupFrameSize(c)) {
                c->codedWidth = oldWidth;
                c->codedHeight = oldHeight;
                return false;
            }
        }
        if (h->filterHeader != 0) ParseFilterInfo(h, d, h->version <= 7);
        h->goldenRefresh = true;
    } else {
        // Without a key frame there is no macroblock grid to predict on.
        if (c->macroblockRows == 0 || c->macroblockColumns == 0) return false;
        const bool partition = h->HasPartition();
        if (partition) h->partitionOffset = static_cast<uint16_t>(r->Read(16));
        d->Setup(FrameAt(*r, partition ? 3 : 1), r->end);
        h->goldenRefresh = d->DecodeBool(128) != 0;
        if (h->filterHeader != 0) {
            // Yields 0, 2 or 3.
            h->loopFilter = d->DecodeBool(128) ? static_cast<uint8_t>(2 + d->DecodeBool(128)) : 0;
            if (h->version < 8) {
                h->filterSelection = 16;
            } else if (d->DecodeBool(128)) {
                ParseFilterInfo(h, d, false);
            }
        }
    }
    h->huffman = d->DecodeBool(128) != 0;
    c->dequantizer->quantizer = h->quantizer;
    VP6DequantizerUpdate(c->dequantizer, h->version);
    c->vectorWindow.left = 8;
    c->vectorWindow.top = 8;
    // The window is in quarter samples, 64 to a macroblock, on the grid with its margin. The top
    // row starts at 3 * 64 = 192, so a vector may reach 184 units up, which is 46 samples and
    // stays inside the 48-sample luma border.
    c->vectorWindow.right = 64 * c->macroblockStride + 376;
    c->vectorWindow.bottom = 64 * (c->macroblockRows + 6) - 8;
    return true;
}

}  // namespace codecs
