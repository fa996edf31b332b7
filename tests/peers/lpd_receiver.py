#!/usr/bin/env python3
"""A small RFC 1179 receiver for tests of LPD clients: logs each connection's command, source port
and subcommand lines, and stores every received file under its announced name in OUTDIR.
usage: lpd_receiver.py PORT OUTDIR [--refuse]   (listens on 127.0.0.1; prints READY)
--refuse answers the receive-job command with 0x01."""
import os
import socket
import sys
import threading

port, out = int(sys.argv[1]), sys.argv[2]
refuse = '--refuse' in sys.argv[3:]
log = open(os.path.join(out, 'lpd.log'), 'a', buffering=1)
lock = threading.Lock()


def write(line):
    with lock:
        log.write(line + '\n')


def rline(c):
    b = b''
    while not b.endswith(b'\n'):
        x = c.recv(1)
        if not x:
            raise EOFError
        b += x
    return b[:-1]


def rexact(c, n):
    b = b''
    while len(b) < n:
        x = c.recv(min(65536, n - len(b)))
        if not x:
            raise EOFError
        b += x
    return b


def handle(c, addr):
    c.settimeout(30)
    try:
        cmd = rline(c)
        write(f'conn port={addr[1]} cmd={cmd[0]} queue={cmd[1:].decode("latin1")}')
        if cmd[0] != 2:
            return
        if refuse:
            c.sendall(b'\1')
            return
        c.sendall(b'\0')
        while True:
            try:
                sub = rline(c)
            except EOFError:
                break
            write(f'sub {sub[0]} {sub[1:].decode("latin1")}')
            n, name = sub[1:].split(b' ', 1)
            c.sendall(b'\0')
            body = rexact(c, int(n))
            rexact(c, 1)
            c.sendall(b'\0')
            # Names come from the client under test; keep only their last component.
            with open(os.path.join(out, os.path.basename(name.decode('latin1'))), 'wb') as f:
                f.write(body)
            write(f'file {name.decode("latin1")} {len(body)}')
    except Exception as e:  # a test peer: log and go on
        write(f'error {e!r}')
    finally:
        c.close()


s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(8)
print('READY', flush=True)
while True:
    c, a = s.accept()
    threading.Thread(target=handle, args=(c, a), daemon=True).start()
