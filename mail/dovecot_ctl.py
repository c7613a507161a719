#!/usr/bin/env python3
"""A private dovecot POP3 server for the mail tests and benchmarks, and
poplib as the independent client that looks at what it holds.

  dovecot_ctl.py start DIR          configure and start; prints the port
  dovecot_ctl.py deliver DIR FILE.. put messages into the maildir, in order
  dovecot_ctl.py clear DIR          empty the maildir
  dovecot_ctl.py list DIR           the count, then one line "no uid" per message
  dovecot_ctl.py retr DIR OUTDIR    each message's lines as the server sends them
                                    (dot-stuffed, without the final "." line), each
                                    ended by LF, OUTDIR/<no>
  dovecot_ctl.py stop DIR [nowait]  stop by the pid in master.pid (nowait: do not
                                    wait the two seconds the master takes to exit)

The user is "tuser" with password "secret". Exit status 2 means dovecot is
not installed or would not start.
"""
import os
import poplib
import pwd
import grp
import shutil
import signal
import socket
import subprocess
import sys
import time

USER = "tuser"
PASSWORD = "secret"


def find_dovecot():
    for p in ("/usr/sbin/dovecot", shutil.which("dovecot") or ""):
        if p and os.access(p, os.X_OK):
            return p
    return None


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def mail_owner():
    """uid, gid and name of the mail user: dovecot refuses uid 0."""
    if os.getuid() != 0:
        return os.getuid(), os.getgid(), pwd.getpwuid(os.getuid()).pw_name, grp.getgrgid(os.getgid()).gr_name
    return 8, 8, "mail", "mail"


def config(d, port):
    uid, gid, user, group = mail_owner()
    lines = [
        "protocols = pop3",
        "listen = 127.0.0.1",
        f"base_dir = {d}/run",
        f"state_dir = {d}/state",
        f"log_path = {d}/dovecot.log",
        f"info_log_path = {d}/dovecot.log",
        "ssl = no",
        "disable_plaintext_auth = no",
        "auth_mechanisms = plain apop",
        "auth_failure_delay = 0",
        f"first_valid_uid = {uid}",
        f"last_valid_uid = {uid}",
        f"mail_location = maildir:{d}/Maildir",
        "pop3_uidl_format = %08Xu%08Xv",
        "service pop3-login {",
        "  inet_listener pop3 {",
        "    address = 127.0.0.1",
        f"    port = {port}",
        "  }",
        "  inet_listener pop3s {",
        "    port = 0",
        "  }",
    ]
    if os.getuid() != 0:
        lines += ["  chroot =", "}", "service anvil {", "  chroot =", "}",
                  f"default_internal_user = {user}", f"default_internal_group = {group}",
                  f"default_login_user = {user}"]
    else:
        lines += ["}"]
    lines += [
        "passdb {",
        "  driver = passwd-file",
        f"  args = scheme=PLAIN username_format=%u {d}/passwd",
        "}",
        "userdb {",
        "  driver = static",
        f"  args = uid={uid} gid={gid} home={d}/home",
        "}",
    ]
    return "\n".join(lines) + "\n"


def chown_tree(path):
    uid, gid, _, _ = mail_owner()
    for root, dirs, files in os.walk(path):
        os.chown(root, uid, gid)
        for n in files:
            os.chown(os.path.join(root, n), uid, gid)


