// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CSocketStreamPair.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
