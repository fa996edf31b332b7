/*
 * Runs one SSH-2 client session on libssh, together with the local port forwards that ride on it.
 * Start connects, checks the host key, logs in, opens the main channel and then the listeners,
 * putting its questions to the SshPrompter. The owner then calls Pump again and again: it hands
 * channel output to onData and moves forward traffic, while Write sends input and reads output
 * between pieces. AddForward and RemoveForward may come from other threads, because they leave
 * their requests under pendingMu for the next Pump. Close, which the destructor also calls,
 * releases connections, listeners, channel and session in that order.
 */
#include "zelcom/sshsession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zelcom {

namespace {

// Mask passed with the session's trace lines. The error line in Write uses 0x4802, which contains
// this bit and two more.
constexpr unsigned TRACE_SSH = 0x4000;

// Formats printf-style into a fixed buffer. Text beyond 1023 characters is cut off, so a long
// server message or path may arrive shortened.
std::string Format(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

bool IsFile(const std::string &p)
{
    // stat follows symbolic links, so a link to a regular file counts as a file. An empty path or
    // a failing stat gives false.
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool EndsWith(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    // The size test must come first: for a string shorter than the suffix, s.size() - n would wrap
    // around.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Returns an empty string when the hash cannot be made, which VerifyKnownHost treats as a failed
// check. The buffers libssh allocates are released here once the text is copied; the key still
// belongs to the caller.
std::string Sha256Fingerprint(ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t hlen = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) != 0) return {};
    char *fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
    std::string text = fp ? fp : "";
    ssh_string_free_char(fp);
    ssh_clean_pubkey_hash(&hash);
    return text;
}

// Trims blanks at both ends and ignores case, so "  YES " becomes "yes" and is accepted.
// Everything else, the empty answer included, counts as no.
bool AnswerIsYes(std::string a)
{
    while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.pop_back();
    size_t i = 0;
    while (i < a.size() && (a[i] == ' ' || a[i] == '\t')) ++i;
    a = a.substr(i);
    // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
    // char first.
    for (auto &c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a == "y" || a == "yes";
}

// One accepted connection of a local forward and its channel.
struct ForwardConn {
    // -1 marks a closed connection, which ServiceForwards drops at the end of its pass.
    int fd = -1;
    ssh_channel channel = nullptr;
    std::string toChannel;   // bytes read from the socket, not yet taken by the channel
};

// A listening socket and the forward it serves. Copying one copies just the descriptor number, and
// nothing closes it automatically: whichever list holds the entry is responsible for the socket.
struct Listener {
    SshForward spec;
    int fd = -1;
};

}  // namespace

void WipeSecret(std::string &s)
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as useless
    // just before clear().
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

bool IsDirectoryPath(const std::string &p)
{
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives the same SHA-256 text form that VerifyKnownHost shows for a server key, so the two can be
// compared. Empty when the file cannot be read as a public key.
std::string SshFingerprintOfPublicKeyFile(const std::string &path)
{
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_file(path.c_str(), &key) != SSH_OK) return {};
    std::string fp = Sha256Fingerprint(key);
    ssh_key_free(key);
    return fp;
}

// The libssh handles and the state behind SshSession. The session, the channel and conns have no
// lock, so they belong to the session's thread; pendingMu covers the three lists that other
// threads touch.
struct SshSession::Impl {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    // Borrowed from the caller of Start and null again once Start returns, so the functions that
    // read it may run only inside Start.
    SshConfig *cfg = nullptr;
    // Set by Start and kept afterwards: Pump and Write still trace through it, so the prompter
    // must outlive their last call.
    SshPrompter *prompt = nullptr;
    std::vector<Listener> listeners;   // changed on the session's thread, under pendingMu
    std::vector<ForwardConn> conns;
    // Set by DrainChannel when the main channel ends or fails. Pump and Write then return false
    // and Open reports false.
    bool eof = false;
    // Forwards added and removed from other threads, taken by the next Pump.
    mutable std::mutex pendingMu;
    // These sockets are already listening; clients that connect before the next Pump wait in the
    // backlog.
    std::vector<Listener> added;
    std::vector<SshForward> removed;
    void TakePending();

    void Trace(const std::string &s) { prompt->Trace(TRACE_SSH, s); }
    // The server or the network ended the connection during the login: that is what the user
    // is told, not a refusal of the methods that could not be tried.
    bool ReportIfLost(int &lastError);
    bool VerifyKnownHost(int &lastError);
    bool Authenticate(int &lastError);
    bool AuthWithKeyFiles();
    bool ImportKey(bool fromText, const std::string &src, ssh_key &key);
    bool AuthKbdInt();
    bool OpenForwards();
    void ServiceForwards(const std::vector<pollfd> &fds, size_t first);
    void CloseConn(ForwardConn &c);
    bool DrainChannel(const std::function<void(const char *, size_t)> &sink);
};

SshSession::SshSession() : m(std::make_unique<Impl>()) {}
// Close tests each handle and nulls it, so this also works for a session that never started or was
// closed before.
SshSession::~SshSession() { Close(); }

int SshSession::Fd() const { return m->session ? ssh_get_fd(m->session) : -1; }
bool SshSession::Open() const { return m->channel && ssh_channel_is_open(m->channel) && !m->eof; }

// Counts the forwards still in added, since their sockets already listen. One queued for removal
// is listed until the next Pump closes it.
std::vector<int> SshSession::ListeningPorts() const
{
    std::lock_guard<std::mutex> g(m->pendingMu);
    std::vector<int> ports;
    for (const auto &l : m->listeners) ports.push_back(l.spec.localPort);
    for (const auto &l : m->added) ports.push_back(l.spec.localPort);
    return ports;
}

namespace {

// A listening socket on the loopback address (forwards serve this machine only); -1 with the
// reason when the port cannot be had.
int ListenOnLoopback(int port, std::string &error)
{
    // Non-blocking, so that an accept cannot hold up the session's thread when the client has gone
    // between poll and accept.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets the port be bound again while connections of an earlier listener are still in
    // TIME_WAIT.
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        // The reason is read before close, which may overwrite errno.
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// The host is compared letter for letter. The type is left out because AddForward and OpenForwards
// let only local forwards through.
bool SameForward(const SshForward &a, const SshForward &b)
{
    return a.localPort == b.localPort && a.remotePort == b.remotePort && a.host == b.host;
}

}  // namespace

// Binds the port on the calling thread, so the caller learns at once that it is taken; the next
// Pump merely adopts the socket. The error pointer may be null.
bool SshSession::AddForward(const SshForward &forward, std::string *error)
{
    std::string why;
    // Ports must lie in 1 to 65535. Port 0 would make the system choose one, and the stored spec
    // would no longer name the real port.
    if (forward.type != SSH_FORWARD_LOCAL || forward.localPort <= 0 || forward.localPort > 65535 ||
        forward.remotePort <= 0 || forward.remotePort > 65535 || forward.host.empty()) {
        if (error) *error = "not a local forward";
        return false;
    }
    const int fd = ListenOnLoopback(forward.localPort, why);
    if (fd < 0) {
        if (error) *error = why;
        return false;
    }
    // Locked only after the socket exists, so the session's thread does not wait for the bind.
    std::lock_guard<std::mutex> g(m->pendingMu);
    m->added.push_back({forward, fd});
    return true;
}

// A forward that no Pump has taken yet is undone right here. A running one is just marked, because
// the session's thread walks listeners and must close the socket itself. Returns true when a
// matching forward was found and its removal was done or queued.
bool SshSession::RemoveForward(const SshForward &forward)
{
    std::lock_guard<std::mutex> g(m->pendingMu);
    for (auto it = m->added.begin(); it != m->added.end(); ++it)
        if (SameForward(it->spec, forward)) {
            ::close(it->fd);
            m->added.erase(it);
            return true;
        }
    // A second request before the next Pump gets false, which keeps the same removal from being
    // queued twice.
    for (const auto &r : m->removed)
        if (SameForward(r, forward)) return false;   // already on its way out
    for (const auto &l : m->listeners)
        if (SameForward(l.spec, forward)) {
            m->removed.push_back(forward);
            return true;
        }
    return false;
}

// Called by Pump before it builds the poll list, so that listeners and poll entries keep matching
// for the whole pass. Removing a forward closes its listening socket; connections already accepted
// stay in conns and run on. The trace calls happen with pendingMu held, so a Trace implementation
// must not call back into functions that lock it.
void SshSession::Impl::TakePending()
{
    std::lock_guard<std::mutex> g(pendingMu);
    for (const auto &r : removed)
        for (auto it = listeners.begin(); it != listeners.end(); ++it)
            if (SameForward(it->spec, r)) {
                Trace(Format("CTSSH: forward of local port %d removed", r.localPort));
                ::close(it->fd);
                // erase invalidates the iterator, so the loop has to end here.
                listeners.erase(it);
                break;
            }
    removed.clear();
    for (auto &l : added) {
        Trace(Format("CTSSH: forwarding local port %d to %s:%d", l.spec.localPort, l.spec.host.c_str(),
                     l.spec.remotePort));
        // The copy takes over the socket; clearing added afterwards closes nothing.
        listeners.push_back(l);
    }
    added.clear();
}

// Returns true when the key is on record or the user accepts it. lastError becomes 1 where a fatal
// message was shown; when the user declines, it keeps the 0 that Start gave it.
bool SshSession::Impl::VerifyKnownHost(int &lastError)
{
    ssh_key srvKey = nullptr;
    if (ssh_get_server_publickey(session, &srvKey) != SSH_OK) {
        Trace("CTSSH::VerifyKnownHost: ssh_get_publickey failed");
        return false;
    }
    const std::string fp = Sha256Fingerprint(srvKey);
    const std::string keyType = ssh_key_type_to_char(ssh_key_type(srvKey)) ? ssh_key_type_to_char(ssh_key_type(srvKey)) : "?";
    // Both texts are copies, so the key can go before the many return paths below.
    ssh_key_free(srvKey);
    if (fp.empty()) {
        Trace("CTSSH::VerifyKnownHost: ssh_get_publickey_hash failed");
        return false;
    }
    // Used here for the messages and the chmod. libssh reads and writes the path given to it in
    // Start, so the two must be built alike.
    const std::string khFile = cfg->sshDir + "/known_hosts";
    const enum ssh_known_hosts_e state = ssh_session_is_known_server(session);
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        Trace("SSH::VerifyKnownHost: SSH_SERVER_KNOWN_OK");
        return true;
    case SSH_KNOWN_HOSTS_CHANGED:
        // A changed key is what an attacker in the middle presents: never accepted here.
        Trace("SSH::VerifyKnownHost: SSH_SERVER_KNOWN_CHANGED");
        prompt->Report(true, Format("WARNING: the host key of %s has changed. It is now:\r\n\t%s %s\r\n"
                                    "The connection was refused. If the change is expected, remove the old key "
                                    "from %s.",
                                    cfg->host.c_str(), keyType.c_str(), fp.c_str(), khFile.c_str()));
        lastError = 1;
        return false;
    case SSH_KNOWN_HOSTS_OTHER:
        Trace("SSH::VerifyKnownHost: SSH_SERVER_FOUND_OTHER");
        prompt->Report(true, Format("WARNING: %s presented a %s key (%s), but a key of another type is on record "
                                    "for it. The connection was refused. If this is expected, remove the old key "
                                    "from %s.",
                                    cfg->host.c_str(), keyType.c_str(), fp.c_str(), khFile.c_str()));
        lastError = 1;
        return false;
    // NOT_FOUND means there is no known_hosts file, UNKNOWN that the file has no entry for this
    // host. Both lead to the same question.
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN: {
        Trace(Format("SSH::VerifyKnownHost: SSH_SERVER_NOT_KNOWN (%d) ", static_cast<int>(state)));
        const std::string answer =
            prompt->AskText(Format("The server is unknown. Do you trust the host key:\r\n\t%s\r\n(Yes/No) ", fp.c_str()),
                            false);
        if (!AnswerIsYes(answer)) {
            Trace("SSH::VerifyKnownHost: User cancelled");
            return false;
        }
        // The folder may not exist yet. The result of mkdir is ignored: it fails when the folder
        // is already there, and a real problem shows when the file is written.
        Trace("SSH::VerifyKnownHost: Writing known host");
        ::mkdir(cfg->sshDir.c_str(), 0700);
        // A file created with mode 0666 comes out as 0600 under this mask. The umask belongs to
        // the whole process, so it is put back straight after the one call that needs it.
        const mode_t old = ::umask(077);
        const int rc = ssh_session_update_known_hosts(session);
        ::umask(old);
        // Failing to save does not undo the user's consent: the session goes on, but the key is
        // not on record for the next connection.
        if (rc != SSH_OK) {
            prompt->Report(false, Format("The host key could not be saved in %s: %s", khFile.c_str(),
                                         ssh_get_error(session)));
        } else {
            ::chmod(khFile.c_str(), 0600);
        }
        return true;
    }
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        Trace(Format("SSH Error %s", ssh_get_error(session)));
        prompt->Report(true, Format("The host key could not be checked: %s", ssh_get_error(session)));
        lastError = 1;
        return false;
    }
}

// Loads a private key from text or from a file, with the configured password doubling as
// passphrase. If one is set, a single try decides. Otherwise the key is tried without a passphrase
// first, and the user is asked only when that fails. On success the caller must free the key.
bool SshSession::Impl::ImportKey(bool fromText, const std::string &src, ssh_key &key)
{
    auto once = [&]() {
        const char *pass = cfg->password.empty() ? nullptr : cfg->password.c_str();
        return fromText ? ssh_pki_import_privkey_base64(src.c_str(), pass, nullptr, nullptr, &key)
                        : ssh_pki_import_privkey_file(src.c_str(), pass, nullptr, nullptr, &key);
    };
    if (once() == SSH_OK) return true;
    if (!cfg->password.empty()) return false;
    Trace(fromText ? "CTSSH::AuthWithKeyFiles: Private key load failed with empty password. Ask user for password"
                   : "CTSSH::AuthWithKeyFiles: Private key load from file failed with empty password. Ask user for "
                     "password");
    // The passphrase stays in cfg->password, where the later steps of Authenticate find it too.
    cfg->password = prompt->AskText("\r\nPlease enter your passphrase for your private key:\r\n", true);
    if (cfg->password.empty()) return false;
    return once() == SSH_OK;
}

// Tries the one key named by keySpec, which holds either the key text itself or a path. An empty
// spec or a folder is no error for the user: Authenticate goes on with the default identities.
bool SshSession::Impl::AuthWithKeyFiles()
{
    const std::string &spec = cfg->keySpec;
    if (spec.empty() || IsDirectoryPath(spec)) {
        Trace("CTSSH::AuthWithKeyFiles: no privKeyPath or string-based key provided. Authorization failed");
        return false;
    }
    ssh_key key = nullptr;
    bool loaded = false;
    std::string privPath;
    if (spec.rfind("-----BEGIN", 0) == 0) {
        Trace("CTSSH::AuthWithKeyFiles: Trying to load string-based key");
        loaded = ImportKey(true, spec, key);
    } else {
        // A path to the public half is turned into its private one: "/keys/id_a.pub" loses four
        // characters and becomes "/keys/id_a".
        privPath = EndsWith(spec, ".pub") && IsFile(spec) ? spec.substr(0, spec.size() - 4) : spec;
        if (!IsFile(privPath)) privPath.clear();
        Trace("CTSSH::AuthWithKeyFiles: privKeyPath = " + privPath);
        if (!privPath.empty()) loaded = ImportKey(false, privPath, key);
    }
    if (!loaded) {
        // For a text key privPath is empty, so the key itself does not get into the trace.
        Trace("CTSSH::AuthWithKeyFiles: Error reading private key " + privPath);
        prompt->Report(false, "Error reading private key.");
        return false;
    }
    Trace("CTSSH::AuthWithKeyFiles: Private key load successful");
    const int rc = ssh_userauth_publickey(session, nullptr, key);
    ssh_key_free(key);
    Trace(rc == SSH_AUTH_SUCCESS ? "CTSSH::AuthWithKeyFiles: Successfully authorized using a key"
                                 : "CTSSH::AuthWithKeyFiles: Could not auth using private key " + privPath);
    return rc == SSH_AUTH_SUCCESS;
}

// Answers the server's questions round by round: SSH_AUTH_INFO means a round of prompts is
// waiting, and the call at the end of the loop sends the answers and fetches the next result. A
// round with no prompts is answered the same way.
bool SshSession::Impl::AuthKbdInt()
{
    // Kept outside the loop because the server may repeat its question in a new round.
    bool storedPasswordUsed = false;
    int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    while (rc == SSH_AUTH_INFO) {
        const int n = ssh_userauth_kbdint_getnprompts(session);
        Trace(Format("Prompts = %d", n));
        Trace(Format("  Instruction = %s", ssh_userauth_kbdint_getinstruction(session)));
        Trace(Format("  Name = %s", ssh_userauth_kbdint_getname(session)));
        for (int i = 0; i < n; ++i) {
            char echo = 0;
            const char *q = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
            const std::string question = q ? q : "";
            Trace(Format("  Question #%d = (%s) %s", i + 1, echo ? "Yes" : "No", question.c_str()));
            // Only the start of the text counts: "Password: " and "password for root" match,
            // "Enter password" does not and goes to the user.
            const bool isPassword = question.rfind("Password", 0) == 0 || question.rfind("password", 0) == 0;
            std::string answer;
            if (isPassword && !cfg->password.empty() && !storedPasswordUsed) {
                // The stored password is offered once; a repeated question means it was wrong.
                answer = cfg->password;
                storedPasswordUsed = true;
            } else {
                answer = prompt->AskText(isPassword ? question : Format("Keyboard interactive:\n\n%s", question.c_str()),
                                         !echo);
                // libssh would send the empty answer on a socket already shut down and then
                // wait out its whole time-out for a reply.
                if (prompt->Aborted()) return false;
            }
            ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), answer.c_str());
            // libssh holds its own copy of the answer by now, so this one can be erased.
            WipeSecret(answer);
        }
        rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return rc == SSH_AUTH_SUCCESS;
}

// True means the loss has been reported and lastError set, so callers return at once without a
// message of their own.
bool SshSession::Impl::ReportIfLost(int &lastError)
{
    if (ssh_is_connected(session)) return false;
    Trace(Format("CTSSH: connection lost: %s", ssh_get_error(session)));
    prompt->Report(true, Format("The connection to %s was lost: %s", cfg->host.c_str(), ssh_get_error(session)));
    lastError = 1;
    return true;
}

// Tries the methods the server accepts in the order public key, password, keyboard-interactive. A
// failed method leads to the next one; a lost connection or an abort by the user ends the login.
bool SshSession::Impl::Authenticate(int &lastError)
{
    Trace("Authing...");
    // The list of accepted methods arrives with the server's refusal of this request, so it must
    // precede ssh_userauth_list. A server that needs no login accepts it outright.
    const int none = ssh_userauth_none(session, nullptr);
    if (none == SSH_AUTH_SUCCESS) return true;
    if (none == SSH_AUTH_ERROR && ReportIfLost(lastError)) return false;
    const int methods = ssh_userauth_list(session, nullptr);
    Trace("CTSSH::ContinueConnection: Authorization types accepted by host:");
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) Trace("     SSH_AUTH_METHOD_PUBLICKEY");
    if (methods & SSH_AUTH_METHOD_PASSWORD) Trace("     SSH_AUTH_METHOD_PASSWORD");
    if (methods & SSH_AUTH_METHOD_INTERACTIVE) Trace("     SSH_AUTH_METHOD_INTERACTIVE");
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        Trace("CTSSH::ContinueConnection: Attempting SSH_AUTH_METHOD_PUBLICKEY");
        if (AuthWithKeyFiles()) {
            Trace("CTSSH::ContinueConnection: Key authentication succeeded");
            return true;
        }
        Trace("CTSSH::ContinueConnection: Attempting automatic key authentication with $HOME/.ssh credentials");
        // Tries the identities in the SSH folder set in Start, with the password as their
        // passphrase.
        if (ssh_userauth_publickey_auto(session, nullptr, cfg->password.empty() ? nullptr : cfg->password.c_str()) ==
            SSH_AUTH_SUCCESS) {
            Trace("CTSSH::ContinueConnection: Automatic key authentication succeeded");
            return true;
        }
        Trace("Public key authorization failed");
        if (ReportIfLost(lastError)) return false;
    }
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        Trace("CTSSH::ContinueConnection: Attempting SSH_AUTH_METHOD_PASSWORD");
        if (cfg->password.empty()) {
            Trace("CTSSH::ContinueConnection: no password provided - asking user");
            cfg->password = prompt->AskText("Please enter your password: ", true);
            if (prompt->Aborted()) return false;
        }
        // An empty password is not sent; the login moves on to keyboard-interactive if the server
        // offers it.
        if (!cfg->user.empty() && !cfg->password.empty()) {
            if (ssh_userauth_password(session, nullptr, cfg->password.c_str()) == SSH_AUTH_SUCCESS) return true;
            Trace(Format("Error authenticating with password: %s", ssh_get_error(session)));
            if (ReportIfLost(lastError)) return false;
            prompt->Report(false, "Unable to authenticate using password.");
            // The stored password was refused: keyboard-interactive must not offer it again.
            WipeSecret(cfg->password);
        }
    }
    if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
        Trace("CTSSH::ContinueConnection: Attempting SSH_AUTH_METHOD_INTERACTIVE");
        if (AuthKbdInt()) return true;
        if (prompt->Aborted()) return false;
    }
    if (ReportIfLost(lastError)) return false;
    prompt->Report(true, "All authentication methods rejected.");
    lastError = 1;
    return false;
}

