#!/usr/bin/env python3
"""mp4_aux_layouts.py IN OUT_PREFIX: from an encrypted movie as ffmpeg writes it (the media data
first, each track's IVs and subsample maps in a "senc" box of its sample table), writes the same
movie with that information outside "senc": OUT_PREFIX-other-box.mp4 keeps the bytes where they
are in a box of another type, OUT_PREFIX-in-mdat.mp4 moves them to the start of the media data
(the chunk offsets and "saio" moved to match)."""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def parse(data):
    boxes, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8 or at + size > len(data):
            break
        body = data[at + 8:at + size]
        boxes.append([kind, parse(body) if kind in CONTAINERS else body])
        at += size
    return boxes


def write(boxes):
    out = b""
    for kind, body in boxes:
        payload = write(body) if kind in CONTAINERS else body
        out += struct.pack(">I4s", len(payload) + 8, kind) + payload
    return out


def tables(boxes):
    """Every sample table of the movie."""
    for kind, body in boxes:
        if kind == b"stbl":
            yield body
        elif kind in CONTAINERS:
            yield from tables(body)


def main():
    data = open(sys.argv[1], "rb").read()
    prefix = sys.argv[2]
    boxes = parse(data)
    # The bytes stay where they are; the box around them is one the reader passes over.
    renamed = parse(data)
    for stbl in tables(renamed):
        for box in stbl:
            if box[0] == b"senc":
                box[0] = b"free"
    open(prefix + "-other-box.mp4", "wb").write(write(renamed))
    # The information of every track at the start of the media data.
    kinds = [kind for kind, _ in boxes]
    mdat = kinds.index(b"mdat")
    payload_start = len(write(boxes[:mdat])) + 8
    block = b""
    for stbl in tables(boxes):
        senc = next(body for kind, body in stbl if kind == b"senc")
        saio = next(box for box in stbl if box[0] == b"saio")
        saio[1] = struct.pack(">III", 0, 1, payload_start + len(block))
        block += senc[8:]
        stbl[:] = [box for box in stbl if box[0] != b"senc"]
    for stbl in tables(boxes):
        stco = next(box for box in stbl if box[0] == b"stco")
        count = struct.unpack(">I", stco[1][4:8])[0]
        offsets = struct.unpack(">%dI" % count, stco[1][8:8 + 4 * count])
        stco[1] = stco[1][:8] + struct.pack(">%dI" % count, *(o + len(block) for o in offsets))
    boxes[mdat][1] = block + boxes[mdat][1]
    open(prefix + "-in-mdat.mp4", "wb").write(write(boxes))


if __name__ == "__main__":
    main()
