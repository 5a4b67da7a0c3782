#!/usr/bin/env python3
# vm_fuzz_seeds.py KIND [ARGS...] FOLDER: writes the seeds of one of the script machine's fuzz
# targets into FOLDER.
#   abc ABCASM SCRIPTS  the runner's script cases assembled by abcasm, and blocks of odd layouts
#                       written here field by field (long number forms, empty and unused pools,
#                       exception tables, traits of every kind, trailing bytes)
#   amf                 values laid out by this writer in both formats (references, traits,
#                       externalizable objects, vectors, dictionaries, dates, XML) and ffmpeg's
#                       FLV onMetaData, each behind the target's mode byte
#   sol                 shared objects' files: the layouts of each format version, with and
#                       without a path record, properties of both script layers, ffmpeg's
#                       FLV onMetaData as properties, cut and damaged files
#   remoting            remoting gateways' answers: packets of versions 0 and 3 with headers
#                       and bodies around those values (lengths given or unknown), cut packets
#   json                Python's json module's output and Debian's JSON files
#   xml                 Python's ElementTree's output, hand-written documents and Debian's XML files
import glob
import json
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

kind = sys.argv[1]
folder = sys.argv[-1]
os.makedirs(folder, exist_ok=True)
count = 0


def seed(data):
    global count
    with open(os.path.join(folder, "seed%d" % count), "wb") as f:
        f.write(data)
    count += 1


def debian_files(patterns, limit, size=6000):
    found = []
    for p in patterns:
        for path in sorted(glob.glob(p, recursive=True)):
            if os.path.isfile(path) and os.path.getsize(path) <= size:
                found.append(path)
            if len(found) >= limit:
                return found
    return found


# ---- ABC blocks


def u30(n, long_form=False):
    """A 30-bit number in its shortest form, or in all five bytes."""
    if long_form:
        return bytes([(n >> (7 * i)) & 0x7F | 0x80 for i in range(4)] + [(n >> 28) & 0x0F])
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    return bytes(out + bytes([n]))


def s24(n):
    return struct.pack("<i", n)[:3]


def string(s):
    b = s.encode("utf-8") if isinstance(s, str) else s
    return u30(len(b)) + b


def abc_block(strings=(), namespaces=(), multinames=(), methods=None, classes=b"", scripts=None, bodies=None,
              ints=(), doubles=(), minor=16, long_form=False, trailing=b""):
    out = struct.pack("<HH", minor, 46)
    out += u30(len(ints) + 1 if ints else 0, long_form) + b"".join(u30(i & 0xFFFFFFFF) for i in ints)
    out += u30(0)  # uints
    out += u30(len(doubles) + 1 if doubles else 0) + b"".join(struct.pack("<d", d) for d in doubles)
    out += u30(len(strings) + 1 if strings else 0) + b"".join(string(s) for s in strings)
    out += u30(len(namespaces) + 1 if namespaces else 0) + b"".join(bytes([k]) + u30(n) for k, n in namespaces)
    out += u30(0)  # namespace sets
    out += u30(len(multinames) + 1 if multinames else 0) + b"".join(multinames)
    methods = methods if methods is not None else [b"\x00\x00\x00\x00"]
    out += u30(len(methods)) + b"".join(methods)
    out += u30(0)  # metadata
    out += classes if classes else u30(0)
    scripts = scripts if scripts is not None else [u30(0) + u30(0)]
    out += u30(len(scripts)) + b"".join(scripts)
    bodies = bodies if bodies is not None else [body(0, b"\xd0\x30\x47")]
    out += u30(len(bodies)) + b"".join(bodies)
    return out + trailing


def body(method, code, stack=2, locals_=1, scope=(0, 1), exceptions=b"", traits=b""):
    return (u30(method) + u30(stack) + u30(locals_) + u30(scope[0]) + u30(scope[1]) + u30(len(code)) + code +
            (exceptions if exceptions else u30(0)) + (traits if traits else u30(0)))


def qname(ns, name):
    return b"\x07" + u30(ns) + u30(name)