// Opens the configured forwards. One that is unsupported or whose port is taken costs a message
// and is skipped, so it does not end the session; the result is true in every case.
bool SshSession::Impl::OpenForwards()
{
    for (const auto &f : cfg->forwards) {
        if (f.type != SSH_FORWARD_LOCAL) {
            prompt->Report(false, Format("Port forwarding of type %d (local port %d) is not supported; it was not "
                                         "opened.",
                                         f.type, f.localPort));
            continue;
        }
        std::string why;
        const int fd = ListenOnLoopback(f.localPort, why);
        if (fd < 0) {
            prompt->Report(false, Format("Port forwarding from local port %d failed: %s", f.localPort, why.c_str()));
            continue;
        }
        Trace(Format("CTSSH: forwarding local port %d to %s:%d", f.localPort, f.host.c_str(), f.remotePort));
        // ListeningPorts and RemoveForward may be reading the list from another thread.
        std::lock_guard<std::mutex> g(pendingMu);
        listeners.push_back({f, fd});
    }
    return true;
}

// Closes both ends but leaves the entry in conns, because callers are iterating over it. A second
// call finds nothing to do.
void SshSession::Impl::CloseConn(ForwardConn &c)
{
    if (c.channel) {
        if (ssh_channel_is_open(c.channel)) {
            ssh_channel_send_eof(c.channel);
            ssh_channel_close(c.channel);
        }
        ssh_channel_free(c.channel);
        c.channel = nullptr;
    }
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
}

