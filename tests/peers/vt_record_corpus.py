#!/usr/bin/env python3
"""Records what real programs write to an 80x24 terminal, for the VT differential corpus.

usage: vt_record_corpus.py OUTDIR

Each program runs on a fresh pseudo-terminal (TERM=xterm-color, LANG=C) with scripted keystrokes,
and everything it writes is stored as OUTDIR/<name>.bin. The reference screen of each recording
is then taken from tmux (capture-pane of a pane that replays the bytes) as OUTDIR/<name>.tmux.
Every child is bounded in time and stopped by its pid.
"""
import os, pty, select, signal, struct, subprocess, sys, tempfile, time, fcntl, termios

ROWS, COLS = 24, 80


def record(argv, keys, settle=0.6, limit=10.0, cwd=None):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(TERM="xterm-color", LANG="C", LC_ALL="C", COLUMNS=str(COLS), LINES=str(ROWS))
        if cwd:
            os.chdir(cwd)
        os.execvp(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    out = bytearray()
    deadline = time.time() + limit
    pending = list(keys)
    last = time.time()
    while time.time() < deadline:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
            last = time.time()
            # Answer a cursor-position request so full-screen programs do not wait for it.
            if b"\x1b[6n" in data:
                os.write(fd, b"\x1b[24;80R")
        elif pending and time.time() - last > settle:
            os.write(fd, pending.pop(0))
            last = time.time()
        elif not pending and time.time() - last > settle:
            break
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return bytes(out)


def tmux_screen(path):
    sock = tempfile.mktemp(prefix="vtref")
    cmd = f"stty raw -echo; cat '{path}'; sleep 30"
    subprocess.run(["tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-x", str(COLS), "-y", str(ROWS),
                    cmd], check=True, timeout=10)
    try:
        time.sleep(1.0)
        return subprocess.run(["tmux", "-S", sock, "capture-pane", "-p"], check=True, timeout=10,
                              capture_output=True).stdout
    finally:
        subprocess.run(["tmux", "-S", sock, "kill-server"], timeout=10)
        if os.path.exists(sock):
            os.unlink(sock)


def main():
    outdir = sys.argv[1]
    work = tempfile.mkdtemp()
    with open(os.path.join(work, "text.txt"), "w") as f:
        for i in range(200):
            f.write(f"line {i:03d}: the quick brown fox jumps over the lazy dog\n")
    for name in ["alpha", "beta.txt", "gamma.sh", "delta"]:
        open(os.path.join(work, name), "w").close()
    os.chmod(os.path.join(work, "gamma.sh"), 0o755)
    os.mkdir(os.path.join(work, "subdir"))
    runs = {
        "ls_color": (["ls", "--color=always", "-la", "--time-style=+", "/usr/share/vttest"
                      if os.path.isdir("/usr/share/vttest") else "/etc/default"], []),
        "top_batch": (["top", "-b", "-n", "1", "-w", "80"], []),
        "vim_edit": (["vim", "-u", "NONE", "-N", "-i", "NONE", "text.txt"],
                     [b"10G", b"ihello from the test\x1b", b"ddp", b"\x04", b":set number\r"]),
        "less_page": (["less", "text.txt"], [b" ", b" ", b"/fox 120\r"]),
    }
    for name, (argv, keys) in runs.items():
        data = record(argv, keys, cwd=work)
        path = os.path.join(outdir, name + ".bin")
        with open(path, "wb") as f:
            f.write(data)
        with open(os.path.join(outdir, name + ".tmux"), "wb") as f:
            f.write(tmux_screen(path))
        print(name, len(data))


if __name__ == "__main__":
    main()
