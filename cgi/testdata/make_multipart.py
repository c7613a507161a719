"""Builds multipart/form-data bodies the way browsers and common clients do
(by hand as browsers send them, with urllib3 when it is installed, with the
standard library's email package, and with curl -F against a local socket),
with awkward binary files, for the request parser's tests.

usage: make_multipart.py OUTDIR
Writes the source files, the bodies and OUTDIR/manifest.txt, one line per
expected field: BODY KIND NAME VALUE [FILENAME], every token in hex; for a
file the VALUE is the name of its source file in OUTDIR.
"""
import os
import random
import shutil
import socket
import subprocess
import sys
import threading

out = sys.argv[1]
rnd = random.Random(20240601)


def rand_bytes(n):
    return bytes(rnd.randrange(256) for _ in range(n))


def files():
    f = {}
    cr = bytearray(rand_bytes(4000).replace(b"\r", b"x").replace(b"\n", b"y"))
    cr[1022] = 0x0D  # a CR where the line reader's unit ends
    cr[2045] = 0x0D
    cr[2046] = 0x0A
    f["cr1022.bin"] = bytes(cr)
    lines = b"".join(b"L" * n + b"\r\n" for n in (1500, 1021, 1022, 1023, 1024, 2046, 2047, 3000, 0, 1))
    f["longlines.txt"] = lines
    f["crlf_both_ends.bin"] = b"\r\n" + rand_bytes(2000) + b"\r\n"
    f["begins_crlf.txt"] = b"\r\n\r\nsecond line\r\n"
    f["ends_crlf.txt"] = b"first line\r\n\r\n"
    f["dashes.txt"] = b"--\r\n--not-a-boundary\r\n----\r\n-- x\r\n"
    f["lone_cr_lf.bin"] = b"a\rb\nc\r\rd\n\ne\r"
    f["random.bin"] = rand_bytes(150000)
    f["empty.bin"] = b""
    f["cr_at_end.bin"] = b"abc\r"
    return f


sources = files()
for name, data in sources.items():
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)

text_fields = [
    (b"subject", b"hello world"),
    (b"memo", b"line one\r\nline two\r\n\r\nline four"),
    (b"sjis", "表ソ能 漢字テスト".encode("cp932")),
    (b"empty", b""),
]
manifest = []


def expect(body, fields):
    for name, value in fields:
        if isinstance(value, tuple):
            manifest.append(" ".join(x.hex() or "-" for x in (body.encode(), b"file", name, value[1].encode(), value[0].encode())))
        else:
            manifest.append(" ".join(x.hex() or "-" for x in (body.encode(), b"field", name, value)))


def hand_built():
    boundary = b"----WebKitFormBoundary" + bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(16))
    parts = []
    fields = []
    for i, (name, value) in enumerate(text_fields):
        parts.append(b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"" + name + b"\"\r\n\r\n" + value + b"\r\n")
        fields.append((name, value))
    for i, (fname, data) in enumerate(sources.items()):
        name = b"file%d" % i
        parts.append(b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"" + name + b"\"; filename=\"" +
                     fname.encode() + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n")
        fields.append((name, (fname, fname)))
    body = b"".join(parts) + b"--" + boundary + b"--\r\n"
    with open(os.path.join(out, "hand.body"), "wb") as fh:
        fh.write(body)
    expect("hand.body", fields)


def with_urllib3():
    try:
        from urllib3 import encode_multipart_formdata
    except ImportError:
        return
    items = [(n.decode(), v) for n, v in text_fields]
    fields = list(text_fields)
    for i, (fname, data) in enumerate(sources.items()):
        items.append(("up%d" % i, (fname, data, "application/octet-stream")))
        fields.append((b"up%d" % i, (fname, fname)))
    body, _ = encode_multipart_formdata(items)
    with open(os.path.join(out, "urllib3.body"), "wb") as fh:
        fh.write(body)
    expect("urllib3.body", fields)


def with_email_package():
    """The standard library's MIME writer: its parts put Content-Type before
    Content-Disposition, and it rewrites lone CR and LF, so only files with
    CR LF line ends go through it."""
    import email.generator
    import email.policy
    import io
    from email import encoders
    from email.mime.application import MIMEApplication
    from email.mime.multipart import MIMEMultipart

    message = MIMEMultipart("form-data")
    fields = []

    def part(name, data, filename=None):
        p = MIMEApplication(data, _encoder=encoders.encode_noop)
        if filename:
            p.add_header("Content-Disposition", "form-data", name=name.decode(), filename=filename)
        else:
            p.add_header("Content-Disposition", "form-data", name=name.decode())
        message.attach(p)

    for name, value in text_fields:
        part(name, value)
        fields.append((name, value))
    for i, fname in enumerate(["longlines.txt", "begins_crlf.txt", "ends_crlf.txt", "dashes.txt"]):
        part(b"m%d" % i, sources[fname], fname)
        fields.append((b"m%d" % i, (fname, fname)))
    out_buf = io.BytesIO()
    policy = email.policy.HTTP.clone(cte_type="8bit")
    email.generator.BytesGenerator(out_buf, policy=policy).flatten(message, linesep="\r\n")
    body = out_buf.getvalue().split(b"\r\n\r\n", 1)[1]  # the HTTP headers go to the server
    with open(os.path.join(out, "email.body"), "wb") as fh:
        fh.write(body)
    expect("email.body", fields)


def with_curl():
    curl = shutil.which("curl")
    if not curl:
        return
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    captured = {}

    def serve():
        conn, _ = server.accept()
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        captured["body"] = rest
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
        conn.close()

    t = threading.Thread(target=serve)
    t.start()
    args = [curl, "-s", "-o", os.devnull, "-H", "Expect:"]
    fields = []
    for name, value in text_fields:
        if value and b"\r" not in value:
            args += ["--form-string", name + b"=" + value]
            fields.append((name, value))
    for i, fname in enumerate(sources):
        args += ["-F", "c%d=@%s;type=application/octet-stream" % (i, os.path.join(out, fname))]
        fields.append((b"c%d" % i, (fname, fname)))
    args.append("http://127.0.0.1:%d/" % port)
    subprocess.run(args, check=True, timeout=60)
    t.join(60)
    server.close()
    with open(os.path.join(out, "curl.body"), "wb") as fh:
        fh.write(captured["body"])
    expect("curl.body", fields)


hand_built()
with_urllib3()
with_email_package()
try:
    with_curl()
except Exception as e:  # no loopback or curl failed: the other bodies still count
    print("curl skipped:", e, file=sys.stderr)
with open(os.path.join(out, "manifest.txt"), "w") as fh:
    fh.write("\n".join(manifest) + "\n")