bool WriteToForwardSocket(int fd, const char *data, size_t length)
{
    // A client that went away while data flows must end its own forward only: a plain write to
    // its socket would raise SIGPIPE and end the whole process.
    size_t off = 0;
    while (off < length) {
        // The socket is non-blocking and may take a part: of 16384 bytes it might accept 10000,
        // and the next turn offers the remaining 6384. When it is full, the loop waits up to 100
        // ms at a time for room.
        const ssize_t w = ::send(fd, data + off, length - off, MSG_NOSIGNAL);
        if (w > 0) {
            off += static_cast<size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

// Accepts new clients and moves data both ways for the open ones. The entries of fds from first on
// must follow the order of listeners: with two listeners and first = 1 they are entries 1 and 2.
// The connections' own entries merely wake the poll and are not looked at here.
void SshSession::Impl::ServiceForwards(const std::vector<pollfd> &fds, size_t first)
{
    size_t k = first;
    for (auto &l : listeners) {
        // The index advances inside the condition, so it stays in step when a continue skips the
        // rest.
        if (fds[k++].revents & POLLIN) {
            const int c = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) continue;
            ssh_channel ch = ssh_channel_new(session);
            // Waits for the server's reply. The last two arguments tell the server where the
            // connection came from.
            if (!ch || ssh_channel_open_forward(ch, l.spec.host.c_str(), l.spec.remotePort, "127.0.0.1",
                                                l.spec.localPort) != SSH_OK) {
                Trace(Format("CTSSH: forward to %s:%d refused: %s", l.spec.host.c_str(), l.spec.remotePort,
                             ssh_get_error(session)));
                if (ch) ssh_channel_free(ch);
                ::close(c);
                continue;
            }
            // The loop below already serves the new connection in this pass; it needs no poll
            // entry, because its reads do not block.
            conns.push_back({c, ch, {}});
        }
    }
    char buf[16384];
    for (auto &c : conns) {
        if (c.fd < 0) continue;
        // Socket to channel, keeping to the channel's window so that the shell never stalls.
        if (c.toChannel.empty()) {
            // Reads only when the previous piece is gone, so at most 16384 bytes wait per
            // connection. The rest stays in the kernel, where TCP slows the client down.
            const ssize_t n = ::read(c.fd, buf, sizeof buf);
            if (n > 0)
                c.toChannel.assign(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                Trace(n == 0 ? std::string("CTSSH: forward client closed")
                             : Format("CTSSH: forward client closed: %s", std::strerror(errno)));
                CloseConn(c);
                continue;
            }
        }
        if (!c.toChannel.empty()) {
            const uint32_t win = ssh_channel_window_size(c.channel);
            // With 16384 bytes waiting and a window of 5000, 5000 are offered and at least 11384
            // stay for later passes. A window of 0 sends nothing this time.
            const size_t take = std::min<size_t>(c.toChannel.size(), win);
            if (take > 0) {
                const int w = ssh_channel_write(c.channel, c.toChannel.data(), static_cast<uint32_t>(take));
                if (w < 0) {
                    CloseConn(c);
                    // The channel is freed and null now, so the reading part below must not run.
                    continue;
                }
                c.toChannel.erase(0, static_cast<size_t>(w));
            }
        }
        // Channel to socket.
        for (;;) {
            const int n = ssh_channel_read_nonblocking(c.channel, buf, sizeof buf, 0);
            if (n == SSH_EOF || n < 0) {
                CloseConn(c);
                break;
            }
            if (n == 0) {
                // Zero bytes can mean a quiet channel or a finished one; only the second closes
                // the connection.
                if (ssh_channel_is_eof(c.channel)) CloseConn(c);
                break;
            }
            if (!WriteToForwardSocket(c.fd, buf, static_cast<size_t>(n))) {
                Trace(Format("CTSSH: forward client closed: %s", std::strerror(errno)));
                CloseConn(c);
                break;
            }
        }
    }
    // Removal waits until here, since erasing inside the loop would invalidate its reference and
    // iterators.
    std::erase_if(conns, [](const ForwardConn &c) { return c.fd < 0; });
}

// Takes the session from the first handshake to a running channel. On false, LastError-style state
// in m_lastError is 971 for a failed connect, 1 for other failures already reported as fatal, and
// 0 otherwise, as when the user declines the key. Handles made so far stay until Close. The
// caller's config is changed on the way: a typed user name or password is stored in it, and a
// refused password is wiped.
bool SshSession::Start(SshConfig &config, SshPrompter &prompter)
{
    // The configuration is only borrowed while the session starts.
    struct Release {
        Impl *m;
        ~Release() { m->cfg = nullptr; }
    } release{m.get()};
    m->cfg = &config;
    m->prompt = &prompter;
    m_lastError = 0;
    m->Trace("Starting ssh session");
    ssh_init();
    m->session = ssh_new();
    if (!m->session) return false;
    if (config.user.empty()) {
        config.user = prompter.AskText("                ", false);
        if (config.user.empty()) {
            prompter.Report(true, "Unable to continue without a username.");
            m_lastError = 1;
            return false;
        }
    }
    ssh_session s = m->session;
    const int verbosity = config.logLevel;
    const std::string known = config.sshDir + "/known_hosts";
    int yes = 1, no = 0;
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);   // settings come from the connection only
    ssh_options_set(s, SSH_OPTIONS_SSH_DIR, config.sshDir.c_str());
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
    ssh_options_set(s, SSH_OPTIONS_HOST, config.host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &config.port);
    ssh_options_set(s, SSH_OPTIONS_USER, config.user.c_str());
    ssh_options_set(s, SSH_OPTIONS_SSH2, &yes);
    // Without TCP_NODELAY small channel writes wait for delayed acknowledgements and bulk
    // writes crawl.
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes);
    // Bounds each blocking step of the connect and the login, so that a silent server cannot
    // hold the connection's thread for ever.
    long timeoutSeconds = config.timeoutSeconds > 0 ? config.timeoutSeconds : 30;
    // libssh reads this option as a long, hence the local variable. A setting of zero or less has
    // become 30 seconds.
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
    // With a descriptor given, libssh talks over that connected socket instead of opening its own.
    if (config.fd >= 0) {
        socket_t fd = config.fd;
        ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    }
    m->Trace("Connecting...");
    // The connect and login calls below wait for their replies. Later reads use the non-blocking
    // call instead.
    ssh_set_blocking(s, 1);
    if (ssh_connect(s) != SSH_OK) {
        prompter.Report(true, Format("Error connecting to %s: %s", config.host.c_str(), ssh_get_error(s)));
        m_lastError = 971;
        return false;
    }
    // The host key must be settled before the login, so that no password goes to a server that has
    // not been accepted.
    if (!m->VerifyKnownHost(m_lastError)) return false;
    if (!m->Authenticate(m_lastError)) return false;

    m->channel = ssh_channel_new(s);
    // Each branch runs only if the ones before it did not fail. "sftp" asks for the subsystem,
    // "noshell" for nothing, any other text is executed as a command, and an empty command gets a
    // pty and then a shell.
    const char *failure = nullptr;
    if (!m->channel)
        failure = "channel_new failed";
    else if (ssh_channel_open_session(m->channel) != SSH_OK)
        failure = "channel_open_session failed";
    else if (config.command == "sftp") {
        if (ssh_channel_request_subsystem(m->channel, "sftp") != SSH_OK) failure = "channel_request_subsystem failed";
    } else if (config.command == "noshell") {
        // The channel carries nothing: the session is there for its forwards, and the channel
        // tells when the server ends it.
    } else if (!config.command.empty()) {
        if (ssh_channel_request_exec(m->channel, config.command.c_str()) != SSH_OK) failure = "channel_request_exec failed";
    } else if (ssh_channel_request_pty_size(m->channel, config.terminalType.c_str(), config.cols, config.rows) != SSH_OK)
        failure = "channel_request_pty failed";
    else if (ssh_channel_request_shell(m->channel) != SSH_OK)
        failure = "channel_request_shell failed";
    if (failure) {
        m->Trace(failure);
        if (m->ReportIfLost(m_lastError)) return false;
        prompter.Report(true, Format("The remote shell could not be started (%s).", failure));
        m_lastError = 1;
        return false;
    }
    // Shown for an interactive shell only: WriteText goes into the data stream, where the banner
    // would mix with SFTP packets or a command's output.
    if (char *banner = config.command.empty() ? ssh_get_issue_banner(s) : nullptr) {
        prompter.WriteText(banner);
        ssh_string_free_char(banner);
    }
    // Comes last, so that a local port starts listening only when the session can carry its
    // connections.
    m->OpenForwards();
    m->Trace("Beginning read");
    return true;
}

