#!/usr/bin/env python3
"""Fake TN3270 / TN3270E host on loopback for the 3270 tests (python3 standard library only).

usage: tn3270_fake_host.py RECORDS.hex LOGFILE [options]
  Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it listens. For one client it
  negotiates plain TN3270 (TERMINAL-TYPE, END-OF-RECORD and BINARY both ways), sends every
  record of RECORDS.hex (one record per line as hex bytes, '#' starts a comment) each ended
  with IAC EOR, logs every inbound record to LOGFILE as one line of hex, and answers each
  inbound record with a Write that restores the keyboard (F1 C2). It ends when the client goes.

options:
  --no-answer        do not answer inbound records
  --read-buffer      a Read Buffer command follows the records: its answer in the log shows
                     that the client has processed every record before it
  --tn3270e          negotiate TN3270E (RFC 2355) instead: DEVICE-TYPE (the client's CONNECT
                     name, else the --lu name is assigned), then FUNCTIONS: the host asks for
                     --functions and agrees to the subset the client answers with. Every record
                     goes out with a header (3270-DATA, sequence numbers counting up); a record
                     line "H tt rq rs : bytes" gives the header's data type and request and
                     response flags. Inbound records are logged with their header.
  --lu NAME          the device name the host assigns (default TCP00042)
  --functions LIST   comma-separated function codes the host asks for (default 0,2,4)
  --start-tls CERT KEY   offer START-TLS first and run TLS (server side) before anything else
  --split-answer     write each answer in two TCP segments (a reader must join them)
  --flood N          send the records N times, then a Read Buffer; log "FLOOD <seconds>" when its
                     answer comes (the client has processed all of them)
  --accept N         serve N clients one after another (default 1)

Log lines: "TTYPE <type>", "DEVICE-TYPE <type> [CONNECT <name>]", "FUNCTIONS <codes agreed>",
"TLS", and the inbound records as hex.
"""
import socket, ssl, sys, time

IAC, DONT, DO, WONT, WILL, SB, SE, EOR_CMD = 255, 254, 253, 252, 251, 250, 240, 239
TTYPE, EOR, BINARY, TN3270E, START_TLS = 24, 25, 0, 40, 46
# TN3270E sub-negotiation codes.
CONNECT, DEVICE_TYPE, FUNCTIONS, IS, REASON, REJECT, REQUEST, SEND = 1, 2, 3, 4, 5, 6, 7, 8


def records(path):
    out = []
    for line in open(path):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        header = None
        if line.startswith('H '):
            head, _, line = line[2:].partition(':')
            header = [int(x, 16) for x in head.split()]
        out.append((header, bytes(int(x, 16) for x in line.split())))
    return out


def frame(rec):
    return rec.replace(b'\xff', b'\xff\xff') + bytes([IAC, EOR_CMD])


