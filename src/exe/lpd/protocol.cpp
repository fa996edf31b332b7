/*
 * Turns the bytes of one connection into a command, answers it, and hands finished print jobs to
 * their queue. handleRequest reads the command line, tells the monitor and passes on to
 * handleCommand, which looks the queue up by name and answers from it. Command 2 continues in
 * receiveJob, which reads subcommands, replies to them with single bytes and gives the queue a job
 * once its control and data files have both arrived. Each step must consume exactly its own bytes,
 * or the next one starts reading in the wrong place.
 */
#include "exe/lpd/protocol.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "exe/lpd/spoolfile.h"

namespace lpd {

namespace {

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

const char *const kServiceHead = "\r\n                     Norvane LPD Service\r\n";
const char *const kServerHead = "\n                         Norvane LPD Server\n";

std::string format(const char *fmt, const std::string &a) {
  // Every format here has one %s; the text is bounded by the queue name limit.
  std::string out(std::char_traits<char>::length(fmt) + a.size() + 1, '\0');
  int n = std::snprintf(out.data(), out.size(), fmt, a.c_str());
  out.resize(n > 0 ? std::min(static_cast<size_t>(n), out.size() - 1) : 0);
  return out;
}

std::string jobCountLine(int n, bool capitalNo) {
  if (n == 0) return capitalNo ? "  Queue: No printable jobs in queue\n" : "  Queue: no printable jobs in queue\n";
  if (n == 1) return "  Queue: 1 job in queue\n";
  return "  Queue: " + std::to_string(n) + " jobs in queue\n";
}

void sendByte(PeerStream &io, uint8_t b) { io.send(&b, 1); }

}  // namespace

CommandLine readCommandLine(PeerStream &in) {
  CommandLine line;
  int c = in.readByte();
  if (c < 0) return line;
  line.command = c;
  std::string name;
  bool endedWithLF = false, cut = false, ended = false;
  while (!ended) {
    if (name.size() >= kQueueNameLimit) {
      cut = true;
      break;
    }
    c = in.readByte();
    if (c < 0) {
      endedWithLF = true;  // nothing more will come: no operands
      break;
    }
    if (c == '\n') {
      endedWithLF = true;
      break;
    }
    // A CR does not set endedWithLF, because the operand part below still has to consume the LF
    // that follows.
    if (c == '\r') break;
    if (c == 0) continue;
    if (isBlank(c)) {
      name.push_back(static_cast<char>(c));
      break;
    }
    name.push_back(static_cast<char>(c));
  }
  if (cut) {
    // The rest of an over-long name is read and dropped.
    for (;;) {
      c = in.readByte();
      if (c < 0 || c == '\n') {
        endedWithLF = true;
        break;
      }
      if (isBlank(c)) break;
    }
  }
  while (!name.empty() && isBlank(static_cast<unsigned char>(name.back()))) name.pop_back();
  line.queue = name;
  if (endedWithLF) return line;
  bool sawLF = false;
  while (line.operands.size() < kOperandLimit) {
    c = in.readByte();
    if (c < 0) return line;
    if (c == '\n') {
      sawLF = true;
      break;
    }
    if (c == '\r') break;
    if (c == 0) continue;
    line.operands.push_back(static_cast<char>(c));
  }
  // After a CR, or once the operands are full, the rest of the line is still unread; receiveJob
  // would take it for a subcommand.
  if (!sawLF)
    while ((c = in.readByte()) >= 0 && c != '\n') {
    }
  return line;
}

std::string monitorLine(int code, const std::string &queue, const std::string &peer) {
  std::string s(1, static_cast<char>(code));
  s += queue;
  s += ' ';
  s += peer;
  s += '\n';
  return s;
}

// A port text of ":65535" has 6 characters, which leaves the host 43 of the 49.
std::string peerText(const std::string &host, uint16_t port) {
  std::string p = ":" + std::to_string(port);
  return host.substr(0, kPeerTextLimit - p.size()) + p;
}

// The monitor is told before the command runs; a connection that sent nothing is closed without a
// monitor line.
RequestEnd handleRequest(PeerStream &io, RequestContext &ctx, const std::string &peer, CommandLine &line) {
  line = readCommandLine(io);
  if (line.command < 0) return RequestEnd::Close;
  if (ctx.toMonitor) ctx.toMonitor(monitorLine(1, line.queue, peer));
  return handleCommand(io, line, ctx);
}

// Commands other than 10 are acknowledged with a zero byte before the queue is looked up, so an
// unknown queue shows only in what follows. An unknown command gets that byte and nothing more.
RequestEnd handleCommand(PeerStream &io, const CommandLine &line, RequestContext &ctx) {
  const int cmd = line.command;
  // The extensions speak only to this machine: a subscription would show every connection to a
  // stranger, and a reload is the agent's.
  const bool extension = cmd == 10 || cmd == 11;
  // Handled before the acknowledgement, so that no zero byte is sent here to a subscriber. This is
  // the one path that returns KeepOpen.
  if (cmd == 10) {
    if (!ctx.localPeer) return RequestEnd::Close;
    if (ctx.subscribe) ctx.subscribe();
    return RequestEnd::KeepOpen;
  }
  sendByte(io, 0x00);
  if (extension && !ctx.localPeer) return RequestEnd::Close;
  PrintQueue *q = ctx.queues.findPrintQueue(line.queue);
  switch (cmd) {
    case 1: {
      if (q) {
        sendByte(io, 0x00);
        io.send(std::string(kServiceHead) + format("Queue '%s' already running.\n", line.queue));
        break;
      }
      // The queue may have been set up since the last load, so the list is loaded again before the
      // name is called unknown.
      ctx.queues.loadPrintQueues();
      if (ctx.queues.findPrintQueue(line.queue)) {
        sendByte(io, 0x00);
        io.send(std::string(kServiceHead) + format("Queue '%s' successfully started.\n", line.queue));
      } else {
        sendByte(io, 0x01);
        io.send(std::string(kServiceHead) + format("Unknown printer '%s'\n", line.queue));
      }
      break;
    }
    case 2:
      if (!q || !(q->settings().flags & kEnable)) {
        sendByte(io, 0x01);
        break;
      }
      receiveJob(io, *q, ctx);
      break;
    case 3: {
      if (!q) {
        io.send(format("Unknown printer '%s'\n", line.queue));
        break;
      }
      int n = q->countJobs(line.operands);
      std::string head = "                     Norvane LPD Service\nPrinter: '" + line.queue + "' ";
      if (n == 0)
        io.send(head + "no printable jobs in queue\n");
      else if (n == 1)
        io.send(head + "1 job\n");
      else
        io.send(head + std::to_string(n) + " jobs\n");
      break;
    }
    case 4:
    case 9: {
      if (!q) {
        io.send(std::string(kServerHead) + format("Error: Specified Printer '%s' does not exist\n", line.queue));
        break;
      }
      int n = q->countJobs(line.operands);
      std::string out = std::string(cmd == 4 ? kServerHead : kServiceHead) + "Printer: " + line.queue + "\n";
      out += jobCountLine(n, cmd == 9);
      if (n != 0 || cmd == 9) {
        out += "  Status: \n";
        out += "Rank\tOwner\tClass\tJob\tFile\t\tSize\tTime\n";
        std::string table;
        q->getQueueStatus(table, kStatusLimit, line.operands);
        out += table;
        out += "\n";
      }
      io.send(out);
      break;
    }
    case 5: {
      if (!q) {
        sendByte(io, 0x01);
        break;
      }
      int n = q->countJobs(line.operands);
      std::string out = std::string(kServiceHead) + "Printer: " + line.queue + "\n" + jobCountLine(n, true);
      if (n != 0) {
        out += "  Actions Performed: \n";
        // The limit is for the whole reply, so the heading counts too; the comparison keeps the
        // unsigned subtraction from wrapping.
        size_t room = out.size() < kRemoveReplyLimit ? kRemoveReplyLimit - out.size() : 0;
        std::string actions;
        // The first operand names the user who asks. A user removes only jobs of his own;
        // root on this machine removes any job.
        auto items = splitSelectors(line.operands);
        std::string agent = items.empty() ? std::string() : items.front();
        std::optional<std::string> owner;
        // An unset owner lifts the restriction to one user's jobs. With no operands the agent is
        // an empty string, which still counts as an owner.
        if (!(ctx.localPeer && agent == "root")) owner = agent;
        q->removeJobs(actions, room, line.operands, owner);
        out += actions;
      }
      io.send(out);
      break;
    }
    case 11:
      ctx.queues.reloadPrintQueues();
      break;
    default:
      break;
  }
  return RequestEnd::Close;
}

// A file subcommand is a code, a byte count, a name and the contents, with one reply after the
// name and another after the contents. The two files may come in either order and share one job
// number. A connection may carry several jobs in turn.
void receiveJob(PeerStream &io, PrintQueue &q, RequestContext &ctx) {
  auto freshJob = [&] {
    SpoolJob j;
    j.received = nowSeconds();
    j.serial = ctx.queues.nextSerial();
    return j;
  };
  SpoolJob job = freshJob();
  bool haveControl = false, haveData = false;
  bool end = false, error = false;
  while (!end) {
    int code = io.readByte();
    if (code < 0) break;
    // The byte count: digits up to the first other byte (which is consumed).
    unsigned long long count = 0;
    if (code != 1) {
      int c;
      while ((c = io.readByte()) >= '0' && c <= '9') {
        // Larger than any file system: the free-space check refuses it.
        if (count < (1ull << 50)) count = count * 10 + static_cast<unsigned>(c - '0');
      }
      if (c < 0) {
        error = true;
        break;
      }
    }
    const QueueSettings s = q.settings();
    long long free = ctx.freeSpace ? ctx.freeSpace(s.spoolDirectory) : 0;
    // The subtraction is signed, so a count above the free space goes negative and fails the test
    // instead of wrapping. The check comes before the first acknowledgement, so a refused client
    // gets 0x02 in its place.
    if (free - static_cast<long long>(count) < static_cast<long long>(s.minFree) * 1024) {
      sendByte(io, 0x02);
      error = true;
      break;
    }
    // The client's file name is read and dropped: spool names come from the job number alone.
    size_t kept = 0;
    for (int c; (c = io.readByte()) >= 0 && c != '\n';)
      if (c != '\r' && c != 0 && kept < 259) ++kept;
    sendByte(io, 0x00);
    if (job.number < 0) {
      job.number = q.newSpoolJob();
      if (job.number < 0) {
        error = true;
        end = true;
      }
    }
    if (!error && code == 2) {
      SpoolWriter out;
      if (!out.openAppend(controlPath(s.spoolDirectory, job.number))) {
        error = true;
      } else {
        std::string pending, line;
        bool lineStart = true;
        for (unsigned long long i = 0; i < count; ++i) {
          int c = io.readByte();
          if (c < 0) {
            error = true;
            break;
          }
          // Blanks and line ends at the start of a line are left out of the spool file too, yet
          // they still use up part of the byte count.
          if (lineStart && (isBlank(c) || c == '\n' || c == '\r')) continue;
          pending.push_back(static_cast<char>(c));
          if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            applyControlLine(job, line);
            line.clear();
            lineStart = true;
          } else {
            if (line.size() < kControlLineMax) line.push_back(static_cast<char>(c));
            lineStart = false;
          }
          if (pending.size() >= 4096) {
            if (!out.write(pending.data(), pending.size())) error = true;
            pending.clear();
          }
        }
        if (!error && !out.write(pending.data(), pending.size())) error = true;
        if (!error) {
          haveControl = true;
          io.readByte();  // the terminating NUL
        }
      }
    } else if (!error && code == 3) {
      SpoolWriter out;
      if (!out.openReplace(dataPath(s.spoolDirectory, job.number))) {
        error = true;
      } else {
        // The size field holds 32 bits, so a file of 4 GiB or more is recorded as 0xFFFFFFFF,
        // while the copy loop still works through the full count.
        job.size = static_cast<uint32_t>(std::min<unsigned long long>(count, 0xFFFFFFFFu));
        char buf[8192];
        unsigned long long left = count;
        while (left > 0) {
          long n = io.read(buf, static_cast<size_t>(std::min<unsigned long long>(left, sizeof buf)));
          if (n <= 0) {
            error = true;
            break;
          }
          if (!out.write(buf, static_cast<size_t>(n))) {
            error = true;
            break;
          }
          left -= static_cast<unsigned long long>(n);
        }
        if (!error) {
          // Consumes the byte that ends the data; otherwise the next round would take it for a
          // subcommand code.
          io.readByte();
          haveData = true;
        }
      }
    } else if (!error) {
      error = true;  // abort, or a code this service does not know
      sendByte(io, 0x00);
      break;
    }
    if (error) {
      // A spool file that could not be written is a refusal, not a success.
      sendByte(io, 0x01);
      break;
    }
    sendByte(io, 0x00);
    if (haveControl && haveData) {
      // The queue now has the job, so the local one is replaced at once. The clean-up after the
      // loop would otherwise delete the files of a job that is waiting to be printed.
      q.addJob(std::move(job));
      job = freshJob();
      haveControl = haveData = false;
    }
  }
  // An unfinished job (error, or the client left before sending both files) leaves no files
  // behind: at the next start they would come back as a job without data.
  if (job.number >= 0) q.deleteJobFiles(job);
}

}  // namespace lpd