def start(d):
    exe = find_dovecot()
    if exe is None:
        print("dovecot is not installed", file=sys.stderr)
        return 2
    d = os.path.abspath(d)
    os.chmod(d, 0o755)  # the mail user walks to its maildir
    for sub in ("run", "state", "home", "Maildir/cur", "Maildir/new", "Maildir/tmp"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    chown_tree(os.path.join(d, "Maildir"))
    chown_tree(os.path.join(d, "home"))
    with open(os.path.join(d, "passwd"), "w") as f:
        f.write(f"{USER}:{PASSWORD}::::::\n")
    for attempt in range(5):
        port = free_port()
        with open(os.path.join(d, "dovecot.conf"), "w") as f:
            f.write(config(d, port))
        # The daemon's children keep inherited pipes open: its output goes to a file.
        with open(os.path.join(d, "start.out"), "w") as out:
            r = subprocess.run([exe, "-c", os.path.join(d, "dovecot.conf")], stdout=out, stderr=out,
                               stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            print(open(os.path.join(d, "start.out")).read(), file=sys.stderr)
            continue
        # Ends on the greeting; the limit, with room for a loaded machine,
        # only stops a daemon that never greets.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                    if s.recv(64).startswith(b"+OK"):
                        with open(os.path.join(d, "port"), "w") as f:
                            f.write(str(port))
                        print(port)
                        return 0
            except OSError:
                time.sleep(0.02)
        stop(d)
    log = os.path.join(d, "dovecot.log")
    if os.path.exists(log):
        print(open(log).read(), file=sys.stderr)
    return 2


def stop(d, wait=True):
    pidfile = os.path.join(d, "run", "master.pid")
    try:
        pid = int(open(pidfile).read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return 0
    if not wait:
        return 0
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return 0
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    return 0


_seq = [0]


def deliver(d, files):
    """Maildir names sort in delivery order, so dovecot numbers in that order."""
    new = os.path.join(d, "Maildir", "new")
    base = int(time.time())
    existing = len(os.listdir(new)) + len(os.listdir(os.path.join(d, "Maildir", "cur")))
    uid, gid, _, _ = mail_owner()
    for i, src in enumerate(files):
        name = f"{base}.M{existing + i:08d}P{os.getpid()}.tlvtest"
        tmp = os.path.join(d, "Maildir", "tmp", name)
        shutil.copyfile(src, tmp)
        os.chown(tmp, uid, gid)
        os.rename(tmp, os.path.join(new, name))
    return 0


def clear(d):
    for sub in ("cur", "new", "tmp"):
        p = os.path.join(d, "Maildir", sub)
        for n in os.listdir(p):
            os.remove(os.path.join(p, n))
    for n in os.listdir(os.path.join(d, "Maildir")):
        if n.startswith("dovecot"):
            p = os.path.join(d, "Maildir", n)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
    return 0


def connect(d):
    port = int(open(os.path.join(d, "port")).read())
    p = poplib.POP3("127.0.0.1", port, timeout=10)
    p.user(USER)
    p.pass_(PASSWORD)
    return p


def list_(d):
    p = connect(d)
    count, _ = p.stat()
    uidl = [l.decode().split() for l in p.uidl()[1]]
    p.quit()
    print(count)
    for n, u in uidl:
        print(n, u)
    return 0


def retr(d, out):
    p = connect(d)
    count, _ = p.stat()
    for n in range(1, count + 1):
        # poplib's retr() undoes the dot-stuffing; the lines are read raw here.
        p._shortcmd("RETR %d" % n)
        lines = []
        while True:
            line = p.file.readline(poplib._MAXLINE + 1)
            if not line:
                raise EOFError("connection closed in RETR")
            if line in (b".\r\n", b".\n"):
                break
            lines.append(line[:-2] if line.endswith(b"\r\n") else line[:-1])
        with open(os.path.join(out, str(n)), "wb") as f:
            f.write(b"".join(l + b"\n" for l in lines))
    p.quit()
    return 0


def main(argv):
    poplib._MAXLINE = 1 << 24  # messages with long lines
    cmd, d = argv[1], argv[2]
    if cmd == "start":
        return start(d)
    if cmd == "stop":
        return stop(d, wait=argv[3:] != ["nowait"])
    if cmd == "deliver":
        return deliver(d, argv[3:])
    if cmd == "clear":
        return clear(d)
    if cmd == "list":
        return list_(d)
    if cmd == "retr":
        return retr(d, argv[3])
    print("unknown command", cmd, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
