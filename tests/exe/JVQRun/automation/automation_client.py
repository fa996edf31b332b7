#!/usr/bin/env python3
"""An automation client written from the frame description alone: it creates the application
object on its socket, reads and writes properties, opens and closes a session and quits.

usage: automation_client.py SOCKET [disconnect]
       automation_client.py SOCKET telnet URL USER PASSWORD NAME
With "disconnect" it quits and leaves without releasing anything. With "telnet" it opens a session
to the URL, logs in through the active session's presentation space, types "ls" and waits until
the screen lists NAME, then closes all sessions and quits."""
import socket
import struct
import sys
import time
import uuid

CREATE, NAMES, INVOKE, RELEASE, REPLY = 1, 2, 3, 4, 5
METHOD, GET, PUT = 1, 2, 4
VT_EMPTY, VT_I4, VT_BSTR, VT_DISPATCH, VT_BOOL = 0, 3, 8, 9, 11
BRELVON = uuid.UUID("9ACC7108-9C10-4A49-A506-0720E0AACE32")
AUTECLSESSION = uuid.UUID("3451673E-7618-46A4-BF50-4E4F45ECE89A")
WAIT_SECONDS = 60


class Obj:
    def __init__(self, ref):
        self.ref = ref


class Client:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(path)
        self.seq = 0

    def _recv(self, n):
        data = b""
        while len(data) < n:
            chunk = self.s.recv(n - len(data))
            if not chunk:
                raise EOFError("server closed the connection")
            data += chunk
        return data

    def _send(self, kind, payload):
        self.seq += 1
        body = struct.pack("<BI", kind, self.seq) + payload
        self.s.sendall(struct.pack("<I", len(body)) + body)
        return self.seq

    def _reply(self, seq):
        (n,) = struct.unpack("<I", self._recv(4))
        body = self._recv(n)
        kind, rseq = struct.unpack_from("<BI", body)
        assert kind == REPLY and rseq == seq, (kind, rseq, seq)
        (result,) = struct.unpack_from("<I", body, 5)
        return result, body[9:]

    @staticmethod
    def value(v):
        if v is None:
            return struct.pack("<H", VT_EMPTY)
        if isinstance(v, bool):
            return struct.pack("<Hh", VT_BOOL, -1 if v else 0)
        if isinstance(v, int):
            return struct.pack("<Hi", VT_I4, v)
        if isinstance(v, Obj):
            return struct.pack("<HI", VT_DISPATCH, v.ref)
        b = v.encode("utf-8")
        return struct.pack("<HI", VT_BSTR, len(b)) + b

    @staticmethod
    def parse(data):
        (vt,) = struct.unpack_from("<H", data)
        if vt == VT_I4:
            return struct.unpack_from("<i", data, 2)[0]
        if vt == VT_BOOL:
            return struct.unpack_from("<h", data, 2)[0] != 0
        if vt == VT_BSTR:
            (n,) = struct.unpack_from("<I", data, 2)
            return data[6:6 + n].decode("utf-8")
        if vt == VT_DISPATCH:
            (ref,) = struct.unpack_from("<I", data, 2)
            return Obj(ref) if ref else None
        return None

    def create(self, clsid):
        seq = self._send(CREATE, clsid.bytes_le)
        result, rest = self._reply(seq)
        assert result == 0, hex(result)
        return Obj(struct.unpack_from("<I", rest)[0])

    def dispid(self, obj, name):
        b = name.encode("utf-8")
        seq = self._send(NAMES, struct.pack("<II", obj.ref, len(b)) + b)
        result, rest = self._reply(seq)
        assert result == 0, hex(result)
        return struct.unpack_from("<i", rest)[0]

    def invoke(self, obj, name, flags, *args):
        member = self.dispid(obj, name)
        payload = struct.pack("<IiHB", obj.ref, member, flags, len(args))
        payload += b"".join(self.value(a) for a in args)
        seq = self._send(INVOKE, payload)
        result, rest = self._reply(seq)
        assert result == 0, (name, hex(result))
        return self.parse(rest)

    def release(self, obj):
        self._send(RELEASE, struct.pack("<I", obj.ref))


def wait_for_screen(c, screen, text):
    """Reads the screen row by row through Screen.GetString until it holds the text."""
    end = time.monotonic() + WAIT_SECONDS
    shown = ""
    rows = c.invoke(screen, "Rows", GET)
    cols = c.invoke(screen, "Cols", GET)
    while time.monotonic() < end:
        shown = "\n".join(c.invoke(screen, "GetString", METHOD, r, 1, cols) for r in range(1, rows + 1))
        if text in shown:
            return shown
        time.sleep(0.05)
    raise TimeoutError("the screen never showed %r:\n%s" % (text, shown))


def telnet(c, url, user, password, name):
    app = c.create(BRELVON)
    sessions = c.invoke(app, "Sessions", GET)
    session = c.invoke(sessions, "Open", METHOD, url)
    print("name", c.invoke(session, "Name", GET))
    screen = c.invoke(session, "Screen", GET)
    wait_for_screen(c, screen, "login:")
    ecl = c.create(AUTECLSESSION)
    c.invoke(ecl, "SelectActiveSession", METHOD)
    ps = c.invoke(ecl, "autECLPS", GET)
    c.invoke(ps, "SendKeys", METHOD, user + "[enter]")
    wait_for_screen(c, screen, "assword:")
    c.invoke(ps, "SendKeys", METHOD, password + "[enter]")
    wait_for_screen(c, screen, user + "@")
    c.invoke(ps, "SendKeys", METHOD, "ls[enter]")
    wait_for_screen(c, screen, name)
    print("listed", name)
    c.invoke(sessions, "CloseAll", METHOD)
    print("after close", c.invoke(sessions, "Count", GET))
    c.invoke(app, "Quit", METHOD)
    sys.stdout.flush()
    for o in (ps, ecl, screen, session, sessions, app):
        c.release(o)


def main():
    c = Client(sys.argv[1])
    if len(sys.argv) > 2 and sys.argv[2] == "telnet":
        telnet(c, *sys.argv[3:7])
        return
    app = c.create(BRELVON)
    print("timeout", c.invoke(app, "TimeoutValue", GET))
    sessions = c.invoke(app, "Sessions", GET)
    session = c.invoke(sessions, "Open", METHOD, "py.kvz")
    print("name", c.invoke(session, "Name", GET))
    print("count", c.invoke(sessions, "Count", GET))
    c.invoke(sessions, "CloseAll", METHOD)
    print("after close", c.invoke(sessions, "Count", GET))
    c.invoke(app, "Quit", METHOD)
    sys.stdout.flush()
    if len(sys.argv) > 2 and sys.argv[2] == "disconnect":
        return
    for o in (session, sessions, app):
        c.release(o)


if __name__ == "__main__":
    main()
