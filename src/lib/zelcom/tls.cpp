/*
 * Opens a TLS client session on a connected socket and moves bytes through it. Connect sets up the
 * peer checks before the handshake starts and leaves the socket non-blocking, which the read and
 * write methods rely on: they hold the lock for one library attempt, then wait or return with it
 * released. The descriptor stays the caller's to close, since destroying the session frees only
 * the library objects.
 */
#include "zelcom/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <chrono>

namespace zelcom {

namespace {

// True for any reported event, including an error or hang-up, so the caller must repeat its TLS
// call to learn the outcome.
bool WaitFd(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// Accepts bare literals only: "::1" counts as an address, while "[::1]" is treated as a name. The
// 16 bytes fit an IPv6 address, the larger of the two.
bool IsIpAddress(const std::string &host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// Drains the queue oldest first, joining entries with "; "; an empty queue gives an empty string.
std::string TlsErrorText()
{
    std::string text;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

std::unique_ptr<TlsSession> TlsSession::Connect(int fd, const std::string &host, std::string &error,
                                                int timeoutMs)
{
    // Owned from the start, so each early return below frees whatever has been created so far.
    std::unique_ptr<TlsSession> s(new TlsSession);
    s->m_fd = fd;
    // SSL_get_error also looks at this thread's error queue, so stale entries could distort the
    // result.
    ERR_clear_error();
    s->m_ctx = SSL_CTX_new(TLS_client_method());
    if (!s->m_ctx) {
        error = "cannot create the TLS context: " + TlsErrorText();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(s->m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(s->m_ctx, SSL_OP_ALL);
    SSL_CTX_set_verify(s->m_ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(s->m_ctx) != 1) {
        error = "cannot load the trust store: " + TlsErrorText();
        return nullptr;
    }
    s->m_ssl = SSL_new(s->m_ctx);
    if (!s->m_ssl || SSL_set_fd(s->m_ssl, fd) != 1) {
        error = "cannot create the TLS session: " + TlsErrorText();
        return nullptr;
    }
    // OpenSSL skips the name check when given an empty name, so this has to stop here.
    if (host.empty()) {
        error = "no host name to check the certificate against";
        return nullptr;
    }
    X509_VERIFY_PARAM *param = SSL_get0_param(s->m_ssl);
    if (IsIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        // Refuses partial wildcards such as w*.example.com; a whole-label *.example.com can still
        // match.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(s->m_ssl, host.c_str());
        SSL_set_tlsext_host_name(s->m_ssl, host.c_str());   // server name indication
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);

    // One deadline covers the whole handshake: with 15000 ms, if 4000 have passed, the next wait
    // gets at most 11000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int r = SSL_connect(s->m_ssl);
        if (r == 1) break;
        const int e = SSL_get_error(s->m_ssl, r);
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && left > 0 &&
            WaitFd(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left))
            continue;
        // Looked at first because a rejected certificate also makes SSL_connect fail, and this
        // gives the more specific reason.
        const long v = SSL_get_verify_result(s->m_ssl);
        if (v != X509_V_OK)
            error = std::string("certificate check failed: ") + X509_verify_cert_error_string(v);
        else if (left <= 0)
            error = "TLS handshake timed out";
        else
            error = "TLS handshake failed: " + TlsErrorText();
        return nullptr;
    }
    // SSL_VERIFY_PEER already aborts on a bad chain or name; this guards a context that
    // someone configured with a permissive callback.
    if (SSL_get_verify_result(s->m_ssl) != X509_V_OK) {
        error = "certificate check failed";
        return nullptr;
    }
    // The verify result is also X509_V_OK when no certificate was sent, hence the separate test.
    // The call returns a counted reference, which must be freed.
    X509 *peer = SSL_get1_peer_certificate(s->m_ssl);
    if (!peer) {
        error = "the host presented no certificate";
        return nullptr;
    }
    X509_free(peer);
    return s;
}

// The lock does not protect the object's lifetime: other threads must have finished with the
// session before it is destroyed.
TlsSession::~TlsSession()
{
    if (m_ssl) {
        std::lock_guard<std::mutex> g(m_lock);
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
    }
    if (m_ctx) SSL_CTX_free(m_ctx);
}

// Polling the socket cannot reveal these bytes, as the library has already taken them off it.
bool TlsSession::HasPending() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return SSL_pending(m_ssl) > 0;
}

std::string TlsSession::Version() const { return m_ssl ? SSL_get_version(m_ssl) : ""; }

// Tries before looking at the clock, so a timeoutMs of 0 still returns data that is ready.
int TlsSession::Read(void *buf, int len, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int r, e;
        {
            std::lock_guard<std::mutex> g(m_lock);
            ERR_clear_error();
            r = SSL_read(m_ssl, buf, len);
            // Must run under the same lock and on the same thread as SSL_read, because it depends
            // on the state that call left.
            e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, r);
        }
        if (r > 0) return r;
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return kTimeout;
        // The result can be ignored: the next SSL_read and the deadline decide what happens.
        WaitFd(m_fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left);
    }
}

int TlsSession::ReadOnce(void *buf, int len)
{
    std::lock_guard<std::mutex> g(m_lock);
    ERR_clear_error();
    const int r = SSL_read(m_ssl, buf, len);
    if (r > 0) return r;
    switch (SSL_get_error(m_ssl, r)) {
    case SSL_ERROR_ZERO_RETURN: return 0;
    case SSL_ERROR_WANT_READ: return kWantRead;
    case SSL_ERROR_WANT_WRITE: return kWantWrite;
    default: return -1;
    }
}

int TlsSession::Write(const void *buf, int len)
{
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < len) {
        int r, e;
        {
            std::lock_guard<std::mutex> g(m_lock);
            ERR_clear_error();
            // A retry after WANT_READ or WANT_WRITE must repeat the same data and length; this
            // holds because done moves only on success.
            r = SSL_write(m_ssl, p + done, len - done);
            e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, r);
        }
        if (r > 0) {
            done += r;
            continue;
        }
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
        // The 1000 ms limits a single wait, not the whole call; the write is then tried again.
        WaitFd(m_fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 1000);
    }
    return len;
}

}  // namespace zelcom