class Host:
    def __init__(self, conn, log, opts):
        self.c, self.log, self.o = conn, log, opts
        self.seq = 0
        self.buf = b''
        self.rec = bytearray()
        self.tn3270e = False
        self.flood_start = None
        self.flood_wait = False
        self.model = '2'

    def send(self, data):
        self.c.sendall(data)

    def record(self, header, body):
        if self.tn3270e:
            h = header or [0, 0, 0]
            body = bytes(h[:3]) + bytes([(self.seq >> 8) & 0xFF, self.seq & 0xFF]) + body
            self.seq = (self.seq + 1) & 0xFFFF
        return frame(body)

    def send_records(self):
        recs = self.o['records']
        if self.o['flood']:
            one = b''.join(self.record(h, b) for h, b in recs)
            self.flood_start = time.time()
            for _ in range(self.o['flood']):
                self.send(one)
            self.flood_wait = True
            self.send(self.record(None, b'\xf2'))
            return
        out = b''.join(self.record(h, b) for h, b in recs)
        if self.o['read_buffer']:
            out += self.record(None, b'\xf2')
        self.send(out)

    def answer(self):
        data = self.record(None, b'\xf1\xc2')
        if self.o['split']:
            self.send(data[:2])
            time.sleep(0.05)
            self.send(data[2:])
        else:
            self.send(data)

    def start_tls(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.o['cert'], self.o['key'])
        self.c = ctx.wrap_socket(self.c, server_side=True)
        self.log.write('TLS\n')

    def begin(self):
        if self.o['start_tls']:
            self.send(bytes([IAC, DO, START_TLS]))
            self.state = 'tls'
        else:
            self.offer()

    def offer(self):
        if self.o['tn3270e']:
            self.send(bytes([IAC, DO, TN3270E]))
            self.state = 'tn3270e?'
        else:
            self.send(bytes([IAC, DO, TTYPE]))
            self.state = 'ttype'

    def sub(self, body):
        self.send(bytes([IAC, SB]) + body.replace(b'\xff', b'\xff\xff') + bytes([IAC, SE]))

    def on_command(self, cmd, opt):
        if self.state == 'tls' and opt == START_TLS:
            if cmd == WILL:
                return  # the client's FOLLOWS comes next
            self.state = 'plain-refused'
            self.offer()
        elif self.state == 'tn3270e?' and opt == TN3270E:
            if cmd == WILL:
                self.sub(bytes([TN3270E, SEND, DEVICE_TYPE]))
                self.state = 'device'
            else:
                self.send(bytes([IAC, DO, TTYPE]))
                self.state = 'ttype'
        elif self.state == 'ttype' and cmd == WILL and opt == TTYPE:
            self.sub(bytes([TTYPE, 1]))

    def on_sub(self, sub):
        if sub[:1] == bytes([START_TLS]) and sub[1:2] == b'\x01' and self.state == 'tls':
            self.sub(bytes([START_TLS, 1]))
            self.start_tls()
            self.offer()
            return
        if sub[:2] == bytes([TTYPE, 0]):
            self.log.write('TTYPE ' + sub[2:].decode('latin1') + '\n')
            self.send(bytes([IAC, DO, EOR, IAC, WILL, EOR, IAC, DO, BINARY, IAC, WILL, BINARY]))
            self.state = 'data'
            self.send_records()
            return
        if sub[:1] != bytes([TN3270E]):
            return
        body = sub[1:]
        if body[:2] == bytes([DEVICE_TYPE, REQUEST]):
            rest = body[2:]
            name = None
            if CONNECT in rest:
                i = rest.index(CONNECT)
                rest, name = rest[:i], rest[i + 1:].decode('latin1')
            dtype = rest.decode('latin1')
            self.model = dtype[9:10] if dtype.startswith('IBM-327') else '2'
            self.log.write('DEVICE-TYPE %s%s\n' % (dtype, ' CONNECT ' + name if name else ''))
            lu = name or self.o['lu']
            self.sub(bytes([TN3270E, DEVICE_TYPE, IS]) + rest + bytes([CONNECT]) + lu.encode('latin1'))
        elif body[:2] == bytes([FUNCTIONS, REQUEST]):
            asked = list(body[2:])
            want = self.o['functions']
            if sorted(asked) == sorted(want) or self.state == 'functions-asked':
                # The client agrees to (or asks for) this list: it is in effect.
                self.sub(bytes([TN3270E, FUNCTIONS, IS]) + bytes(asked))
                self.agreed(asked)
            else:
                self.sub(bytes([TN3270E, FUNCTIONS, REQUEST]) + bytes(want))
                self.state = 'functions-asked'
        elif body[:2] == bytes([FUNCTIONS, IS]):
            self.agreed(list(body[2:]))

    def agreed(self, codes):
        self.log.write('FUNCTIONS ' + ','.join(str(c) for c in codes) + '\n')
        self.tn3270e = True
        self.state = 'data'
        if 0 in codes:
            # With BIND-IMAGE agreed the session starts bound: an LU type 2 BIND naming 24x80 as
            # the default size and the model's as the alternate (presentation-space usage 0x7F).
            rows, cols = {'3': (32, 80), '4': (43, 80), '5': (27, 132)}.get(self.model, (24, 80))
            bind = bytes([0x31, 0x01, 0x03, 0x03, 0xB1, 0x90, 0x30, 0x80, 0x00, 0x00, 0x87, 0x87,
                          0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 24, 80, rows, cols, 0x7F, 0x00,
                          0x00, 0x00])
            self.send(self.record([3, 0, 0], bind))
        self.send_records()

    def on_record(self, rec):
        if self.flood_wait:
            self.flood_wait = False
            self.log.write('FLOOD %.6f\n' % (time.time() - self.flood_start))
            return
        self.log.write(bytes(rec).hex(' ').upper() + '\n')
        if self.tn3270e and rec[:1] == b'\x02':
            return  # a RESPONSE needs no answer
        if self.o['answer']:
            self.answer()

    def run(self):
        self.begin()
        while True:
            try:
                data = self.c.recv(65536)
            except (socket.timeout, ConnectionError, ssl.SSLError, OSError):
                break
            if not data:
                break
            self.buf += data
            while self.buf:
                buf = self.buf
                if buf[0] != IAC:
                    end = buf.find(b'\xff')
                    end = len(buf) if end < 0 else end
                    self.rec += buf[:end]
                    self.buf = buf[end:]
                    continue
                if len(buf) < 2:
                    break
                cmd = buf[1]
                if cmd in (DO, DONT, WILL, WONT):
                    if len(buf) < 3:
                        break
                    self.buf = buf[3:]
                    self.on_command(cmd, buf[2])
                    if self.state == 'tls' and cmd == WILL and buf[2] == START_TLS:
                        pass
                    continue
                if cmd == SB:
                    end = buf.find(bytes([IAC, SE]))
                    if end < 0:
                        break
                    sub = buf[2:end].replace(b'\xff\xff', b'\xff')
                    self.buf = buf[end + 2:]
                    was_tls = isinstance(self.c, ssl.SSLSocket)
                    self.on_sub(sub)
                    if not was_tls and isinstance(self.c, ssl.SSLSocket):
                        self.buf = b''  # what followed FOLLOWS in clear is not trusted
                    continue
                if cmd == EOR_CMD:
                    self.buf = buf[2:]
                    rec, self.rec = self.rec, bytearray()
                    self.on_record(rec)
                    continue
                if cmd == IAC:
                    self.rec.append(IAC)
                    self.buf = buf[2:]
                    continue
                self.buf = buf[2:]
        try:
            self.c.close()
        except OSError:
            pass


