#!/usr/bin/env python3
"""A fake Hayes modem on one end of a pty pair, for the modem tests.
usage: modem_fake.py DEVICE LOG [answer]
Command mode answers OK to AT commands. ATD<number>: a number with 0000 answers BUSY, with 1111
NO CARRIER, any other CONNECT 33600 and enters data mode. With 'answer' the modem sends RING
every 0.3 s until ATA, then CONNECT 9600. In data mode bytes are echoed with the prefix "echo:";
the line "BYE" ends the call with NO CARRIER; "+++" after a pause returns to command mode."""
import os, sys, termios, tty, time, select
dev, logpath = sys.argv[1], sys.argv[2]
answer = len(sys.argv) > 3 and sys.argv[3] == 'answer'
fd = os.open(dev, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd, termios.TCSANOW)   # TCSAFLUSH would drop what the client already sent
log = open(logpath, 'a', buffering=1)
log.write('READY\n')
def send(s): os.write(fd, s.encode())
def result(s): send('\r\n' + s + '\r\n')
data_mode = False
line = b''
last_rx = time.time()
plus = b''
ring_at = time.time() + 0.3 if answer else None
while True:
    r, _, _ = select.select([fd], [], [], 0.1)
    now = time.time()
    if not r:
        if data_mode and plus and now - last_rx > 0.2:
            data_mode = False; plus = b''; line = b''; log.write('ESCAPE\n'); result('OK')
        if ring_at and not data_mode and now >= ring_at:
            result('RING'); ring_at = now + 0.3
        continue
    try:
        b = os.read(fd, 4096)
    except OSError:
        break
    if not b: break
    quiet = now - last_rx
    last_rx = now
    if data_mode:
        if b == b'+++' and quiet > 0.2:     # the escape: guard time, +++, guard time
            plus = b
            continue
        if plus:
            b = plus + b; plus = b''
        line += b
        if b'BYE' in line:
            data_mode = False; line = b''; log.write('REMOTE HANGUP\n'); result('NO CARRIER'); continue
        os.write(fd, b'echo:' + b)
        if b'\r' in line or b'\n' in line: line = b''
        continue
    line += b
    while b'\r' in line:
        cmd, line = line.split(b'\r', 1)
        cmd = cmd.strip().decode(errors='replace')
        if not cmd: continue
        log.write('CMD ' + cmd + '\n')
        u = cmd.upper()
        if u.startswith('ATD'):
            if '0000' in u: result('BUSY')
            elif '1111' in u: result('NO CARRIER')
            else: result('CONNECT 33600'); data_mode = True; send('WELCOME\r\n')
        elif u == 'ATA':
            ring_at = None; result('CONNECT 9600'); data_mode = True
        elif u.startswith('AT'):
            result('OK')
        else:
            result('ERROR')
