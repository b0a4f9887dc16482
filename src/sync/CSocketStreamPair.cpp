// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CSocketStreamPair.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

Result<std::unique_ptr<CSocketStreamPair>, CSocketStreamPair::Error> CSocketStreamPair::create(int nativeHandle)
{
    using R = Result<std::unique_ptr<CSocketStreamPair>, Error>;
    if (nativeHandle < 0)
        return R::failure(Error::InvalidHandle);
    const int flags = ::fcntl(nativeHandle, F_GETFL);
    if (flags < 0 || ::fcntl(nativeHandle, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(nativeHandle);
        return R::failure(Error::NonBlocking);
    }
    // A response head and its body go out in separate writes; without this the last
    // small segment would wait for the peer's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(nativeHandle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<CSocketStreamPair>(new CSocketStreamPair(nativeHandle));
}

CSocketStreamPair::CSocketStreamPair(int nativeHandle)
    : m_fd(nativeHandle)
    , m_input(new QSocketNotifier(nativeHandle, QSocketNotifier::Read, this))
    , m_output(new QSocketNotifier(nativeHandle, QSocketNotifier::Write, this))
{
    m_input->setEnabled(false);
    m_output->setEnabled(false);
    connect(m_input, &QSocketNotifier::activated, this, &CSocketStreamPair::hasBytesAvailable);
    connect(m_output, &QSocketNotifier::activated, this, &CSocketStreamPair::canAcceptBytes);
}

CSocketStreamPair::~CSocketStreamPair()
{
    close();
}

CSocketStreamPair::IOResult CSocketStreamPair::read(char* buffer, qsizetype maxLength)
{
    if (m_fd < 0)
        return { IOResult::Kind::Failed, 0, EBADF };
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size_t(maxLength), 0);
        if (n > 0)
            return { IOResult::Kind::Bytes, qsizetype(n) };
        if (n == 0)
            return { IOResult::Kind::End };
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return { IOResult::Kind::WouldBlock };
        return { IOResult::Kind::Failed, 0, errno };
    }
}

CSocketStreamPair::IOResult CSocketStreamPair::write(const char* data, qsizetype length)
{
    if (m_fd < 0)
        return { IOResult::Kind::Failed, 0, EBADF };
    for (;;) {
        const ssize_t n = ::send(m_fd, data, size_t(length), MSG_NOSIGNAL);
        if (n >= 0)
            return { IOResult::Kind::Bytes, qsizetype(n) };
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return { IOResult::Kind::WouldBlock };
        return { IOResult::Kind::Failed, 0, errno };
    }
}

namespace {

// sendfile(2) takes no MSG_NOSIGNAL, and a peer that went away makes the kernel raise
// SIGPIPE at the calling thread, which by default ends the process. While one of these
// lives, SIGPIPE is blocked for this thread only (the process's handlers and the other
// threads are left alone); a SIGPIPE the call raised meanwhile is taken off before the
// mask is restored, so it is never delivered.
class SigPipeHeld {
public:
    SigPipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t before;
        ::pthread_sigmask(SIG_BLOCK, &m_pipe, &before);
        // Already blocked by someone else: a pending SIGPIPE may be theirs, so it stays.
        m_held = !sigismember(&before, SIGPIPE);
    }
    ~SigPipeHeld()
    {
        if (!m_held)
            return;
        if (m_raised) {
            const timespec now {};
            while (::sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) { }
        }
        ::pthread_sigmask(SIG_UNBLOCK, &m_pipe, nullptr);
    }
    SigPipeHeld(const SigPipeHeld&) = delete;
    SigPipeHeld& operator=(const SigPipeHeld&) = delete;

    // The call failed with EPIPE: the kernel raised SIGPIPE.
    void raised() { m_raised = true; }

private:
    sigset_t m_pipe {};
    bool m_held = false;
    bool m_raised = false;
};

} // namespace

CSocketStreamPair::IOResult CSocketStreamPair::sendFile(int fileHandle, qint64* offset, qsizetype length)
{
    if (m_fd < 0)
        return { IOResult::Kind::Failed, 0, EBADF };
    SigPipeHeld held;
    for (;;) {
        off_t position = off_t(*offset);
        const ssize_t n = ::sendfile(m_fd, fileHandle, &position, size_t(length));
        if (n >= 0) {
            *offset = qint64(position);
            return { IOResult::Kind::Bytes, qsizetype(n) };
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return { IOResult::Kind::WouldBlock };
        if (error == EPIPE)
            held.raised();
        return { IOResult::Kind::Failed, 0, error };
    }
}

void CSocketStreamPair::setInputEnabled(bool enabled)
{
    if (m_fd >= 0 && m_input->isEnabled() != enabled)
        m_input->setEnabled(enabled);
}

void CSocketStreamPair::setOutputEnabled(bool enabled)
{
    if (m_fd >= 0 && m_output->isEnabled() != enabled)
        m_output->setEnabled(enabled);
}

bool CSocketStreamPair::isOutputEnabled() const
{
    return m_fd >= 0 && m_output->isEnabled();
}

void CSocketStreamPair::shutdownOutput()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

void CSocketStreamPair::close()
{
    if (m_fd < 0)
        return;
    m_input->setEnabled(false);
    m_output->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
}
