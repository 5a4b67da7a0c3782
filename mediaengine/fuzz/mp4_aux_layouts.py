#!/usr/bin/env python3
"""mp4_aux_layouts.py IN OUT_PREFIX [FRAGMENTED OUT]: from an encrypted movie as ffmpeg writes it
(the media data first, each track's IVs and subsample maps in a "senc" box of its sample table),
writes the same movie with that information outside "senc": OUT_PREFIX-other-box.mp4 keeps the
bytes where they are in a box of another type, OUT_PREFIX-in-mdat.mp4 moves them to the start of
the media data (the chunk offsets and "saio" moved to match). Given ffmpeg's encrypted fragments
(moof-relative offsets, and no IVs: ffmpeg writes none into fragments), also writes OUT: each
track fragment given IVs (and, in the first track, one subsample per sample) at the start of the
fragment's media data, with "saiz" and "saio" to find them."""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"moof", b"traf"}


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


def run_sizes(trun):
    """The sample sizes of a track run (None when the run gives none), and where its data offset is."""
    flags = struct.unpack(">I", trun[0:4])[0] & 0xFFFFFF
    count = struct.unpack(">I", trun[4:8])[0]
    at = 8 + (4 if flags & 0x1 else 0) + (4 if flags & 0x4 else 0)
    fields = [bit for bit in (0x100, 0x200, 0x400, 0x800) if flags & bit]
    sizes = []
    for i in range(count):
        if 0x200 in fields:
            k = fields.index(0x200)
            sizes.append(struct.unpack(">I", trun[at + 4 * (len(fields) * i + k):][:4])[0])
    return count, (sizes if 0x200 in fields else None), (8 if flags & 0x1 else None)


def fragments_with_aux(data):
    boxes = parse(data)
    counter = 0
    for i, (kind, moof) in enumerate(boxes):
        if kind != b"moof" or i + 1 >= len(boxes) or boxes[i + 1][0] != b"mdat":
            continue
        old = len(write([[kind, moof]]))
        blocks = []
        for track, traf in enumerate(box for box in moof if box[0] == b"traf"):
            trun = next(box for box in traf[1] if box[0] == b"trun")
            count, sizes, _ = run_sizes(trun[1])
            aux = []
            for n in range(count):
                counter += 1
                entry = struct.pack(">Q", counter)
                if track == 0 and sizes:
                    clear = min(4, sizes[n])
                    entry += struct.pack(">HHI", 1, clear, sizes[n] - clear)
                aux.append(entry)
            equal = len({len(a) for a in aux}) <= 1
            saiz = struct.pack(">IBI", 0, len(aux[0]) if aux and equal else 0, count)
            if not equal:
                saiz += bytes(len(a) for a in aux)
            traf[1] += [[b"saiz", saiz], [b"saio", struct.pack(">III", 0, 1, 0)]]
            blocks.append(b"".join(aux))
        new = len(write([[kind, moof]]))
        block = b"".join(blocks)
        at = new + 8
        for traf, aux in zip((box for box in moof if box[0] == b"traf"), blocks):
            for box in traf[1]:
                if box[0] == b"saio":
                    box[1] = struct.pack(">III", 0, 1, at)
                if box[0] == b"trun" and run_sizes(box[1])[2] is not None:
                    offset = struct.unpack(">i", box[1][8:12])[0] + (new - old) + len(block)
                    box[1] = box[1][:8] + struct.pack(">i", offset) + box[1][12:]
            at += len(aux)
        boxes[i + 1][1] = block + boxes[i + 1][1]
    return write(boxes)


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
    if len(sys.argv) > 4:
        open(sys.argv[4], "wb").write(fragments_with_aux(open(sys.argv[3], "rb").read()))


if __name__ == "__main__":
    main()
