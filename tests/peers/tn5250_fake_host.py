#!/usr/bin/env python3
"""Fake TN5250 host on loopback for the 5250 control's tests (python3 standard library only).

usage: tn5250_fake_host.py RECORDS LOGFILE [--pcap FILE] [--start-tls CERT KEY]
                           [--tls-at-once CERT KEY] [--all]

  Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it listens. For one client it
  negotiates TN5250 as RFC 2877 and 4777 describe: DO NEW-ENVIRON and asks for the USERVAR
  DEVNAME, DO TERMINAL-TYPE and SEND, then END-OF-RECORD and BINARY both ways. RECORDS holds
  one 5250 record per line: the opcode, then the data bytes, in hex ('#' starts a comment); the
  host frames each with the 10-byte header (record type 12A0, variable header length 04) and
  IAC EOR. The first record goes out after the negotiation; each record the client sends is
  logged and answered with the next one (--all sends every record at once); a saved screen
  (opcode 4) is sent back as Restore Screen (opcode 5), followed by the next record.

  The log gets "TTYPE <name>", "DEVNAME <name>", "TLS <version>" lines and one line per inbound
  record: "REC <flags> <opcode> <data hex>" after its header was checked ("BADHEADER <hex>"
  otherwise). --pcap writes the whole conversation as a capture (raw IPv4/TCP on 127.0.0.1)
  for tshark. --start-tls offers START-TLS before anything else, --tls-at-once speaks TLS from
  the first byte; without either the host never offers START-TLS.
  It ends when the client goes, or after 60 s without a client.
"""
import socket, ssl, struct, sys, time

IAC, DONT, DO, WONT, WILL, SB, SE, EOR_CMD = 255, 254, 253, 252, 251, 250, 240, 239
TTYPE, EOR, BINARY, NEW_ENVIRON, START_TLS = 24, 25, 0, 39, 46


def load_records(path):
    out = []
    for line in open(path):
        line = line.split('#', 1)[0].strip()
        if line:
            b = bytes(int(x, 16) for x in line.split())
            op, data = b[0], b[1:]
            rec = struct.pack('>HHHBBBB', 10 + len(data), 0x12A0, 0, 4, 0, 0, op) + data
            out.append(rec)
    return out


def frame(rec):
    return rec.replace(b'\xff', b'\xff\xff') + bytes([IAC, EOR_CMD])