// Reads until nothing is left at the moment and passes each piece to sink; with no sink the data
// is dropped. False means the channel has ended or failed, and eof is set.
bool SshSession::Impl::DrainChannel(const std::function<void(const char *, size_t)> &sink)
{
    char buf[65536];
    for (;;) {
        const int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, 0);
        if (n < 0) {
            eof = true;
            return false;
        }
        if (n == 0) {
            if (ssh_channel_is_eof(channel) || !ssh_channel_is_open(channel)) {
                eof = true;
                return false;
            }
            return true;
        }
        if (sink) sink(buf, static_cast<size_t>(n));
    }
}

// One turn of the session, waiting up to timeoutMs for activity on the connection or a forward.
// False means the session is over or poll failed, and the owner should stop pumping.
bool SshSession::Pump(int timeoutMs)
{
    if (!m->channel || m->eof) return false;
    m->TakePending();
    std::vector<pollfd> fds;
    fds.push_back({Fd(), POLLIN, 0});
    for (const auto &l : m->listeners) fds.push_back({l.fd, POLLIN, 0});
    for (const auto &c : m->conns) fds.push_back({c.fd, POLLIN, 0});
    // Data libssh already buffered is not visible to poll: look first.
    if (!m->DrainChannel(onData)) return false;
    const int r = ::poll(fds.data(), fds.size(), timeoutMs);
    // After an interrupted poll the turn goes on: revents are still zero, so no listener looks
    // ready.
    if (r < 0 && errno != EINTR) return false;
    if (!m->DrainChannel(onData)) return false;
    // Entry 0 is the session's own socket, so the listeners start at 1.
    if (!m->listeners.empty() || !m->conns.empty()) m->ServiceForwards(fds, 1);
    return true;
}

