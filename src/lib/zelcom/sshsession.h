// One interactive SSH-2 client session over libssh: connect (directly or over a socket that a
// proxy connection already opened), host-key check against known_hosts, authentication,
// a pseudo-terminal with a shell, and local port forwards.
//
// Everything the user must answer is asked through SshPrompter, which the connection maps onto
// its data stream. The session is used from one thread only (libssh sessions are not shared).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelcom {

// Overwrites a secret's bytes before clearing it, so it does not linger in released memory.
void WipeSecret(std::string &s);
// True when the path names an existing folder (false for an empty path).
bool IsDirectoryPath(const std::string &p);

// Writes all of `data` to a forward's socket, waiting while its buffer is full. False when the
// client went away (EPIPE, a reset): that forward ends, and no SIGPIPE is raised.
bool WriteToForwardSocket(int fd, const char *data, size_t length);

// Types of forward entries: 1 local (listen here, connect from the server's side).
enum SshForwardType { SSH_FORWARD_LOCAL = 1, SSH_FORWARD_REMOTE = 2, SSH_FORWARD_DYNAMIC = 3 };

struct SshForward {
    int localPort = 0;
    std::string host;
    int remotePort = 0;
    int type = 0;
};

struct SshConfig {
    std::string host;
    int port = 22;
    std::string user;
    std::string password;       // also the private-key passphrase
    std::string terminalType = "ansi";
    int cols = 80, rows = 24;
    std::string keySpec;        // private-key text, key file path, or (when a folder) nothing
    std::string sshDir;         // folder of known_hosts and the default identities
    int fd = -1;                // socket already connected (directly or through a proxy); -1 lets libssh connect
    long timeoutSeconds = 30;   // bound of each blocking step of the key exchange and the login
    int logLevel = 0;
    std::vector<SshForward> forwards;
    // What the session channel carries: empty for a pseudo-terminal with the login shell,
    // "sftp" for the SFTP subsystem, "noshell" for nothing at all (the session serves its port
    // forwards only), any other text a remote command run without a terminal. All but the
    // first are byte streams: no banner or other text is mixed into them.
    std::string command;
};

class SshPrompter {
public:
    virtual ~SshPrompter() = default;
    // Writes the prompt into the data stream and returns the line the user typed. With `hide`
    // the typed characters are neither echoed nor traced.
    virtual std::string AskText(const std::string &prompt, bool hide) = 0;
    // A message for the user (fatal ends the session); also traced.
    virtual void Report(bool fatal, const std::string &message) = 0;
    // Text for the user (the server's issue banner).
    virtual void WriteText(const std::string &text) = 0;
    virtual void Trace(unsigned mask, const std::string &line) = 0;
    // A question was abandoned (the connection is being stopped): no answer will come, and the
    // session must not go on to the host with an empty one.
    virtual bool Aborted() const { return false; }
};

// SHA-256 fingerprint text of a host key file's key, as ssh-keygen -l prints it ("SHA256:...").
std::string SshFingerprintOfPublicKeyFile(const std::string &path);

class SshSession {
public:
    SshSession();
    ~SshSession();
    SshSession(const SshSession &) = delete;
    SshSession &operator=(const SshSession &) = delete;

    // Connect, check the host key, authenticate, open the channel (see SshConfig::command). The
    // config is used during the call only; answers typed for user and password are stored in it.
    // False when the session cannot be used; LastError() then tells why (971 connect failed,
    // 1 after a fatal message, 0 otherwise).
    bool Start(SshConfig &config, SshPrompter &prompter);

    // Channel data for the client arrives through this callback (from Pump and Write).
    std::function<void(const char *, size_t)> onData;

    // Moves what is waiting: channel data to onData, forwarded connections both ways.
    // Waits up to timeoutMs for something to happen. False when the channel has ended.
    bool Pump(int timeoutMs);
    // Writes client bytes to the channel; keeps reading while the server's window is closed so
    // that a peer echoing a large block cannot deadlock both directions. False on failure.
    bool Write(const char *data, size_t len);
    void ChangeWindowSize(int cols, int rows);
    void Close();

    int LastError() const { return m_lastError; }
    int Fd() const;
    bool Open() const;
    // Local ports that are listening for forwards (after Start).
    std::vector<int> ListeningPorts() const;
    // A local forward added or removed while the session runs; callable from any thread. The
    // port listens (on the loopback address) when AddForward returns true; the session's thread
    // takes its connections from its next pass. Removing closes the listening socket only:
    // connections already made run to their end.
    bool AddForward(const SshForward &forward, std::string *error = nullptr);
    bool RemoveForward(const SshForward &forward);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
    int m_lastError = 0;
};

}  // namespace zelcom
