// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CListeningSocket.h"

#include "sync/Logging.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a listener out of file descriptors waits before it tries again.
constexpr int kDescriptorBackoffMs = 200;

} // namespace

const char* CListeningSocket::describe(Error error)
{
    switch (error) {
    case Error::Create:
        return "cannot create a TCP socket";
    case Error::Option:
        return "cannot set address reuse";
    case Error::Bind:
        return "cannot bind the port";
    case Error::Listen:
        return "cannot listen";
    case Error::LocalAddress:
        return "cannot read the bound address";
    }
    return "unknown error";
}

// The steps run in a fixed order, each with its own error. Once the descriptor exists, every
// failure goes through fail(), which closes it; on success the new object owns it.
Result<std::unique_ptr<CListeningSocket>, CListeningSocket::Error> CListeningSocket::create(quint16 port)
{
    using R = Result<std::unique_ptr<CListeningSocket>, Error>;
    // Non-blocking, so that accept() returns when the queue is empty instead of stalling the main
    // loop.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return R::failure(Error::Create);
    auto fail = [fd](Error e) {
        // close() may overwrite errno, so the cause is kept for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return R::failure(e);
    };
    // Must precede bind(): it lets a restarted server take its port while old connections linger
    // in TIME_WAIT.
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
        return fail(Error::Option);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
        return fail(Error::Bind);
    if (::listen(fd, SOMAXCONN) < 0)
        return fail(Error::Listen);
    // Reads back the real port: a request for 0 may give 40123, which arrives in network byte
    // order.
    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) < 0)
        return fail(Error::LocalAddress);
    return std::unique_ptr<CListeningSocket>(new CListeningSocket(fd, ntohs(bound.sin_port)));
}

CListeningSocket::CListeningSocket(int fd, quint16 port)
    : m_fd(fd)
    , m_port(port)
    , m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this))
    , m_backoff(new QTimer(this))
{
    m_backoff->setSingleShot(true);
    m_backoff->setInterval(kDescriptorBackoffMs);
    // Connections still queued keep the descriptor readable, so enabling the notifier announces
    // them again.
    connect(m_backoff, &QTimer::timeout, this, [this] { m_notifier->setEnabled(true); });
    connect(m_notifier, &QSocketNotifier::activated, this, &CListeningSocket::acceptReady);
}

CListeningSocket::~CListeningSocket()
{
    // The notifier is a child, deleted only after this body, so it must stop watching before the
    // descriptor number is freed for reuse.
    m_notifier->setEnabled(false);
    ::close(m_fd);
}

std::optional<CListeningSocket::Accepted> CListeningSocket::accept()
{
    for (;;) {
        // On Linux the accepted socket does not inherit the listener's non-blocking mode.
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Accepted accepted;
            accepted.nativeHandle = fd;
            // The address area is as large as any address the system reports; a longer
            // one would be cut, so it counts as unreadable.
            alignas(sockaddr_storage) char area[256];
            socklen_t length = 255;
            // getpeername() reports the full length even when it cuts the address; an IPv4 peer
            // gives 16 bytes. If the call fails, for instance because the peer has already left,
            // the connection is still returned without an address.
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(area), &length) == 0 && length <= 255)
                accepted.address = QByteArray(area, qsizetype(length));
            return accepted;
        }
        switch (errno) {
        // Neither error means the queue is empty, so the next connection is tried at once.
        case EINTR:
        case ECONNABORTED:
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            qCWarning(lcSync) << "cannot accept a connection:" << std::strerror(errno) << "- pausing the listener";
            // The waiting connection stays queued and would fire the notifier continuously; the
            // timer turns it on again after 200 ms.
            m_notifier->setEnabled(false);
            m_backoff->start();
            return std::nullopt;
        // An empty queue (EAGAIN) ends here, as do other errors, so the caller cannot tell them
        // apart.
        default:
            return std::nullopt;
        }
    }
}
