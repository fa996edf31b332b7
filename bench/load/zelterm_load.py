#!/usr/bin/env python3
"""Load: N concurrent headless zelterm sessions per scheme against loopback peers.

usage (as root, from a release build):
  bench/load/zelterm_load.py --bin build/release/bin [--counts 10,50,200] [--lines 20000]
                             [--schemes tcp,telnet,ssh]

Every session gets LINES numbered lines and a last line END-OF-LOAD from its host, which then
closes; a session passes when zelterm exits with 0 and its final screen shows END-OF-LOAD. Per
count and scheme the script prints the passes, the wall time of the slowest session, and the CPU
time and peak resident memory per session (from the kernel's accounting of each child). For SSH
the same count of OpenSSH clients (sshpass + ssh) runs against the same sshd, for comparison.

Peers: tcp and telnet use a threaded host in this script on 127.0.0.1 (the telnet scheme's
option offers are read and ignored, as by a raw host); ssh uses openssh-server set up by
tests/peers/sshd_setup.sh with a forced command that prints the lines.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PASSWORD = 'Peer-Pass-123'
MARK = 'END-OF-LOAD'


def stream(lines):
    body = ''.join('load line %d\r\n' % i for i in range(1, lines + 1))
    return (body + MARK).encode()


class RawHost:
    """Serves the stream to every connection, then closes (after reading what the client sent)."""

    def __init__(self, data):
        self.data = data
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.one, args=(c,), daemon=True).start()

    def one(self, c):
        try:
            c.sendall(self.data)
            c.shutdown(socket.SHUT_WR)
            c.settimeout(60)
            while c.recv(65536):
                pass
        except OSError:
            pass
        finally:
            c.close()


class Sshd:
    def __init__(self, lines):
        self.dir = tempfile.mkdtemp(prefix='zelterm-load-sshd-')
        s = socket.socket()
        s.bind(('127.0.0.1', 0))
        self.port = s.getsockname()[1]
        s.close()
        subprocess.run([os.path.join(ROOT, 'tests/peers/sshd_setup.sh'), self.dir, str(self.port)], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.dir, 'stream'), 'wb') as f:
            f.write(stream(lines))
        os.chmod(os.path.join(self.dir, 'stream'), 0o644)
        with open(os.path.join(self.dir, 'sshd_config'), 'a') as f:
            # Hundreds of logins at once: sshd's default refuses unauthenticated connections
            # beyond 10 at random.
            f.write('MaxStartups 1000\nForceCommand /bin/cat %s/stream\n' % self.dir)
        with open(os.path.join(self.dir, 'hostkey.pub')) as f:
            self.known = '[127.0.0.1]:%d %s' % (self.port, f.read())
        self.log = open(os.path.join(self.dir, 'sshd.log'), 'w')
        self.proc = subprocess.Popen(['/usr/sbin/sshd', '-D', '-e', '-f', os.path.join(self.dir, 'sshd_config')],
                                     stderr=self.log, start_new_session=True)
        for _ in range(100):
            with open(os.path.join(self.dir, 'sshd.log')) as f:
                if 'Server listening' in f.read():
                    break
            time.sleep(0.1)

    def stop(self):
        os.killpg(self.proc.pid, 15)
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_many(commands, env, check, timeout):
    """Starts every command at once; returns [(passed, wall, cpu, maxrss_kb)]."""
    procs = []
    start = time.time()
    for i, cmd in enumerate(commands):
        out = tempfile.TemporaryFile()
        p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             cwd=env.get('LOAD_CWD'))
        procs.append((p, out, time.time()))
    results = {}
    deadline = start + timeout
    while len(results) < len(procs) and time.time() < deadline:
        try:
            pid, status, ru = os.wait4(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            time.sleep(0.02)
            continue
        for i, (p, out, t0) in enumerate(procs):
            if p.pid == pid:
                p.returncode = os.waitstatus_to_exitcode(status)
                results[i] = (time.time() - t0, ru.ru_utime + ru.ru_stime, ru.ru_maxrss)
    rows = []
    for i, (p, out, t0) in enumerate(procs):
        if i not in results:
            p.kill()
            p.wait()
            rows.append((False, timeout, 0.0, 0))
            continue
        out.seek(0)
        text = out.read().decode('latin1')
        wall, cpu, rss = results[i]
        ok = p.returncode == 0 and check(text)
        if not ok and os.environ.get('LOAD_SHOW_FAILURES'):
            print('--- failed (exit %d):\n%s' % (p.returncode, text[-600:]), flush=True)
        rows.append((ok, wall, cpu, rss))
    return rows


def report(scheme, client, n, rows):
    passed = sum(1 for r in rows if r[0])
    walls = [r[1] for r in rows]
    cpus = [r[2] for r in rows]
    rss = [r[3] for r in rows]
    print('%-7s %-8s %4d sessions: %4d passed  slowest %6.2f s  CPU/session %.3f s (max %.3f)  '
          'peak RSS/session %6d KB (max %d)' % (scheme, client, n, passed, max(walls), sum(cpus) / n, max(cpus),
                                               sum(rss) // n, max(rss)), flush=True)
    return max(walls)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bin', default=os.path.join(ROOT, 'build/release/bin'))
    ap.add_argument('--counts', default='10,50,200')
    ap.add_argument('--lines', type=int, default=20000)
    ap.add_argument('--schemes', default='tcp,telnet,ssh')
    ap.add_argument('--timeout', type=int, default=300)
    a = ap.parse_args()
    zelterm = os.path.join(a.bin, 'zelterm')
    counts = [int(c) for c in a.counts.split(',')]
    data = stream(a.lines)
    work = tempfile.mkdtemp(prefix='zelterm-load-')
    home = os.path.join(work, 'home')
    os.makedirs(os.path.join(home, '.ssh'))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(work, 'config'), ZELTERM_PASSWORD=PASSWORD,
               LOAD_CWD=work)
    # The first run registers the control and the server in the private registry (runs that
    # register at the same moment race on the registry file); the sessions find them there.
    refused = socket.socket()
    refused.bind(('127.0.0.1', 0))
    subprocess.run([zelterm, 'tcp://127.0.0.1:%d' % refused.getsockname()[1], '--timeout', '10'], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    refused.close()
    shows_mark = lambda text: MARK in text
    sshd = None
    try:
        for scheme in a.schemes.split(','):
            if scheme in ('tcp', 'telnet'):
                host = RawHost(data)
                url = '%s://127.0.0.1:%d' % (scheme, host.port)
            else:
                sshd = Sshd(a.lines)
                with open(os.path.join(home, '.ssh', 'known_hosts'), 'w') as f:
                    f.write(sshd.known)
                url = 'ssh://peeruser@127.0.0.1:%d' % sshd.port
            for n in counts:
                # Each session its own picture file, in the shared working folder.
                cmds = [[zelterm, url, '--timeout', str(a.timeout), '--png', 'load-%d.png' % i] for i in range(n)]
                slowest = report(scheme, 'zelterm', n, run_many(cmds, env, shows_mark, a.timeout + 30))
                if scheme == 'ssh':
                    ssh = ['sshpass', '-p', PASSWORD, 'ssh', '-T', '-o', 'UserKnownHostsFile=' +
                           os.path.join(home, '.ssh', 'known_hosts'), '-o', 'StrictHostKeyChecking=yes', '-o',
                           'PubkeyAuthentication=no', '-p', str(sshd.port), 'peeruser@127.0.0.1']
                    ossh = report(scheme, 'openssh', n, run_many([ssh] * n, env, shows_mark, a.timeout + 30))
                    print('%-7s slowest zelterm / slowest OpenSSH: %.2f' % (scheme, slowest / max(ossh, 0.001)))
            if sshd:
                sshd.stop()
                sshd = None
    finally:
        if sshd:
            sshd.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
