#!/usr/bin/env python3
"""Fake TN3270 host on loopback for the 3270 engine's tests (python3 standard library only).

usage: tn3270_fake_host.py RECORDS.hex LOGFILE [--no-answer] [--read-buffer]
  Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it listens. For one client it
  negotiates plain TN3270 (TERMINAL-TYPE, END-OF-RECORD and BINARY both ways), sends every
  record of RECORDS.hex (one record per line as hex bytes, '#' starts a comment) each ended
  with IAC EOR, logs every inbound record to LOGFILE as one line of hex, and answers each
  inbound record with a Write that restores the keyboard (F1 C2) unless --no-answer is given.
  With --read-buffer a Read Buffer command follows the records: its answer in the log shows
  that the client has processed every record before it. It ends when the client goes.
"""
import socket, sys

IAC, DONT, DO, WONT, WILL, SB, SE, EOR_CMD = 255, 254, 253, 252, 251, 250, 240, 239
TTYPE, EOR, BINARY = 24, 25, 0


def records(path):
    out = []
    for line in open(path):
        line = line.split('#', 1)[0].strip()
        if line:
            out.append(bytes(int(x, 16) for x in line.split()))
    return out


def frame(rec):
    return rec.replace(b'\xff', b'\xff\xff') + bytes([IAC, EOR_CMD])


def main():
    recs, log = records(sys.argv[1]), open(sys.argv[2], 'w', buffering=1)
    answer = '--no-answer' not in sys.argv[3:]
    if '--read-buffer' in sys.argv[3:]:
        recs.append(b'\xf2')
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', 0))
    srv.listen(1)
    srv.settimeout(60)
    print('PORT', srv.getsockname()[1], flush=True)
    c, _ = srv.accept()
    c.settimeout(60)
    c.sendall(bytes([IAC, DO, TTYPE]))
    buf = b''
    state = 'ttype'
    rec = bytearray()
    while True:
        try:
            data = c.recv(4096)
        except (socket.timeout, ConnectionError):
            break
        if not data:
            break
        buf += data
        while buf:
            if buf[0] != IAC:
                rec.append(buf[0]); buf = buf[1:]; continue
            if len(buf) < 2:
                break
            cmd = buf[1]
            if cmd in (DO, DONT, WILL, WONT):
                if len(buf) < 3:
                    break
                opt = buf[2]; buf = buf[3:]
                if state == 'ttype' and cmd == WILL and opt == TTYPE:
                    c.sendall(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
                    state = 'is'
                continue
            if cmd == SB:
                end = buf.find(bytes([IAC, SE]))
                if end < 0:
                    break
                sub = buf[2:end]; buf = buf[end + 2:]
                if sub[:2] == bytes([TTYPE, 0]):
                    log.write('TTYPE ' + sub[2:].decode('latin1') + '\n')
                    c.sendall(bytes([IAC, DO, EOR, IAC, WILL, EOR, IAC, DO, BINARY, IAC, WILL, BINARY]))
                    c.sendall(b''.join(frame(r) for r in recs))
                    state = 'data'
                continue
            if cmd == EOR_CMD:
                buf = buf[2:]
                log.write(bytes(rec).hex(' ').upper() + '\n')
                rec = bytearray()
                if answer:
                    c.sendall(frame(b'\xf1\xc2'))
                continue
            if cmd == IAC:
                rec.append(IAC); buf = buf[2:]; continue
            buf = buf[2:]
    c.close()


if __name__ == '__main__':
    main()