def abc_seeds(abcasm, scripts):
    tmp = tempfile.mkdtemp()
    for src in sorted(glob.glob(os.path.join(scripts, "*.abs"))):
        base = os.path.basename(src)[:-4]
        out = os.path.join(tmp, base + ".abc")
        args = [abcasm, src, "-o", out]
        if base.endswith(".swf"):
            args += ["--swf", os.path.join(tmp, base)]
        if subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            with open(out, "rb") as f:
                seed(f.read())
    # print("hi"): findpropstrict print, pushstring, callpropvoid.
    strings = ["", "print", "hi", "f", "x"]
    ns = [(0x16, 1)]
    names = [qname(1, 2), qname(1, 4)]
    hello = b"\xd0\x30\x5d\x01\x2c\x03\x4f\x01\x01\x47"
    seed(abc_block(strings, ns, names, bodies=[body(0, hello, stack=3)]))
    # The same with every number in its longest form, and with bytes after the last body.
    seed(abc_block(strings, ns, names, bodies=[body(0, hello, stack=3)], long_form=True))
    seed(abc_block(strings, ns, names, bodies=[body(0, hello, stack=3)], trailing=b"\x00\xff" * 8))
    seed(abc_block(strings, ns, names, bodies=[body(0, hello, stack=3)], minor=17))
    # A loop that counts down with a try/catch around a throw and a lookupswitch.
    loop = (b"\xd0\x30" + b"\x24\x0a" + b"\xd5" +  # pushbyte 10, setlocal1
            b"\x09" +  # label
            b"\xd1\xc1\xd5" +  # getlocal1, decrement_i, setlocal1
            b"\xd1\x24\x00\xaf" + b"\x11" + s24(-12) +  # getlocal1 pushbyte 0 greaterthan iftrue back
            b"\x24\x01\x1b" + s24(6) + u30(1) + s24(6) + s24(6) +  # pushbyte 1, lookupswitch
            b"\x47")
    seed(abc_block(strings, ns, names, bodies=[body(0, loop, stack=3, locals_=2)]))
    try_code = b"\xd0\x30\x2c\x03\x03\x47" + b"\x30\x2a\x47"
    exc = u30(1) + u30(2) + u30(5) + u30(6) + u30(0) + u30(0)
    seed(abc_block(strings, ns, names, bodies=[body(0, try_code, stack=3, scope=(0, 2), exceptions=exc)]))
    # A function with optional and rest parameters called from the script; a slot, a const and a
    # method trait on the script.
    fn = u30(2) + u30(0) + u30(0) + u30(0) + u30(3) + b"\x0c" + u30(1) + u30(1) + b"\x06"
    script_traits = (u30(2) + qname_index(2) + b"\x00" + u30(1) + u30(0) + u30(0) + qname_index(1) + b"\x01" +
                     u30(0) + u30(1))
    call = b"\xd0\x30\x5d\x02\x24\x01\x46\x02\x01\x29\x47"
    seed(abc_block(strings, ns, names, methods=[b"\x00\x00\x00\x00", fn], scripts=[u30(0) + script_traits],
                   bodies=[body(0, call, stack=3), body(1, b"\xd1\xd2\xa0\x48", stack=2, locals_=4)]))
    # Integer and double pools with edge values, strings that are not UTF-8.
    seed(abc_block(["", "\udcff".encode("utf-8", "surrogatepass"), b"\xc0\x80", b"\xff\xfe"], ints=[-1, 0x7FFFFFFF],
                   doubles=[float("nan"), -0.0, 1e308]))
    # A class with an instance and a static initializer.
    cls_strings = ["", "C", "Object"]
    cls_names = [qname(1, 2), qname(1, 3)]
    inst = u30(1) + u30(2) + b"\x00" + u30(0) + u30(1) + u30(0)
    klass = u30(2) + u30(0)
    classes = u30(1) + inst + klass
    script_cls = u30(0) + u30(1) + u30(1) + b"\x04" + u30(0) + u30(0)
    init = b"\xd0\x30\x65\x00\x5d\x02\x66\x02\x30\x58\x00\x1d\x68\x01\x47"
    seed(abc_block(cls_strings, ns, cls_names, methods=[b"\x00\x00\x00\x00"] * 3, classes=classes,
                   scripts=[script_cls],
                   bodies=[body(0, init, stack=2, scope=(0, 3)), body(1, b"\xd0\x30\xd0\x49\x00\x47"),
                           body(2, b"\xd0\x30\x47")]))
    # getscopeobject under 130 scopes: the index as the one byte the interpreter reads (129 with a
    # bkpt after it), and a two-byte operand whose first byte reads as another index.
    scopes = b"\xd0\x30" * 130
    for operand in (b"\x81\x01", b"\x81\x00"):
        seed(abc_block(strings, ns, names,
                       bodies=[body(0, scopes + b"\x65" + operand + b"\x29\x47", stack=2, scope=(0, 130))]))
    # A script whose initializer returns Vector.<Vector.<...<int>>> 40 levels deep.
    vec_strings = ["", "Vector", "__AS3__.vec", "int"]
    vec_ns = [(0x16, 1), (0x16, 3)]
    chain = [qname(2, 2), qname(1, 4)]
    for level in range(40):
        chain.append(b"\x1d" + u30(1) + u30(1) + u30(len(chain)))
    seed(abc_block(vec_strings, vec_ns, chain, methods=[u30(0) + u30(len(chain)) + u30(0) + b"\x00"]))
    # Cut blocks: every prefix length of the first small block.
    small = abc_block(strings, ns, names, bodies=[body(0, hello, stack=3)])
    for n in (4, 10, len(small) // 2, len(small) - 1):
        seed(small[:n])


def qname_index(i):
    return u30(i)


# ---- AMF


def amf0_string(s):
    b = s.encode("utf-8")
    return struct.pack(">H", len(b)) + b


def amf0(v, refs=None):
    if v is None:
        return b"\x05"
    if v is True or v is False:
        return b"\x01" + bytes([v])
    if isinstance(v, (int, float)):
        return b"\x00" + struct.pack(">d", v)
    if isinstance(v, str):
        b = v.encode("utf-8")
        return (b"\x02" + struct.pack(">H", len(b)) if len(b) < 65536 else b"\x0c" + struct.pack(">I", len(b))) + b
    if isinstance(v, list):
        return b"\x0a" + struct.pack(">I", len(v)) + b"".join(amf0(x) for x in v)
    if isinstance(v, dict):
        return b"\x03" + b"".join(amf0_string(k) + amf0(x) for k, x in v.items()) + b"\x00\x00\x09"
    raise TypeError(v)


def u29(n):
    n &= 0x1FFFFFFF
    if n < 0x80:
        return bytes([n])
    if n < 0x4000:
        return bytes([n >> 7 | 0x80, n & 0x7F])
    if n < 0x200000:
        return bytes([n >> 14 | 0x80, n >> 7 & 0x7F | 0x80, n & 0x7F])
    return bytes([n >> 22 | 0x80, n >> 15 & 0x7F | 0x80, n >> 8 & 0x7F | 0x80, n & 0xFF])


def amf3_string(s):
    b = s.encode("utf-8")
    return u29(len(b) << 1 | 1) + b


def amf3(v):
    if v is None:
        return b"\x01"
    if v is False:
        return b"\x02"
    if v is True:
        return b"\x03"
    if isinstance(v, int) and -(1 << 28) <= v < (1 << 28):
        return b"\x04" + u29(v)
    if isinstance(v, (int, float)):
        return b"\x05" + struct.pack(">d", v)
    if isinstance(v, str):
        return b"\x06" + amf3_string(v)
    if isinstance(v, list):
        return b"\x09" + u29(len(v) << 1 | 1) + b"\x01" + b"".join(amf3(x) for x in v)
    if isinstance(v, dict):
        # An anonymous dynamic object: inline traits, no sealed members.
        return b"\x0a\x0b\x01" + b"".join(amf3_string(k) + amf3(x) for k, x in v.items()) + b"\x01"
    raise TypeError(v)


def amf_seeds():
    values = [1.5, -0.0, float("inf"), True, None, "K\u00e9strel \U0001F600", "", [1, "two", [3.0]],
              {"a": 1, "b": {"c": [True, None]}, "": "empty name"}, 2 ** 40, -(1 << 28), (1 << 28) - 1]
    # AMF0: values back to back (mode 0), the properties of a file (mode 2).
    seed(b"\x00" + b"".join(amf0(v) for v in values))
    seed(b"\x02" + b"".join(amf0_string("p%d" % i) + amf0(v) + b"\x00" for i, v in enumerate(values)))
    # AMF0 forms of their own: references, an ECMA array, a date, a typed object, XML, undefined,
    # the switch into AMF3.
    forms = (b"\x03" + amf0_string("self") + b"\x07\x00\x00" + b"\x00\x00\x09" +
             b"\x08\x00\x00\x00\x02" + amf0_string("0") + amf0("x") + amf0_string("len") + amf0(2) + b"\x00\x00\x09" +
             b"\x0b" + struct.pack(">d", 1.2e12) + b"\x00\x00" +
             b"\x10" + amf0_string("kestrel.geom.Point") + amf0_string("x") + amf0(1) + b"\x00\x00\x09" +
             b"\x0f" + struct.pack(">I", 7) + b"<a b=''/>" [:7] + b"\x06" + b"\x11" + amf3([1, 2]) + b"\x07\x00\x01")
    seed(b"\x00" + forms)
    # AMF3: values (mode 1), properties (mode 3), and its own kinds: string and object
    # references, sealed traits and their reference, an externalizable class, a date, a byte
    # array, XML, vectors of each kind and a dictionary.
    seed(b"\x01" + b"".join(amf3(v) for v in values))
    seed(b"\x03" + b"".join(amf3_string("p%d" % i) + amf3(v) + b"\x00" for i, v in enumerate(values)))
    own = (b"\x06" + amf3_string("shared") + b"\x06\x00" +
           b"\x0a\x23" + amf3_string("Pt") + amf3_string("x") + b"\x04\x01" + b"\x04\x02" +  # sealed, 1 member
           b"\x0a\x01" + b"\x04\x03" +  # the same traits by reference
           b"\x0a\x07" + amf3_string("flex.messaging.io.ArrayCollection") + b"\x09\x01\x01" +
           b"\x08\x01" + struct.pack(">d", 0.0) + b"\x0c\x07abc" + b"\x0b\x09<a/>" + b"\x07\x09<b/>" +
           b"\x0d\x05\x00" + struct.pack(">ii", -1, 7) + b"\x0e\x03\x01" + struct.pack(">I", 1 << 31) +
           b"\x0f\x03\x00" + struct.pack(">d", 3.5) + b"\x10\x05\x00\x01" + b"\x04\x05\x06\x00" +
           b"\x11\x03\x00" + b"\x06\x02" + b"\x04\x09" + b"\x0a\x02")
    seed(b"\x01" + own)
    # Cut values and a reference to nothing.
    seed(b"\x01" + own[:len(own) // 2])
    seed(b"\x00\x07\x00\x05")
    # XML documents: one named again by reference inside an array and an object, in a file's
    # properties, and damaged ones (a length past the end, text that is not UTF-8, an element
    # left open, an end tag of another name) in both formats.
    doc = b"\x07" + amf3_string("<d id='1'><e>t&amp;</e></d>")
    seed(b"\x01" + b"\x09\x07\x01" + doc + b"\x07\x02" + b"\x0a\x0b\x01" + amf3_string("again") + b"\x07\x02\x01")
    seed(b"\x03" + amf3_string("doc") + doc + b"\x00" + amf3_string("same") + b"\x07\x00\x00")
    for text in (b"\x21<a/>", b"\x13<a>\xc3\x28</a>", b"\x13<a>\xff\xfe</a>", b"\x05<a", b"\x0f<a></b>"):
        seed(b"\x01" + b"\x07" + text + amf3(1))
    for text in (b"<a>\xc3\x28</a>", b"<a", b"<a></b>"):
        seed(b"\x00" + b"\x0f" + struct.pack(">I", len(text)) + text + amf0(1))
    seed(b"\x00\x0f" + struct.pack(">I", 1 << 20) + b"<a/>")
    seed(b"\x01\x09\x05\x01\x06\x08")
    for meta in ffmpeg_metadata():
        seed(b"\x00" + meta)


def ffmpeg_metadata():
    """The script tags' bodies (AMF0: a name and a value) of an FLV file that ffmpeg writes."""
    found = []
    try:
        with tempfile.TemporaryDirectory() as tmp:
            flv = os.path.join(tmp, "a.flv")
            subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5",
                            "-f", "lavfi", "-i", "sine", "-t", "0.4", "-c:a", "adpcm_swf", "-ar", "22050",
                            "-f", "flv", flv], check=True)
            with open(flv, "rb") as f:
                data = f.read()
            at = struct.unpack(">I", data[5:9])[0] + 4
            while at + 11 <= len(data):
                kind_, size = data[at], int.from_bytes(data[at + 1:at + 4], "big")
                if kind_ == 18:
                    found.append(data[at + 11:at + 11 + size])
                at += 11 + size + 4
    except (OSError, subprocess.CalledProcessError):
        pass
    return found


# ---- Remoting answers


def remoting_packet(version, headers, bodies, unknown_lengths=False):
    def length(v):
        return struct.pack(">I", 0xFFFFFFFF if unknown_lengths else len(v))
    out = struct.pack(">HH", version, len(headers))
    for name, must, v in headers:
        out += amf0_string(name) + bytes([must]) + length(v) + v
    out += struct.pack(">H", len(bodies))
    for target, response, v in bodies:
        out += amf0_string(target) + amf0_string(response) + length(v) + v
    return out


def remoting_seeds():
    result = amf0({"a": 1, "b": [True, None, "x"]})
    status = amf0({"level": "error", "code": "Server.Processing", "description": "no such service"})
    headers = [("AppendToGatewayUrl", 0, amf0(";jsessionid=1")),
               ("RequestPersistentHeader", 1, amf0({"name": "Credentials", "mustUnderstand": True, "data": "k"}))]
    bodies = [("/1/onResult", "null", result), ("/2/onStatus", "null", status), ("/3/onResult", "", amf0(2.5))]
    for version in (0, 3):
        for unknown in (False, True):
            seed(remoting_packet(version, headers, bodies, unknown))
    # The newer format after its switch marker, in version 3.
    seed(remoting_packet(3, [], [("/1/onResult", "null", b"\x11" + amf3({"v": [1, 2, "three"]}))]))
    full = remoting_packet(0, headers, bodies)
    seed(full[:len(full) // 2])
    seed(remoting_packet(0, [], [("/1/onResult", "null", b"\x0a\xff\xff\xff\xff")]))
    for meta in ffmpeg_metadata():
        seed(remoting_packet(0, [], [("/1/onResult", "null", meta)], True))


# ---- Shared objects' files


def sol_record(kind, body):
    return struct.pack(">HI", kind << 6 | 63, len(body)) + body


def sol_file(name, properties, word=0, version=4, header_word=0, path=None):
    head = b"TCSO" + struct.pack(">H", version)
    if version == 4:
        head += struct.pack(">I", header_word)
    out = sol_record(2, head + amf0_string(name) + struct.pack(">I", word) + properties)
    if path is not None:
        out += sol_record(3, amf0_string(path))
    return out


def sol_seeds():
    values = {"n": 1.5, "s": "h\u00e9llo", "yes": True, "nothing": None, "arr": [1, "two", None],
              "o": {"a": 1, "inner": {"b": False, "t": "deep"}}}
    props0 = b"".join(amf0_string(k) + amf0(v) + b"\x00" for k, v in values.items())
    # A date, a reference back to the first object, an ECMA array, undefined, a long string.
    props0 += (amf0_string("d") + b"\x0b" + struct.pack(">d", 86400000.0) + b"\x00\x00" + b"\x00" +
               amf0_string("same") + b"\x07\x00\x01" + b"\x00" +
               amf0_string("ecma") + b"\x08\x00\x00\x00\x01" + amf0_string("0") + amf0("x") + b"\x00\x00\x09" +
               b"\x00" + amf0_string("u") + b"\x06" + b"\x00" + amf0_string("long") + b"\x0c" +
               struct.pack(">I", 3) + b"abc" + b"\x00")
    props3 = b"".join(amf3_string(k) + amf3(v) + b"\x00" for k, v in values.items())
    seed(sol_file("fuzz", props0))
    seed(sol_file("fuzz", props0, path="#localWithNet/games/game.swf/fuzz.sol"))
    seed(sol_file("fuzz", props0, version=2))
    seed(sol_file("fuzz", props0, version=3))
    seed(sol_file("fuzz", props3, word=3))
    seed(sol_file("other", props0))
    seed(sol_file("fuzz", b""))
    for meta in ffmpeg_metadata():
        seed(sol_file("fuzz", meta + b"\x00"))
    # Another record before the data, a record longer than the file, a cut file, a flag byte
    # missing, a version out of range, a file too short to hold a record.
    seed(sol_record(5, b"xx") + sol_file("fuzz", props0))
    whole = sol_file("fuzz", props0)
    seed(whole[:2] + struct.pack(">I", 1 << 30) + whole[6:])
    seed(whole[:len(whole) // 2])
    seed(sol_file("fuzz", props0[:-1]))
    seed(sol_file("fuzz", props0, version=9))
    seed(whole[:9])


# ---- JSON and XML


def json_seeds():
    docs = [{"a": [1, 2.5, -0.0, 1e300, None, True], "b": {"c": "\u00e9\u65e5\U0001F600\u2028\n\t\"\\"}},
            [[[[[[[[[[[]]]]]]]]]]], "plain", 12345678901234567890, {"": {}, "__proto__": [], "1": 2, "01": 3}]
    for d in docs:
        seed(json.dumps(d).encode())
        seed(json.dumps(d, indent=2, ensure_ascii=False).encode())
    for text in ['{"a":1,"a":2}', "[1,]", "{'a':1}", '"\\ud800"', '"\\uDBFF\\uDFFF"', "-", "1e", "[1e400, -1e-400]",
                 " \t\r\n[ ] ", '{"deep":' * 40 + "0" + "}" * 40, "\ufeff{}", "[\"\\u0000\"]", "nul", "[01]"]:
        seed(text.encode())
    for path in debian_files(["/usr/share/cmake-*/Help/manual/presets/*.json", "/usr/share/glvnd/egl_vendor.d/*.json",
                              "/usr/share/nodejs/*/package.json", "/usr/share/doc/nodejs/api/*.json",
                              "/usr/share/vulkan/icd.d/*.json"], 12):
        with open(path, "rb") as f:
            seed(f.read())


def xml_seeds():
    root = ET.Element("root", {"xmlns:k": "urn:kestrel", "a": "1 < 2 & \"3\""})
    ET.SubElement(root, "k:item", {"k:id": "x"}).text = "text \u00e9 \U0001F600"
    ET.SubElement(root, "empty")
    tail = ET.SubElement(root, "mixed")
    tail.text = "before"
    ET.SubElement(tail, "b").tail = "after"
    written = ET.tostring(root, encoding="utf-8", xml_declaration=True)
    docs = [written, ET.tostring(root, encoding="unicode").encode(),
            b"<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]>\n<!-- c --><?pi data?><r><![CDATA[<a>]]>&e;&amp;&#65;&#x1F600;</r>",
            b"<a xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:b p:c=\"1\"/><b xmlns=\"\"/></a>",
            b"<a><b></a></b>", b"<a b='1' b='2'/>", b"<a>" * 60 + b"</a>" * 60, b"<a/><b/>text", b"<",
            b"<a b=\"unclosed/>", b"<!-- open", b"<![CDATA[open", b"<?pi", b"\xef\xbb\xbf<a>\xc3\x28</a>",
            b"<a xmlns:x='urn:x'><x:b/><y:c/></a>", b"<xml>&lt;&gt;&apos;&quot;&bogus;&#0;&#xD800;</xml>"]
    for i, d in enumerate(docs):
        seed(bytes([i % 64]) + d)
    for i, path in enumerate(debian_files(["/etc/fonts/fonts.conf", "/usr/share/fontconfig/conf.avail/*.conf",
                                           "/usr/share/xml/**/*.xml", "/usr/share/dbus-1/*.conf",
                                           "/usr/share/glib-2.0/schemas/*.xml"], 16)):
        with open(path, "rb") as f:
            seed(bytes([i % 64]) + f.read())


if kind == "abc":
    abc_seeds(sys.argv[2], sys.argv[3])
elif kind == "amf":
    amf_seeds()
elif kind == "sol":
    sol_seeds()
elif kind == "remoting":
    remoting_seeds()
elif kind == "json":
    json_seeds()
elif kind == "xml":
    xml_seeds()
else:
    sys.exit("vm_fuzz_seeds.py: unknown kind " + kind)
