#!/usr/bin/env python3
# certificate_fuzz_seeds.py FOLDER: writes the certificate fuzz target's seeds into FOLDER:
# certificates, revocation lists and fetch answers as OpenSSL's tools write them (an authority,
# a leaf naming its issuer, responder and list addresses, a self-signed one with an address),
# certificate URLs, validity times, and revocation cache files, each behind its mode byte
# (mode % 5: 0 issuer answer, 1 list answer, 2 certificate, 3 URL or time, 4 cache file).
import os
import struct
import subprocess
import sys
import tempfile

CA_CONFIG = """[ca]
default_ca = own
[own]
database = index
new_certs_dir = .
serial = serial
crlnumber = crlnumber
certificate = ca.crt
private_key = ca.key
default_md = sha256
default_days = 30
default_crl_days = 2
policy = any
unique_subject = no
[any]
commonName = supplied
[leaf]
basicConstraints = CA:FALSE
subjectAltName = DNS:localhost,DNS:*.example.org,IP:127.0.0.1
authorityInfoAccess = OCSP;URI:http://127.0.0.1:9/ocsp,caIssuers;URI:http://127.0.0.1:9/ca.der
crlDistributionPoints = URI:http://127.0.0.1:9/ca.crl
"""

corpus = sys.argv[1]
os.makedirs(corpus, exist_ok=True)
count = 0


def seed(mode, data):
    global count
    with open(os.path.join(corpus, "seed%d" % count), "wb") as f:
        f.write(bytes([mode]) + data)
    count += 1


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(name):
    with open(name, "rb") as f:
        return f.read()


with tempfile.TemporaryDirectory() as work:
    os.chdir(work)
    for name, text in (("index", ""), ("serial", "01\n"), ("crlnumber", "01\n"), ("ca.cnf", CA_CONFIG)):
        with open(name, "w") as f:
            f.write(text)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            "ca.key", "-out", "ca.crt", "-subj", "/CN=Fuzz Root/O=Kestrel Org/C=DE", "-days", "30", "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj",
            "/CN=*.example.org/OU=Unit/L=Town")
    openssl("ca", "-batch", "-config", "ca.cnf", "-extensions", "leaf", "-in", "leaf.csr", "-out", "leaf.crt")
    openssl("ca", "-batch", "-config", "ca.cnf", "-revoke", "leaf.crt")
    openssl("ca", "-batch", "-config", "ca.cnf", "-gencrl", "-out", "ca.crl")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.crt", "-subj",
            "/CN=localhost", "-days", "2", "-addext", "subjectAltName=IP:127.0.0.1")
    der = {}
    for c in ("ca", "leaf", "self"):
        openssl("x509", "-in", c + ".crt", "-outform", "DER", "-out", c + ".der")
        der[c] = read(c + ".der")
        seed(2, der[c])
        seed(0, b"HTTP/1.0 200 OK\r\nContent-Type: application/pkix-cert\r\n\r\n" + der[c])
    seed(0, b"HTTP/1.0 200 OK\r\n\r\n" + der["ca"])
    seed(0, b"HTTP/1.1 200 OK\r\ncontent-type: application/x-x509-ca-cert\r\nX: y\r\n\r\n" + der["leaf"])
    openssl("crl", "-in", "ca.crl", "-outform", "DER", "-out", "ca.crl.der")
    seed(1, b"HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\n\r\n" + read("ca.crl.der"))
    seed(1, b"HTTP/1.0 200 OK\r\n\r\n" + read("ca.crl"))

for url in ("http://127.0.0.1:9/ca.der", "https://ca.example.org/issuer/ca.crt", "http://[::1]:8080/x",
            "ocsp.example.org"):
    seed(3, url.encode())
seed(3, bytes.fromhex("2a864886f70d01010b"))
seed(3, b"20240301000000+0130")
seed(8, b"491231235959Z")  # 8 % 5 == 3, with the UTCTime bit


# Cache files: an empty table, one with a record in bucket 4, and one whose chain loops.
def table(links):
    t = bytearray(1024)
    for bucket, offset in links.items():
        t[4 * bucket:4 * bucket + 4] = struct.pack("<I", offset)
    return bytes(t)


def record(next_, digest, time, revoked):
    return struct.pack("<I", next_) + digest.ljust(20, b"\0") + time.ljust(20, b"\0") + bytes([revoked, 0, 0, 0])


cache = 4 + 5 * 4  # the cache file, bucket 4
seed(cache, table({}))
seed(cache, table({4: 1024}) + record(0, b"\x04\x01", b"270101000000Z", 0))
seed(cache, table({4: 1024}) + record(1072, b"\x04\x02", b"270101000000Z", 1) + record(1024, b"\x04\x03", b"", 0))