// Sends everything or returns false, in pieces that fit the channel's window. With 100000 bytes
// and a window of 70000, the first piece is at most 65536; if it is taken whole, 4464 of the
// window remain for the next. onData may be called from inside this function.
bool SshSession::Write(const char *data, size_t len)
{
    if (!m->channel || m->eof) return false;
    size_t off = 0;
    while (off < len) {
        const uint32_t win = ssh_channel_window_size(m->channel);
        if (win == 0) {
            // Let the server's replies in (and its window adjustments) before writing more.
            if (!m->DrainChannel(onData)) return false;
            pollfd p{Fd(), POLLIN, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        const size_t take = std::min<size_t>({len - off, win, 65536});
        const int w = ssh_channel_write(m->channel, data + off, static_cast<uint32_t>(take));
        if (w < 0) {
            m->prompt->Trace(0x4802, Format("CTSSH::Comout: ssh_channel_write() error, %d %s",
                                            ssh_get_error_code(m->session), ssh_get_error(m->session)));
            return false;
        }
        off += static_cast<size_t>(w);
        // Taking output in after each piece keeps the server from stalling on replies that nobody
        // reads. It also means false can come back although the last byte was accepted.
        if (!m->DrainChannel(onData)) return false;
    }
    return true;
}

// Ignored without an open channel. It uses the libssh session directly, so it must be called on
// the session's thread.
void SshSession::ChangeWindowSize(int cols, int rows)
{
    if (m->channel && ssh_channel_is_open(m->channel)) ssh_channel_change_pty_size(m->channel, cols, rows);
}

// Channels go before the session they belong to, because ssh_free also disposes of the channels it
// still holds. Handles are nulled and lists emptied, so calling it again does nothing.
void SshSession::Close()
{
    for (auto &c : m->conns) m->CloseConn(c);
    m->conns.clear();
    {
        // Other threads may still be in AddForward, RemoveForward or ListeningPorts.
        std::lock_guard<std::mutex> g(m->pendingMu);
        for (auto &l : m->listeners)
            if (l.fd >= 0) ::close(l.fd);
        m->listeners.clear();
        for (auto &l : m->added) ::close(l.fd);
        m->added.clear();
        m->removed.clear();
    }
    if (m->channel) {
        if (ssh_channel_is_open(m->channel)) {
            ssh_channel_send_eof(m->channel);
            ssh_channel_close(m->channel);
        }
        ssh_channel_free(m->channel);
        m->channel = nullptr;
    }
    if (m->session) {
        ssh_disconnect(m->session);
        ssh_free(m->session);
        m->session = nullptr;
    }
}

}  // namespace zelcom
