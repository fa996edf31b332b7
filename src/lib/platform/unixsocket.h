// What every same-user Unix-socket service here (DDE, cross-process requests, automation) does
// alike: a private folder under the user's run-time folder, socket addresses, the peer's user
// check and a bounded send.
#pragma once

#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace plat {

// "<userRuntimeDir>/<name>", made if missing and kept 0700.
std::string privateRuntimeFolder(std::string_view name);

// False when the path does not fit an AF_UNIX address.
bool fillUnixAddress(const std::string &path, sockaddr_un *a);

// True when the connected peer runs as this process's effective user; its process id in *pid.
bool peerIsSameUser(int fd, pid_t *pid = nullptr);

// Sends all of `bytes` on a (possibly non-blocking) socket within `timeoutMs`: a peer that stops
// reading ends the send with false rather than holding the caller.
bool sendAllWithin(int fd, std::string_view bytes, int timeoutMs);

}  // namespace plat
