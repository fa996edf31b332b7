#!/usr/bin/env python3
"""Fake IND$FILE host in CUT mode on loopback (python3 standard library only).

usage: indfile_cut_host.py LOGFILE [options]
  Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it listens. For one client it
  negotiates plain TN3270 (TERMINAL-TYPE, END-OF-RECORD, BINARY), shows a READY screen with the
  cursor at row 2 column 1, and waits for a command typed with Enter. "IND$FILE PUT ..." or
  "IND$FILE GET ..." starts a transfer in CUT mode:
    status frame   C3 <frame> 40 <status> <message>$     (status 81 accepted, 82 failed)
    data request   C2 40 40 <frame> <seed>               (the client answers with a data frame)
    data frame     C1 <frame> 40 <len/64> <len%64> <coded data>
  each written at the start of the screen and answered by the client with Enter. The end of the
  file is the end mark 5C A9 in the coded data. The host checks the block check of every frame
  it receives, decodes the CUT coding on its own, and answers PF2 (abort) with a failed status.

options:
  --serve FILE     the file a GET sends (default: empty)
  --store FILE     where a PUT's decoded bytes go
  --frame N        coded bytes per data frame the host sends (default 1000)
  --repeat         send the first data frame (GET) or data request (PUT) twice
  --stall N        after N frames stop answering (the client's time-out runs)
  --accept N       serve N clients one after another (default 1)

Log lines (each written before the host answers): "TTYPE <type>", "COMMAND <text>", "FRAME <n> <coded length> OK|BADCHECK|REPEAT",
"STORED <bytes>", "ABORT", "DONE".
"""
import socket, sys

IAC, DONT, DO, WONT, WILL, SB, SE, EOR_CMD = 255, 254, 253, 252, 251, 250, 240, 239
TTYPE, EOR, BINARY = 24, 25, 0

ALPHABET = bytes([0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
                  0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0x50, 0x60, 0x4B, 0x6B, 0x7A, 0x4E,
                  0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                  0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5])


def value(ch):
    i = ALPHABET.find(bytes([ch]))
    return i if i >= 0 else 0


def pairs(spec):
    """'40:20 4B:2E 81-89:61' -> {code: byte}"""
    out = {}
    for item in spec.split():
        codes, byte = item.split(':')
        b = int(byte, 16)
        if '-' in codes:
            lo, hi = (int(x, 16) for x in codes.split('-'))
            for k, c in enumerate(range(lo, hi + 1)):
                out[c] = b + k
        else:
            out[int(codes, 16)] = b
    return out


TEXT = pairs('40:20 4B:2E 4C:2A 4D:28 4E:2B 50:26 5D:29 60:2D 61:2F 6B:2C 6C:25 6D:27 6E:3B 6F:3F 7A:3A '
             '81-89:61 91-99:6A A2-A9:73 C1-C9:41 D1-D9:4A E2-E9:53 F0-F9:30')
CONTROL = pairs('4B:1E 4C:1A 4D:7E 4E:1B 50:7C 5D:7F 60:1D 61:1F 6B:1C 6C:7B 6D:7D C1:00 C2-C9:01 D1-D9:09 '
                'E2-E9:12 F0:3C F1:3D F2:3E F4-F9:FA')
UPPER = pairs('4B:BE 4C:BA 4D:9E 4E:BB 50:9C 5D:9F 60:BD 61:BF 6B:BC 6D:9D 6E:9B 7A:9A 81:80 83-88:CA 89:C0 '
              '92-98:8A A2-A7:DA A8:D0 C1:A0 C2:A1 C3-C8:EA C9:E0 D1:E1 D2-D9:AA E2-E9:B2 F1-F4:21 F5:5B F6:5C '
              'F8:5E F9:5F')
SETS = {0x7E: TEXT, 0x5C: CONTROL, 0x7D: UPPER}


def decode(coded, state):
    """Decodes coded bytes; returns (bytes, end mark seen). state: [current set]."""
    out = bytearray()
    for b in coded:
        if b in (0x5C, 0x5E, 0x7D, 0x7E):
            state[0] = b
            continue
        s = state[0]
        if s is None:
            continue
        if s == 0x5C and b == 0xA9:
            return bytes(out), True
        out.append(b if s == 0x5E else SETS[s].get(b, 0))
    return bytes(out), False