def main():
    args = sys.argv[1:]
    opts = {'records': records(args[0]), 'answer': True, 'read_buffer': False, 'tn3270e': False,
            'lu': 'TCP00042', 'functions': [0, 2, 4], 'start_tls': False, 'split': False, 'flood': 0,
            'accept': 1}
    log = open(args[1], 'w', buffering=1)
    i = 2
    while i < len(args):
        a = args[i]
        if a == '--no-answer':
            opts['answer'] = False
        elif a == '--read-buffer':
            opts['read_buffer'] = True
        elif a == '--tn3270e':
            opts['tn3270e'] = True
        elif a == '--lu':
            i += 1; opts['lu'] = args[i]
        elif a == '--functions':
            i += 1; opts['functions'] = [int(x) for x in args[i].split(',') if x != '']
        elif a == '--start-tls':
            opts['start_tls'] = True; opts['cert'] = args[i + 1]; opts['key'] = args[i + 2]; i += 2
        elif a == '--split-answer':
            opts['split'] = True
        elif a == '--flood':
            i += 1; opts['flood'] = int(args[i])
        elif a == '--accept':
            i += 1; opts['accept'] = int(args[i])
        i += 1
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', 0))
    srv.listen(1)
    srv.settimeout(60)
    print('PORT', srv.getsockname()[1], flush=True)
    for _ in range(opts['accept']):
        try:
            c, _ = srv.accept()
        except socket.timeout:
            break
        c.settimeout(60)
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        Host(c, log, opts).run()


if __name__ == '__main__':
    main()
