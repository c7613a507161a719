#!/usr/bin/env python3
"""A scripted POP3 server on loopback for the cases a real server does not
show. It listens on a free port, writes the port to DIR/port, serves
connections one after another and appends every command line it receives to
DIR/commands. It ends when DIR/stop appears or after 30 idle seconds.

  pop3_script_server.py SCENARIO DIR

Scenarios (the mailbox is two small messages unless said otherwise):
  plain      a well-behaved server
  split      every reply sent a few bytes at a time
  longline   message 1 has a 9,000-byte line sent in pieces
  longgreeting  a 10,000-byte greeting
  dotmid     message 1 has "." arriving at the start of a packet but in the
             middle of a line, and a line ".x" that is no end
  stopretr   RETR 2 sends half the message and then nothing more
  noapop     the greeting has no APOP timestamp
  slow       the greeting comes 3 seconds late
  badpass    PASS is refused
  manyN      N small messages (many40000: 40,000)
  endlessgreeting  the greeting "+OK " goes on without ever ending its line
  endlessuidl      the UIDL list goes on without its "." line
  dripuidl         the same, one line every 100 ms
  endlessretr      every RETR goes on without its "." line
"""
import os
import socket
import sys
import time

MESSAGES = [
    b"Subject: one\r\n\r\nbody one\r\n",
    b"Subject: two\r\nStatus: RO\r\n\r\nbody two\r\n..stuffed\r\n",
]


def stuffed(msg):
    out = b""
    for line in msg.split(b"\r\n")[:-1]:
        out += (b"." + line if line.startswith(b".") else line) + b"\r\n"
    return out


# Scenario "deleting": the numbers of the messages a QUIT has deleted, for
# the life of the server; a file "refill" in its directory brings them back.
GONE = set()


class Conn:
    def __init__(self, sock, scenario, d):
        self.s, self.scenario, self.d = sock, scenario, d
        if scenario == "deleting" and os.path.exists(os.path.join(d, "refill")):
            GONE.clear()
            os.remove(os.path.join(d, "refill"))
        # (original number, message) of the messages this session sees
        self.live = [(i + 1, m) for i, m in enumerate(self.messages()) if i + 1 not in GONE]
        self.pending = set()
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def send(self, data, pieces=None):
        if self.scenario == "split" and pieces is None:
            pieces = [data[i:i + 3] for i in range(0, len(data), 3)]
        for p in pieces or [data]:
            self.s.sendall(p)
            if pieces:
                time.sleep(0.001)

    def line(self):
        while b"\n" not in self.buf:
            chunk = self.s.recv(4096)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        with open(os.path.join(self.d, "commands"), "ab") as f:
            f.write(line + b"\n")
        return line.rstrip(b"\r")

    def messages(self):
        if self.scenario.startswith("many"):
            return [b"Subject: m%d\r\n\r\nx\r\n" % i for i in range(int(self.scenario[4:]))]
        if self.scenario == "longline":
            return [b"Subject: long\r\n\r\n" + b"x" * 9000 + b"\r\nend\r\n"] + MESSAGES[1:]
        return MESSAGES

    def endless(self, head, line, pause=0.0):
        """Sends head and then line after line until the client goes."""
        self.s.sendall(head)
        block = line if pause else line * max(1, 65536 // len(line))
        while True:
            self.s.sendall(block)
            if pause:
                time.sleep(pause)

    def uidl(self):
        if self.scenario == "endlessuidl":
            self.endless(b"+OK\r\n", b"1 uid-again\r\n")
        if self.scenario == "dripuidl":
            self.endless(b"+OK\r\n", b"1 uid-again\r\n", 0.1)
        self.send(b"+OK\r\n" + b"".join(b"%d uid-%d\r\n" % (i + 1, k) for i, (k, _) in enumerate(self.live)) + b".\r\n")

    def retr(self, n):
        msgs = [m for _, m in self.live]
        if n < 1 or n > len(msgs):
            self.send(b"-ERR no such message\r\n")
            return
        if self.scenario == "endlessretr":
            self.endless(b"+OK message follows\r\nSubject: endless\r\n\r\n", b"more of the body\r\n")
        self.send(b"+OK message follows\r\n")
        body = stuffed(msgs[n - 1]) + b".\r\n"
        if self.scenario == "dotmid" and n == 1:
            self.send(b"", [b"Subject: dot\r\n\r\nab", b".\r\n.x\r\nlast\r\n", b".\r\n"])
        elif self.scenario == "longline" and n == 1:
            self.send(body, [body[i:i + 4000] for i in range(0, len(body), 4000)])
        elif self.scenario == "stopretr" and n == 2:
            self.send(body[: len(body) // 2])
            while self.s.recv(4096):
                pass
            raise EOFError
        else:
            self.send(body)

    def serve(self):
        if self.scenario == "slow":
            time.sleep(3)
        if self.scenario == "noapop":
            self.send(b"+OK ready\r\n")
        elif self.scenario == "longgreeting":
            self.send(b"+OK " + b"g" * 10000 + b" <1.2@test>\r\n")
        elif self.scenario == "endlessgreeting":
            self.endless(b"+OK ", b"g")
        else:
            self.send(b"+OK ready <1896.697170952@test>\r\n")
        msgs = [m for _, m in self.live]
        while True:
            line = self.line()
            if line is None:
                return
            cmd = line.split(b" ")[0].upper()
            arg = line[len(cmd) + 1:]
            if cmd == b"DELE" and arg.isdigit() and 1 <= int(arg) <= len(self.live):
                self.pending.add(self.live[int(arg) - 1][0])
                self.send(b"+OK\r\n")
            elif cmd == b"RSET":
                self.pending.clear()
                self.send(b"+OK\r\n")
            elif cmd in (b"USER", b"APOP", b"DELE", b"NOOP"):
                self.send(b"+OK\r\n")
            elif cmd == b"PASS":
                self.send(b"-ERR [AUTH] refused\r\n" if self.scenario == "badpass" else b"+OK\r\n")
            elif cmd == b"STAT":
                self.send(b"+OK %d %d\r\n" % (len(msgs), sum(map(len, msgs))))
            elif cmd == b"UIDL":
                self.uidl()
            elif cmd == b"RETR":
                self.retr(int(arg or b"0"))
            elif cmd == b"QUIT":
                if self.scenario == "deleting":
                    GONE.update(self.pending)
                self.send(b"+OK bye\r\n")
                return
            else:
                self.send(b"-ERR unknown\r\n")


def main():
    scenario, d = sys.argv[1], sys.argv[2]
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    srv.settimeout(0.1)
    with open(os.path.join(d, "port.tmp"), "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(os.path.join(d, "port.tmp"), os.path.join(d, "port"))
    idle = time.time()
    while time.time() - idle < 30 and not os.path.exists(os.path.join(d, "stop")):
        try:
            c, _ = srv.accept()
        except socket.timeout:
            continue
        try:
            Conn(c, scenario, d).serve()
        except (EOFError, OSError):
            pass
        finally:
            c.close()
        idle = time.time()


if __name__ == "__main__":
    main()
