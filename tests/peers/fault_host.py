#!/usr/bin/env python3
"""A host on 127.0.0.1 that misbehaves on purpose, for the fault tests of the session road.

usage: fault_host.py MODE PORT [DATAFILE | TARGETPORT CUTBYTES]
Prints READY (flushed) once it listens; serves one connection, then exits.
  fin      sends the data, then half-closes (FIN) and reads until the client closes
  rst      sends the data, waits for the answer to the cursor-position query at its end, resets
  kill     sends the data, prints SENT and waits to be killed
  backlog  sends the data, half-closes at once and closes fully 1 s later without reading
           (answers to the queries in the data then meet a closed connection)
  silent   accepts and sends nothing
  slow     sends the data one byte a second
  cut      forwards to 127.0.0.1:TARGETPORT and closes both sides once CUTBYTES bytes came
           from the target (a connection lost in the middle of a protocol)
  cutrst   as cut, but resets the client's connection (RST) instead of closing it, once the
           client has taken every forwarded byte out of its socket (a reset throws away what
           the client's kernel still holds, which would make the cut depend on the machine's load)
  cutstall as cut, but then forwards nothing more and keeps both connections open (a peer that
           stalls: the client's bytes are read and dropped)
"""
import fcntl
import re
import select
import socket
import struct
import subprocess
import sys
import termios
import time

mode, port = sys.argv[1], int(sys.argv[2])
data = b''
if mode not in ('silent', 'cut', 'cutrst', 'cutstall') and len(sys.argv) > 3:
    with open(sys.argv[3], 'rb') as f:
        data = f.read()


def client_has_read_all(conn, bound):
    """Waits, at most `bound` seconds, until nothing sent on conn waits in this side's send queue
    or in the client's receive queue (the client is on this machine: ss shows its socket)."""
    me, peer = conn.getsockname(), conn.getpeername()
    filt = ['ss', '-tnH', 'src', '%s:%d' % peer, 'dst', '%s:%d' % me]
    end = time.monotonic() + bound
    while time.monotonic() < end:
        unsent = struct.unpack('i', fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b'\0' * 4))[0]
        rows = subprocess.run(filt, capture_output=True, text=True).stdout.split()
        # columns: state, Recv-Q, Send-Q, local, peer
        if unsent == 0 and len(rows) >= 2 and rows[1] == '0':
            return True
        time.sleep(0.02)
    return False


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', port))
listener.listen(1)
print('READY', flush=True)
conn, _ = listener.accept()
listener.close()


def drain(timeout):
    """Reads what the client sends (telnet offers, answers) until it closes or the time is up."""
    got = b''
    end = time.time() + timeout
    while time.time() < end:
        r, _, _ = select.select([conn], [], [], 0.2)
        if r:
            try:
                chunk = conn.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            yield got


if mode == 'fin':
    conn.sendall(data)
    conn.shutdown(socket.SHUT_WR)
    for _ in drain(60):
        pass
elif mode == 'rst':
    conn.sendall(data)
    for got in drain(60):
        if re.search(rb'\x1b\[\d+;\d+R', got):
            break
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    conn.close()
elif mode == 'kill':
    conn.sendall(data)
    print('SENT', flush=True)
    for _ in drain(600):
        pass
elif mode == 'backlog':
    conn.sendall(data)
    conn.shutdown(socket.SHUT_WR)
    time.sleep(1)
    conn.close()
elif mode == 'silent':
    for _ in drain(600):
        pass
elif mode == 'slow':
    for b in data:
        try:
            conn.sendall(bytes([b]))
        except OSError:
            break
        time.sleep(1)
elif mode in ('cut', 'cutrst', 'cutstall'):
    target, cut = int(sys.argv[3]), int(sys.argv[4])
    up = socket.create_connection(('127.0.0.1', target))
    fromTarget = 0
    while fromTarget < cut:
        r, _, _ = select.select([conn, up], [], [], 30)
        if not r:
            break
        if conn in r:
            chunk = conn.recv(65536)
            if not chunk:
                break
            up.sendall(chunk)
        if up in r:
            chunk = up.recv(min(65536, cut - fromTarget))
            if not chunk:
                break
            fromTarget += len(chunk)
            conn.sendall(chunk)
    if mode == 'cutstall':
        print('STALLED', flush=True)
        for _ in drain(600):
            pass
    elif mode == 'cutrst':
        client_has_read_all(conn, 60)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    up.close()
    conn.close()