class Pcap:
    """The conversation as raw IPv4/TCP packets between two loopback ports."""

    def __init__(self, path, client_port, server_port):
        self.f = open(path, 'wb')
        self.f.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 101))
        self.ports = {'c': client_port, 's': server_port}
        self.seq = {'c': 1000, 's': 5000}
        self.packet('c', b'', 0x02)
        self.seq['c'] += 1
        self.packet('s', b'', 0x12)
        self.seq['s'] += 1
        self.packet('c', b'', 0x10)

    @staticmethod
    def checksum(data):
        if len(data) % 2:
            data += b'\0'
        s = sum(struct.unpack('!%dH' % (len(data) // 2), data))
        while s >> 16:
            s = (s & 0xffff) + (s >> 16)
        return ~s & 0xffff

    def packet(self, side, payload, flags=0x18):
        other = 's' if side == 'c' else 'c'
        src = dst = bytes([127, 0, 0, 1])
        tcp = struct.pack('!HHIIBBHHH', self.ports[side], self.ports[other], self.seq[side],
                          self.seq[other], 5 << 4, flags, 65535, 0, 0)
        pseudo = src + dst + struct.pack('!BBH', 0, 6, len(tcp) + len(payload))
        csum = self.checksum(pseudo + tcp + payload)
        tcp = tcp[:16] + struct.pack('!H', csum) + tcp[18:]
        total = 20 + len(tcp) + len(payload)
        ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, total, 0, 0x4000, 64, 6, 0, src, dst)
        ip = ip[:10] + struct.pack('!H', self.checksum(ip)) + ip[12:]
        pkt = ip + tcp + payload
        t = time.time()
        self.f.write(struct.pack('<IIII', int(t), int((t % 1) * 1e6), len(pkt), len(pkt)) + pkt)
        # On disk at once: the tests stop the host with a signal, which flushes nothing.
        self.f.flush()
        self.seq[side] += len(payload)

    def data(self, side, payload):
        for i in range(0, len(payload), 1400):
            self.packet(side, payload[i:i + 1400])

    def close(self):
        self.f.close()


def main():
    args = sys.argv[1:]
    recs, log = load_records(args[0]), open(args[1], 'w', buffering=1)
    opts = args[2:]

    def opt_value(name, n=1):
        if name in opts:
            i = opts.index(name)
            return opts[i + 1:i + 1 + n]
        return None

    pcap_path = (opt_value('--pcap') or [None])[0]
    start_tls = opt_value('--start-tls', 2)
    at_once = opt_value('--tls-at-once', 2)
    send_all = '--all' in opts
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', 0))
    srv.listen(1)
    srv.settimeout(60)
    print('PORT', srv.getsockname()[1], flush=True)
    try:
        c, addr = srv.accept()
    except socket.timeout:
        return
    c.settimeout(60)
    cap = Pcap(pcap_path, addr[1], srv.getsockname()[1]) if pcap_path else None

    def context(pair):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(pair[0], pair[1])
        return ctx

    if at_once:
        c = context(at_once).wrap_socket(c, server_side=True)
        log.write('TLS ' + c.version() + '\n')

    def send(b):
        c.sendall(b)
        if cap:
            cap.data('s', b)

    buf = b''
    rec = bytearray()
    state = 'tls' if start_tls else 'neg'
    queue = list(recs)
    if start_tls:
        send(bytes([IAC, DO, START_TLS]))
    else:
        send(bytes([IAC, DO, NEW_ENVIRON, IAC, DO, TTYPE]))

    def next_record():
        if queue:
            send(frame(queue.pop(0)))

    while True:
        try:
            data = c.recv(4096)
        except (socket.timeout, ConnectionError, ssl.SSLError, OSError):
            break
        if not data:
            break
        if cap:
            cap.data('c', data)
        buf += data
        while buf:
            if buf[0] != IAC:
                rec.append(buf[0])
                buf = buf[1:]
                continue
            if len(buf) < 2:
                break
            cmd = buf[1]
            if cmd in (DO, DONT, WILL, WONT):
                if len(buf) < 3:
                    break
                opt = buf[2]
                buf = buf[3:]
                if opt == START_TLS and cmd == WILL and state == 'tls':
                    send(bytes([IAC, SB, START_TLS, 1, IAC, SE]))
                elif opt == NEW_ENVIRON and cmd == WILL:
                    send(bytes([IAC, SB, NEW_ENVIRON, 1, 3]) + b'DEVNAME' + bytes([IAC, SE]))
                elif opt == TTYPE and cmd == WILL:
                    send(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
                continue
            if cmd == SB:
                end = buf.find(bytes([IAC, SE]))
                if end < 0:
                    break
                sub = buf[2:end]
                buf = buf[end + 2:]
                if sub[:1] == bytes([START_TLS]) and state == 'tls':
                    # The client said FOLLOWS: the handshake starts on the next byte.
                    c = context(start_tls).wrap_socket(c, server_side=True)
                    log.write('TLS ' + c.version() + '\n')
                    state = 'neg'
                    send(bytes([IAC, DO, NEW_ENVIRON, IAC, DO, TTYPE]))
                elif sub[:2] == bytes([NEW_ENVIRON, 0]):
                    body = sub[2:]
                    name = b''
                    if b'DEVNAME' in body:
                        rest = body[body.index(b'DEVNAME') + 7:]
                        if rest[:1] == b'\x01':
                            name = rest[1:].split(b'\x00')[0].split(b'\x03')[0]
                    log.write('DEVNAME ' + name.decode('latin1') + '\n')
                elif sub[:2] == bytes([TTYPE, 0]):
                    log.write('TTYPE ' + sub[2:].decode('latin1') + '\n')
                    send(bytes([IAC, DO, EOR, IAC, WILL, EOR, IAC, DO, BINARY, IAC, WILL, BINARY]))
                    state = 'data'
                    if send_all:
                        send(b''.join(frame(r) for r in queue))
                        queue.clear()
                    else:
                        next_record()
                continue
            if cmd == EOR_CMD:
                buf = buf[2:]
                r = bytes(rec)
                rec = bytearray()
                if len(r) >= 10 and struct.unpack('>H', r[:2])[0] == len(r) and r[2:4] == b'\x12\xa0' \
                        and r[6] == 4:
                    log.write('REC %02X %02X %s\n' % (r[7], r[9], r[10:].hex(' ').upper()))
                    if r[9] == 4:
                        # A saved screen goes straight back as Restore Screen.
                        # Restore Screen has no answer: the next record follows it at once.
                        data = r[10:]
                        send(frame(struct.pack('>HHHBBBB', 10 + len(data), 0x12A0, 0, 4, 0, 0, 5) + data))
                else:
                    log.write('BADHEADER ' + r.hex(' ').upper() + '\n')
                next_record()
                continue
            if cmd == IAC:
                rec.append(IAC)
                buf = buf[2:]
                continue
            buf = buf[2:]
    log.write('CLOSED\n')
    c.close()
    if cap:
        cap.close()


if __name__ == '__main__':
    main()