# The host's own coder: each byte in the first set that yields it (text, control, upper),
# else transparent; the selector only when the set changes.
ENCODE = {}
for sel in (0x7E, 0x5C, 0x7D):
    for code, byte in sorted(SETS[sel].items()):
        if sel == 0x5C and code == 0xA9:
            continue
        ENCODE.setdefault(byte, (sel, code))
for byte in range(256):
    ENCODE.setdefault(byte, (0x5E, byte))


def encode(data):
    out, cur = bytearray(), None
    for b in data:
        sel, code = ENCODE[b]
        if sel != cur:
            out.append(sel)
            cur = sel
        out.append(code)
    return bytes(out)


def frame(rec):
    return rec.replace(b'\xff', b'\xff\xff') + bytes([IAC, EOR_CMD])


def sba(a):
    codes = [0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
             0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
             0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
             0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F]
    return bytes([0x11, codes[(a >> 6) & 63], codes[a & 63]])


class Host:
    def __init__(self, conn, log, opts):
        self.c, self.log, self.o = conn, log, opts
        self.buf = b''
        self.rec = bytearray()
        self.mode = 'idle'
        self.frames = 0
        self.number = 0

    def note(self, line):
        # Each line reaches the file before the host answers, so a client that has seen the
        # answer finds the line in the log.
        self.log.write(line + '\n')
        self.log.flush()

    def send(self, data):
        self.c.sendall(data)

    def screen(self, body):
        # Erase/Write, WCC restoring the keyboard, the frame at position 0.
        self.send(frame(bytes([0xF5, 0xC3]) + sba(0) + body + sba(80) + b'\x13'))

    def ready(self):
        self.screen('READY'.encode('cp037'))

    def status(self, ok, message):
        self.number = (self.number + 1) % 64
        self.screen(bytes([0xC3, ALPHABET[self.number], 0x40, 0x81 if ok else 0x82]) +
                    (message + '$').encode('cp037'))

    def stalled(self):
        return self.o['stall'] is not None and self.frames >= self.o['stall']

    def start(self, text):
        words = text.split()
        self.note('COMMAND %s' % text)
        if len(words) < 2 or words[0] != 'IND$FILE' or words[1] not in ('PUT', 'GET'):
            self.ready()
            return
        self.verb = words[1]
        self.set = [None]
        self.stored = bytearray()
        self.mode = 'accepted'
        self.repeat = self.o['repeat']
        self.resend = None
        self.first = None
        if self.verb == 'GET':
            data = open(self.o['serve'], 'rb').read() if self.o['serve'] else b''
            coded = encode(data)
            step = self.o['frame']
            self.chunks = [coded[i:i + step] for i in range(0, len(coded), step)] + [b'\x5c\xa9']
        self.status(True, 'TRANS03 File transfer started')

    def next_get(self):
        if self.resend is not None:
            chunk, self.resend = self.resend, None  # the same frame number once more
        elif not self.chunks:
            self.mode = 'complete'
            self.status(True, 'TRANS03 File transfer complete')
            return
        else:
            chunk = self.chunks.pop(0)
            self.number = (self.number + 1) % 64
            if self.repeat:
                self.repeat = False
                self.resend = chunk
        n = len(chunk)
        self.screen(bytes([0xC1, ALPHABET[self.number], 0x40, ALPHABET[n // 64], ALPHABET[n % 64]]) + chunk)
        self.frames += 1

    def request_put(self, same=False):
        if not same:
            self.number = (self.number + 1) % 64
        self.seed = (self.number * 7 + 3) % 64
        self.screen(bytes([0xC2, 0x40, 0x40, ALPHABET[self.number], ALPHABET[self.seed]]))

    def on_put_frame(self, rec):
        # AID, cursor, SBA 40 C2, then C1 <frame> <check> <len hi> <len lo> <data>.
        body = rec[6:]
        if rec[3:6] != b'\x11\x40\xc2' or len(body) < 5 or body[0] != 0xC1:
            self.note('BADFRAME')
            self.mode = 'failed'
            self.status(False, 'TRANS99 Bad frame')
            return
        number, check = value(body[1]), body[2]
        length = value(body[3]) * 64 + value(body[4])
        coded = body[5:5 + length]
        x = self.seed
        for b in coded:
            x ^= b
        good = ALPHABET[x & 63] == check and length == len(coded) and number == self.number
        if self.repeat:
            self.repeat = False
            self.note('FRAME %d %d REPEAT' % (number, length))
            self.first = body
            self.request_put(same=True)  # the client must send this frame again
            return
        if self.first is not None:
            self.note('RESENT %s' % ('SAME' if self.first == body else 'DIFFERENT'))
            self.first = None
        self.note('FRAME %d %d %s' % (number, length, 'OK' if good else 'BADCHECK'))
        self.frames += 1
        if not good:
            self.mode = 'failed'
            self.status(False, 'TRANS34 Block check error')
            return
        data, end = decode(coded, self.set)
        self.stored += data
        if end:
            if self.o['store']:
                open(self.o['store'], 'wb').write(self.stored)
            self.note('STORED %d' % len(self.stored))
            self.mode = 'complete'
            self.status(True, 'TRANS03 File transfer complete')
            return
        if self.stalled():
            return
        self.request_put()

    def on_record(self, rec):
        if not rec:
            return
        aid = rec[0]
        if aid == 0xF2 and self.mode not in ('idle',):
            self.note('ABORT')
            self.mode = 'failed'
            self.status(False, 'TRANS13 Transfer aborted')
            return
        if self.mode == 'idle':
            if aid == 0x7D:
                # After the AID and the cursor: the typed text, with any SBA orders skipped.
                body, text, j = rec[3:], bytearray(), 0
                while j < len(body):
                    if body[j] == 0x11:
                        j += 3
                        continue
                    if body[j] >= 0x40:
                        text.append(body[j])
                    j += 1
                text = bytes(text).decode('cp037')
                k = text.find('IND$FILE')
                self.start(text[k:].strip() if k >= 0 else text.strip())
            else:
                self.ready()
        elif self.mode == 'accepted':
            self.mode = 'get' if self.verb == 'GET' else 'put'
            if self.mode == 'get':
                self.next_get()
            else:
                self.request_put()
        elif self.mode == 'get':
            if self.stalled():
                return
            self.next_get()
        elif self.mode == 'put':
            self.on_put_frame(rec)
        elif self.mode in ('complete', 'failed'):
            self.note('DONE')
            self.mode = 'idle'
            self.ready()
        self.log.flush()

    def feed(self, data):
        self.buf += data
        while self.buf:
            if self.buf[0] != IAC:
                self.rec.append(self.buf[0])
                self.buf = self.buf[1:]
                continue
            if len(self.buf) < 2:
                return
            cmd = self.buf[1]
            if cmd == IAC:
                self.rec.append(IAC)
                self.buf = self.buf[2:]
            elif cmd == EOR_CMD:
                rec, self.rec = bytes(self.rec), bytearray()
                self.buf = self.buf[2:]
                self.on_record(rec)
            elif cmd in (DO, DONT, WILL, WONT):
                if len(self.buf) < 3:
                    return
                if cmd == WILL and self.buf[2] == TTYPE:
                    self.send(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
                self.buf = self.buf[3:]
            elif cmd == SB:
                end = self.buf.find(bytes([IAC, SE]))
                if end < 0:
                    return
                sub = self.buf[2:end]
                self.buf = self.buf[end + 2:]
                if sub[:2] == bytes([TTYPE, 0]):
                    self.note('TTYPE %s' % sub[2:].decode('latin1'))
                    self.send(bytes([IAC, DO, EOR, IAC, WILL, EOR, IAC, DO, BINARY, IAC, WILL, BINARY]))
                    self.ready()
            else:
                self.buf = self.buf[2:]
        self.log.flush()


def main():
    args = sys.argv[1:]
    log = open(args[0], 'w')
    o = {'serve': None, 'store': None, 'frame': 1000, 'repeat': False, 'stall': None, 'accept': 1}
    i = 1
    while i < len(args):
        a = args[i]
        if a in ('--serve', '--store'):
            o[a[2:]] = args[i + 1]
            i += 2
        elif a in ('--frame', '--stall', '--accept'):
            o[a[2:]] = int(args[i + 1])
            i += 2
        elif a == '--repeat':
            o['repeat'] = True
            i += 1
        else:
            sys.exit('unknown option ' + a)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', 0))
    s.listen(1)
    print('PORT %d' % s.getsockname()[1], flush=True)
    for _ in range(o['accept']):
        c, _ = s.accept()
        h = Host(c, log, o)
        h.send(bytes([IAC, DO, TTYPE]))
        while True:
            d = c.recv(65536)
            if not d:
                break
            h.feed(d)
        c.close()
        log.flush()


if __name__ == '__main__':
    main()
