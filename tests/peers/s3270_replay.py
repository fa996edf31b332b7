#!/usr/bin/env python3
"""Replays a record file from the fake TN3270 host into s3270 and prints what s3270 shows.

usage: s3270_replay.py RECORDS.hex MODEL [--keys ACTIONS] [s3270 options ...]
  Starts tn3270_fake_host.py (loopback, a free port) with --no-answer --read-buffer, connects
  s3270, waits until the host has logged s3270's answer to the closing Read Buffer (so every
  record has been processed), then runs Ascii() and ReadBuffer(Ascii). Prints:
    READBUFFER <hex of s3270's Read Buffer answer>
    QUERYREPLY <hex> for each query-reply record s3270 sent
    then s3270's own output of the two actions (data: lines and status lines).
  With --keys, the s3270 actions (for example "MoveCursor(0,13) String(ABC) Enter()") run
  after that, the host answers each inbound record with a Write that restores the keyboard,
  and every inbound record they caused is printed as INBOUND <hex>.
  Both processes are stopped by process id whatever happens.
"""
import os, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
records, model, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
keys = None
answer_host = False
if extra[:1] == ['--answer']:  # the host restores the keyboard after each inbound record
    answer_host, extra = True, extra[1:]
if extra[:1] == ['--keys']:
    keys, extra = extra[1], extra[2:]
    answer_host = True
tmp = tempfile.mkdtemp()
log = os.path.join(tmp, 'host.log')
host = subprocess.Popen([sys.executable, os.path.join(here, 'tn3270_fake_host.py'), records, log,
                         '--read-buffer'] + ([] if answer_host else ['--no-answer']), stdout=subprocess.PIPE, text=True)
s3270 = None
try:
    line = host.stdout.readline()
    if not line.startswith('PORT'):
        sys.exit('fake host did not start')
    port = int(line.split()[1])
    s3270 = subprocess.Popen(['s3270', '-model', model] + extra, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, encoding='latin1')
    s3270.stdin.write('Connect(127.0.0.1:%d)\n' % port)
    s3270.stdin.flush()
    answer = None
    deadline = time.time() + 60
    while time.time() < deadline and answer is None:
        if os.path.exists(log):
            for l in open(log):
                # Query replies (AID 88) to the records may come before the Read Buffer answer.
                if not l.startswith('TTYPE') and not l.startswith('88'):
                    answer = l.strip()
        if answer is None:
            time.sleep(0.05)
    if answer is None:
        sys.exit('s3270 never answered the Read Buffer')
    s3270.stdin.write('Ascii()\nReadBuffer(Ascii)\n')
    if keys:
        s3270.stdin.write('\n'.join(keys.split()) + '\n')
    s3270.stdin.write('Disconnect()\nQuit()\n')
    s3270.stdin.flush()
    out, _ = s3270.communicate(timeout=60)
    print('READBUFFER', answer)
    logged = [l.strip() for l in open(log) if not l.startswith('TTYPE')]
    for l in logged:
        if l.startswith('88'):
            print('QUERYREPLY', l)
    logged = [l for l in logged if not l.startswith('88')]
    for l in logged[1:]:
        print('INBOUND', l)
    sys.stdout.write(out)
finally:
    for p in (s3270, host):
        if p and p.poll() is None:
            p.kill()
            p.wait()
