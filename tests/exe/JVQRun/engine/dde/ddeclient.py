#!/usr/bin/env python3
"""A client of the local service channel written from its frame description alone.

usage: ddeclient.py SOCKET TOPIC OP...
  OP is request:ITEM, poke:ITEM=TEXT, execute:LINE, advise:ITEM (advise start) or next-advise
  (the next advise-data frame, perhaps one that arrived while waiting for a reply). Prints one
  line per OP: "data <repr>", "nodata", "ack <value>" or "advise <item> <repr>"; "refused" when
  the connect is refused or the stream ends.

Frame: u32 body length, body = u8 kind, u32 id, fields; strings u16-counted, data u32-counted,
all little-endian.
"""
import socket
import struct
import sys

CONNECT, REQUEST, ADVSTART, POKE, EXECUTE, ADVDATA, REPLY = 1, 3, 4, 6, 7, 8, 9


def s(b):
    return struct.pack('<H', len(b)) + b


def d(b):
    return struct.pack('<I', len(b)) + b


class Channel:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect(path)
        self.buf = b''
        self.next_id = 1
        self.advised = []

    def send(self, kind, fields):
        body = struct.pack('<BI', kind, self.next_id) + fields
        self.next_id += 1
        self.sock.sendall(struct.pack('<I', len(body)) + body)
        return self.next_id - 1

    def frame(self):
        while True:
            if len(self.buf) >= 4:
                (n,) = struct.unpack_from('<I', self.buf)
                if len(self.buf) >= 4 + n:
                    body, self.buf = self.buf[4:4 + n], self.buf[4 + n:]
                    return body
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk

    def reply(self, want):
        while True:
            body = self.frame()
            if body is None:
                return None
            kind, fid = struct.unpack_from('<BI', body)
            if kind == ADVDATA:
                self.advised.append(body)
            elif kind == REPLY and fid == want:
                result, has = struct.unpack_from('<IB', body, 5)
                (n,) = struct.unpack_from('<I', body, 10)
                return result, has, body[14:14 + n]


def main():
    path, topic, ops = sys.argv[1], sys.argv[2].encode(), sys.argv[3:]
    try:
        ch = Channel(path)
        fid = ch.send(CONNECT, s(b'WWEXO') + s(topic) + b'\x00' + struct.pack('<III', 0, 0, 0))
        r = ch.reply(fid)
    except OSError:
        r = None
    if not r or r[0] == 0:
        print('refused')
        return
    for op in ops:
        verb, _, arg = op.partition(':')
        a = arg.encode()
        if verb == 'request':
            r = ch.reply(ch.send(REQUEST, s(a) + struct.pack('<H', 1)))
            print('refused' if r is None else ('data %r' % r[2].decode('latin-1') if r[1] else 'nodata'))
        elif verb == 'poke':
            item, _, text = a.partition(b'=')
            r = ch.reply(ch.send(POKE, s(item) + struct.pack('<H', 1) + d(text + b'\x00')))
            print('refused' if r is None else 'ack %d' % r[0])
        elif verb == 'execute':
            r = ch.reply(ch.send(EXECUTE, d(a + b'\x00')))
            print('refused' if r is None else 'ack %d' % r[0])
        elif verb == 'advise':
            r = ch.reply(ch.send(ADVSTART, s(a) + struct.pack('<H', 1)))
            print('refused' if r is None else 'ack %d' % r[0])
        elif verb == 'next-advise':
            body = ch.advised.pop(0) if ch.advised else ch.frame()
            while body is not None and body[0] != ADVDATA:
                body = ch.frame()
            if body is None:
                print('refused')
                continue
            (ilen,) = struct.unpack_from('<H', body, 5)
            item = body[7:7 + ilen]
            off = 7 + ilen + 2 + 1
            (n,) = struct.unpack_from('<I', body, off)
            print('advise %s %r' % (item.decode(), body[off + 4:off + 4 + n].decode('latin-1')))
        sys.stdout.flush()


main()
