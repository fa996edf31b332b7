// TLS client session over a connected TCP socket (OpenSSL).
//
// The peer must present a certificate that verifies against the trust store (the system's
// default store; OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR environment settings point it at another
// one) and that matches the host name, or the IP address when the host is given as one.
// Reads and writes may come from two threads at once (the connection's read and write
// threads); every call into the TLS library is serialised, and the socket is driven in
// non-blocking mode so that a waiting read never holds the lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace zelcom {

class TlsSession {
public:
    // Runs the handshake on `fd` (a connected socket) and checks the peer. Null with `error`
    // filled when the handshake or the check fails; the socket is then unusable for the session.
    static std::unique_ptr<TlsSession> Connect(int fd, const std::string &host, std::string &error,
                                               int timeoutMs = 15000);
    ~TlsSession();
    TlsSession(const TlsSession &) = delete;
    TlsSession &operator=(const TlsSession &) = delete;

    static constexpr int kTimeout = -4;
    // > 0 bytes read; 0 the peer closed; -1 error; kTimeout nothing within timeoutMs.
    int Read(void *buf, int len, int timeoutMs);
    static constexpr int kWantRead = -2, kWantWrite = -3;
    // One read without waiting: > 0 bytes, 0 the peer closed, kWantRead / kWantWrite (wait for
    // the socket and call again), or -1 failed.
    int ReadOnce(void *buf, int len);
    // Writes all bytes; returns len, or -1 on error.
    int Write(const void *buf, int len);
    // Bytes already decrypted and waiting.
    bool HasPending() const;
    std::string Version() const;

private:
    TlsSession() = default;
    mutable std::mutex m_lock;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    int m_fd = -1;
};

// Text of the most recent TLS library errors of this thread (and clears them).
std::string TlsErrorText();

}  // namespace zelcom
