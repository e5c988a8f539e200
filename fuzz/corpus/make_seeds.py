#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Run from anywhere: python3 fuzz/corpus/make_seeds.py. Needs bsdiff and the
openssl command-line tool (key and signature seeds); the other seeds are
plain text. The key and identity seeds are kept when their folders exist;
delete fuzz/corpus/private_key and fuzz/corpus/identity to make new keys.
"""
import base64
import bz2
import gzip
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- patch: BSDIFF40 against the old file of patch_fuzz.cc ----------------

def old_file():
    return bytes(((i * 31 + (i >> 5)) & 0xFF) for i in range(1536))


def sign_magnitude(v):
    mag = -v if v < 0 else v
    b = bytearray(struct.pack("<Q", mag))
    if v < 0:
        b[7] |= 0x80
    return bytes(b)


def hand_patch(ctrl, diff, extra, new_size, magic=b"BSDIFF40"):
    c, d = bz2.compress(ctrl, compresslevel=1), bz2.compress(diff, compresslevel=1)
    return magic + sign_magnitude(len(c)) + sign_magnitude(len(d)) + sign_magnitude(new_size) + \
        c + d + bz2.compress(extra, compresslevel=1)


def read_sign_magnitude(b):
    mag = int.from_bytes(b[:7] + bytes([b[7] & 0x7F]), "little")
    return -mag if b[7] & 0x80 else mag


def repack(patch):
    ctrl_len = read_sign_magnitude(patch[8:16])
    diff_len = read_sign_magnitude(patch[16:24])
    new_size = read_sign_magnitude(patch[24:32])
    blocks = [patch[32:32 + ctrl_len], patch[32 + ctrl_len:32 + ctrl_len + diff_len],
              patch[32 + ctrl_len + diff_len:]]
    c, d, e = (bz2.compress(bz2.decompress(b), compresslevel=1) for b in blocks)
    return b"BSDIFF40" + sign_magnitude(len(c)) + sign_magnitude(len(d)) + \
        sign_magnitude(new_size) + c + d + e


def triple(add, copy, seek):
    return sign_magnitude(add) + sign_magnitude(copy) + sign_magnitude(seek)


def patch_seeds(tmp):
    old = old_file()
    news = {
        "same": old,
        "edited": old[:100] + b"new bytes here" + old[120:900] + old[1000:],
        "appended": old + b"tail" * 40,
        "shorter": old[200:700],
        "one-byte": b"x",
        "unrelated": bytes(range(256)) * 2,
    }
    old_path = os.path.join(tmp, "old")
    with open(old_path, "wb") as f:
        f.write(old)
    for name, new in news.items():
        new_path = os.path.join(tmp, "new-" + name)
        patch_path = os.path.join(tmp, "patch-" + name)
        with open(new_path, "wb") as f:
            f.write(new)
        subprocess.run(["bsdiff", old_path, new_path, patch_path], check=True)
        with open(patch_path, "rb") as f:
            patch = f.read()
        if name in ("edited", "unrelated"):
            write("patch", "bsdiff-" + name, patch)
        # The same blocks with 100k bzip2 blocks: the decompressor then sets
        # up far less memory, and the fuzzer runs several times faster.
        write("patch", "bsdiff-level1-" + name, repack(patch))
    # Hand-made ones: negative seek, a copy reaching past the old file, a cut
    # patch and one whose extra block is missing.
    write("patch", "hand-negative-seek",
          hand_patch(triple(8, 4, -20) + triple(4, 0, 0), b"\x01" * 12, b"xyzw", 16))
    write("patch", "hand-past-old",
          hand_patch(triple(16, 0, 1530), b"\x00" * 16, b"", 16))
    full = hand_patch(triple(4, 4, 0), b"\x00" * 4, b"abcd", 8)
    write("patch", "hand-cut", full[:len(full) - 5])
    write("patch", "hand-empty-new", hand_patch(b"", b"", b"", 0))
    write("patch", "header-only", b"BSDIFF40" + sign_magnitude(0) * 2 + sign_magnitude(10))


# ---- keys and signatures ---------------------------------------------------

def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def der_len(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def der(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


CURVE_OIDS = {  # DER content of the named-curve identifiers
    "prime256v1": bytes.fromhex("2a8648ce3d030107"),
    "secp384r1": bytes.fromhex("2b81040022"),
    "secp521r1": bytes.fromhex("2b81040023"),
}


def identity_of(spki_der, curve):
    # The point is the tail of the SubjectPublicKeyInfo: 04 X Y.
    size = {"prime256v1": 32, "secp384r1": 48, "secp521r1": 66}[curve]
    point = spki_der[-(1 + 2 * size):]
    body = der(0x30, der(0x06, CURVE_OIDS[curve]) + b"\x00\x00") + der(0x03, b"\x00" + point)
    return base64.b64encode(der(0x30, body)).decode()


def key_seeds(tmp):
    if os.path.isdir(os.path.join(HERE, "private_key")) and \
            os.path.isdir(os.path.join(HERE, "identity")):
        return
    for curve in ["prime256v1", "secp224r1", "secp384r1", "secp521r1"]:
        pem = openssl("ecparam", "-name", curve, "-genkey", "-noout")
        write("private_key", "pem-" + curve, pem)
        write("private_key", "der-" + curve,
              openssl("ec", "-outform", "DER", data=pem))
    pem = openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout")
    write("private_key", "pem-with-params-and-text",
          b"some text before\n" + openssl("ecparam", "-name", "prime256v1") + pem + b"after\n")
    write("private_key", "pkcs8",
          openssl("pkcs8", "-topk8", "-nocrypt", data=pem))
    write("private_key", "not-pem", "-----BEGIN EC PRIVATE KEY-----\nnot base64\n"
                                    "-----END EC PRIVATE KEY-----\n")

    # Identities with signatures: identity "\n" signature "\n" payload.
    for curve in ["prime256v1", "secp384r1", "secp521r1"]:
        key_path = os.path.join(tmp, curve + ".pem")
        with open(key_path, "wb") as f:
            f.write(openssl("ecparam", "-name", curve, "-genkey", "-noout"))
        spki = openssl("ec", "-in", key_path, "-pubout", "-outform", "DER")
        identity = identity_of(spki, curve)
        for label, payload in [("digest", bytes(range(32))), ("timestamp", b"1700000000")]:
            payload_path = os.path.join(tmp, "payload")
            with open(payload_path, "wb") as f:
                f.write(payload)
            sig = openssl("pkeyutl", "-sign", "-inkey", key_path, "-in", payload_path)
            write("identity", "%s-%s" % (curve, label),
                  identity.encode() + b"\n" + base64.b64encode(sig) + b"\n" + payload)
        write("identity", curve + "-bad-signature",
              identity.encode() + b"\nMEUCIQ==\n" + b"payload")
    write("identity", "not-base64", "not base64!\nalso not\npayload")


# ---- text seeds -------------------------------------------------------------

TASK = ('{"id":"t-1","executor":"agent","createdAt":"2024-05-01T12:00:00.123456789+08:00",'
        '"finishedAt":"0001-01-01T00:00:00Z","content":"Why is the sky blue?",'
        '"score":0,"status":1,"errMsg":""}')


def text_seeds():
    pull = {
        "task": '{"code":0,"msg":"ok","requestID":"r1","data":{"task":%s}}' % TASK,
        "task-cased-keys": '{"Code":0,"MSG":"ok","data":{"task":{"ID":"a","Score":9007199254740993,'
                           '"STATUS":2,"createdat":"2024-01-01T00:00:00Z"}}}',
        "task-escapes": '{"data":{"task":{"id":"\\u00e9\\ud83d\\ude00<>&\\u2028","content":"a\\nb",'
                        '"errMsg":"\xff\xfe"}}}',
        "no-task": '{"code":0,"msg":"no task","data":{}}',
        "data-null": '{"code":404,"msg":"none","requestID":"","data":null}',
        "data-array": '{"data":[1,2.5,"x",{"task":null}]}',
        "bad-number": '{"data":{"task":{"score":1.5}}}',
        "bad-time": '{"data":{"task":{"createdAt":"2024-13-01T00:00:00Z"}}}',
        "null": "null",
        "cut": '{"code":0,"data":{"task":{"id":"x"',
    }
    # As deep as the reader lets through: the data is copied and the task
    # written out again, which once ran the loop thread out of stack.
    depth = 10000 - 2
    pull["deep-task"] = '{"data":{"task":%s%s}}' % ("[" * depth, "]" * depth)
    for name, body in pull.items():
        write("pull_response", name, body.encode("latin-1") if "\xff" in body else body)

    sha = base64.b64encode(bytes(range(32))).decode()
    version = {
        "plain": '{"Version":"1.1","Sha256":"%s"}' % sha,
        "lower-case": '{"version":"2.0","sha256":"%s"}\ntrailing' % sha,
        "null-sha": '{"Version":"1.0","Sha256":null}',
        "bad-base64": '{"Version":"1.1","Sha256":"AAA*"}',
        "wrong-type": '{"Version":1.1}',
        "array": "[1,2,3]",
    }
    for name, body in version.items():
        write("version_info", name, body)

    generate = ('{"model":"phi3:latest","created_at":"2024-05-01T12:00:00.5Z","response":"Rayleigh",'
                '"done":true,"context":[1,2,3],"total_duration":5000000000,"load_duration":1000,'
                '"prompt_eval_count":26,"prompt_eval_duration":130079000,"eval_count":259,'
                '"eval_duration":4232710000}')
    tags = ('{"models":[{"name":"phi3:latest","model":"phi3:latest","modified_at":'
            '"2024-05-01T12:00:00.123-07:00","size":2176178913,"digest":"4f2222927938",'
            '"details":{"parent_model":"","format":"gguf","family":"phi3","families":["phi3"],'
            '"parameter_size":"3.8B","quantization_level":"Q4_0"}}]}')
    progress = ('{"status":"pulling manifest"}\r\n'
                '{"status":"pulling 4f2222927938","digest":"sha256:4f22","total":2176178913,'
                '"completed":100000000}\n'
                '{"status":"success"}')
    replies = {
        "list": b"\x00" + tags.encode(),
        "list-error": b"\x00" + b'{"error":"model not found"}',
        "list-bad-time": b"\x00" + b'{"models":[{"name":"x","modified_at":"yesterday"}]}',
        "pull": b"\x01" + progress.encode(),
        "pull-error-line": b"\x04" + b'{"status":"x"}\n{"error":"pull model manifest: file does not exist"}\n',
        "pull-long-lines": b"\x7f" + b'{"status":"' + b"y" * 600 + b'"}\n\n',
        "generate": b"\x02" + generate.encode(),
        "generate-wrong-type": b"\x02" + b'{"response":7,"eval_count":"7"}',
    }
    for name, body in replies.items():
        write("ollama_replies", name, body)

    csv = {
        "two-gpus": "0, GPU-1a2b3c4d, NVIDIA GeForce RTX 4090, 24564, 23817\n"
                    "1, GPU-5e6f7a8b, NVIDIA A100-SXM4-80GB, 81920, 81000\n",
        "crlf-quoted": '0,"GPU-1, ""x""",Tesla T4,15360,15101\r\n\r\n',
        "multiline-quoted": '0,"a\nb",c,+12 MiB,-7\n',
        "few-fields": "0, GPU-1, name\n",
        "bare-quote": '0, GPU"1, name, 1, 2\n',
        "ragged": "1,2,3,4,5\n1,2,3\n",
        "big-numbers": "0,u,n, 9223372036854775807,-9223372036854775808\n0,u,n,99999999999999999999,x\n",
    }
    for name, body in csv.items():
        write("nvidia_csv", name, body)

    hosts = ["", "0.0.0.0", "127.0.0.1:11434", "http://127.0.0.1:11434/", "https://example.com",
             "ollama://host", "[::1]", "[::1]:8080", "::ffff:10.0.0.1", "2001:DB8:0:0:0:0:2:1",
             "fe80::1%eth0", "1.2.3.4.5", "example.com:", "[a:b]x", "01.2.3.4",
             "1:2:3:4:5:6:1.2.3.4"]
    for i, h in enumerate(hosts):
        write("ollama_host", "host-%02d" % i, h)

    cli = {
        "check": ["check"],
        "check-flags": ["check", "-p", "/k", "--mgr-endpoint=http://x"],
        "grouped": ["-hp", "dir", "register"],
        "dash": ["start", "--", "-p", "/k"],
        "help": ["help", "start"],
        "help-flag": ["check", "--help=maybe"],
        "unknown": ["chek"],
        "unknown-flag": ["register", "--foo", "-xyz"],
        "missing-value": ["start", "-p"],
        "completion": ["completion", "bash"],
        "complete": ["__complete", "--key-path", ""],
        "complete-words": ["__completeNoDesc", "st"],
    }
    for name, args in cli.items():
        write("cli", name, "\0".join(args))

    json_read = {
        "object": '{"id":"a","Score":5,"createdAt":"2024-05-01T12:00:00Z","data":[1,{"x":null}]}',
        "cases": '{"ID":"upper","id":"exact","Id":"mixed","MSG":"m","code":-9223372036854775808}',
        "numbers": "[0,-0,1.5,1e2,1e21,1e-7,18446744073709551615,9223372036854775808,123456789012345678901234567890]",
        "huge-number": "[1e400]",
        "deep": "[" * 200 + "]" * 200,
        "deepest": '{"data":' + "[" * 9999 + "]" * 9999 + "}",
        "strings": '["\\u0000\\ud800","\\ud83d\\ude00","\\/<>&"]',
        "bad-time": '{"createdAt":"2024-02-30T00:00:00Z"}',
        "space": " \t\n{ } \r\n",
    }
    for name, body in json_read.items():
        write("json_read", name, body)
    write("json_read", "invalid-utf8", b'{"id":"\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80"}')

    write("json_writer", "text", "plain text with <html> & \"quotes\" \\ and \x01\x1f\n\u2028\u2029")
    write("json_writer", "invalid-utf8", b"\xc0\xaf\xe0\x80\xbf\xed\xa0\x80\xf4\x90\x80\x80\xc3")
    write("json_writer", "document", b"\x00\x03key\x03\x05value\x09\x02\x01\x04\x00\x00\x00\x00\x00\x00\x01\x00"
                                     b"\x07\x00\x00\x00\x0e\x77\x93\x60\x00\x00\x00\x00\x00\x00\x00\x01\x00"
                                     b"\x00\x00\x00\x00\x00\x00\x03\x85\x86\x02\x02")
    write("json_writer", "number", struct.pack("<d", 1e21) + b"\x01\x02")
    write("json_writer", "small-number", struct.pack("<d", 1.5e-7))

    times = ["2024-05-01T12:00:00Z", "2024-05-01T12:00:00.123456789+08:00",
             "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999-23:59",
             "2024-02-29t00:00:00z", "2023-02-29T00:00:00Z", "2024-05-01T12:00:00.1234567891Z",
             "2024-05-01T12:00:00+0800"]
    for i, t in enumerate(times):
        write("rfc3339", "time-%02d" % i, t)

    payload = b"#!/bin/sh\necho new build\n" * 20
    write("gzip", "one-member", gzip.compress(payload, mtime=0))
    write("gzip", "two-members",
          gzip.compress(b"first ", mtime=0) + gzip.compress(b"second", mtime=0))
    bad = bytearray(gzip.compress(payload, mtime=0))
    bad[-6] ^= 0xFF  # the CRC-32
    write("gzip", "bad-crc", bytes(bad))
    write("gzip", "cut", gzip.compress(payload, mtime=0)[:30])


def main():
    tmp = tempfile.mkdtemp(prefix="zelk-seeds-")
    try:
        patch_seeds(tmp)
        key_seeds(tmp)
        text_seeds()
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
