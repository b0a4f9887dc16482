// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CNetService.h"

#include "sync/AvahiQtPoll.h"
#include "sync/Logging.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QMetaObject>
#include <QTimer>

#include <functional>

namespace {

QString withoutTrailingDot(const QString& text)
{
    return text.endsWith(u'.') ? text.chopped(1) : text;
}

// Owns an AvahiStringList for the length of a call.
class TxtList {
public:
    explicit TxtList(const QMap<QString, QString>& txt)
    {
        // avahi_string_list_add prepends, so the pairs go in backwards to come out in
        // key order.
        for (auto it = txt.constEnd(); it != txt.constBegin();) {
            --it;
            m_list = avahi_string_list_add_pair(m_list, it.key().toUtf8().constData(), it.value().toUtf8().constData());
        }
    }
    ~TxtList() { avahi_string_list_free(m_list); }
    TxtList(const TxtList&) = delete;
    TxtList& operator=(const TxtList&) = delete;
    AvahiStringList* get() const { return m_list; }

private:
    AvahiStringList* m_list = nullptr;
};

} // namespace

struct CNetService::Private {
    Private(CNetService* owner, const QString& domain, const QString& type, const QString& name, quint16 port)
        : q(owner)
        , domain(withoutTrailingDot(domain))
        , type(withoutTrailingDot(type))
        , requestedName(name)
        , port(port)
    {
    }

    CNetService* q;
    QString domain;
    QString type;
    QString requestedName;
    QString currentName; // empty until a registration picks one
    quint16 port;
    QMap<QString, QString> txt;

    AvahiQtPoll poll;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool wanted = false;
    bool published = false;
    bool gaveUp = false; // the registration failed; the next publish() starts afresh
    bool reportedUnavailable = false;
    // Bumped by stop(): a queued signal from an earlier publication is then dropped.
    quint64 generation = 0;
    QTimer busRetry;

    void start();
    void teardown();
    void clientStateChanged(AvahiClient* c, AvahiClientState state);
    void groupStateChanged(AvahiEntryGroup* g, AvahiEntryGroupState state);
    void registerService(AvahiClient* c);
    void takeAlternativeName();
    void reportUnavailable(const QString& why);
    void failed(const QString& reason);
    void emitLater(std::function<void()> emission);

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata)
    {
        static_cast<Private*>(userdata)->clientStateChanged(c, state);
    }
    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata)
    {
        static_cast<Private*>(userdata)->groupStateChanged(g, state);
    }
};

// Signals go out from the event loop, never from inside an Avahi call-back: a slot may
// stop or destroy the service, which frees the Avahi objects that are calling us.
void CNetService::Private::emitLater(std::function<void()> emission)
{
    const quint64 expected = generation;
    QMetaObject::invokeMethod(
        q,
        [this, expected, emission = std::move(emission)] {
            if (generation == expected)
                emission();
        },
        Qt::QueuedConnection);
}

void CNetService::Private::start()
{
    if (!wanted || client)
        return;
    int error = AVAHI_OK;
    // NO_FAIL: when the daemon is not running (yet) the client waits for it in the
    // CONNECTING state instead of failing.
    client = avahi_client_new(poll.poll(), AVAHI_CLIENT_NO_FAIL, &Private::clientCallback, this, &error);
    if (!client) {
        reportUnavailable(
            QStringLiteral("no connection to the system bus (%1)").arg(QString::fromUtf8(avahi_strerror(error))));
        busRetry.start();
    }
}

void CNetService::Private::teardown()
{
    busRetry.stop();
    if (group) {
        avahi_entry_group_free(group); // withdraws the records
        group = nullptr;
    }
    if (client) {
        avahi_client_free(client);
        client = nullptr;
    }
    published = false;
}

void CNetService::Private::reportUnavailable(const QString& why)
{
    if (reportedUnavailable)
        return;
    reportedUnavailable = true;
    qCInfo(lcSync).noquote() << "DNS-SD:" << why << "- the service" << type << "on port" << port
                             << "is not advertised until the Avahi daemon is reachable";
}

void CNetService::Private::failed(const QString& reason)
{
    qCWarning(lcSync).noquote() << "DNS-SD: publishing" << (currentName.isEmpty() ? requestedName : currentName) << type
                                << "failed:" << reason;
    published = false;
    gaveUp = true;
    emitLater([this, reason] { emit q->didNotPublish(reason); });
}

void CNetService::Private::clientStateChanged(AvahiClient* c, AvahiClientState state)
{
    // This runs inside avahi_client_new() too, before `client` is assigned: use `c`.
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        reportedUnavailable = false;
        registerService(c);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host's own name is being (re)negotiated; the records go out again once the
        // server runs.
        if (group)
            avahi_entry_group_reset(group);
        published = false;
        break;
    case AVAHI_CLIENT_CONNECTING:
        reportUnavailable(QStringLiteral("the Avahi daemon is not running"));
        break;
    case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(c);
        // The client is unusable: its entry group went with it. Free both from the
        // event loop (not inside Avahi's own dispatch) and wait for the daemon again.
        group = nullptr;
        published = false;
        reportUnavailable(QStringLiteral("lost the Avahi daemon (%1)").arg(QString::fromUtf8(avahi_strerror(error))));
        QMetaObject::invokeMethod(
            q,
            [this, c] {
                if (client != c)
                    return;
                avahi_client_free(client);
                client = nullptr;
                start();
            },
            Qt::QueuedConnection);
        break;
    }
    }
}

void CNetService::Private::registerService(AvahiClient* c)
{
    if (!wanted)
        return;
    if (!group) {
        group = avahi_entry_group_new(c, &Private::groupCallback, this);
        if (!group) {
            failed(QString::fromUtf8(avahi_strerror(avahi_client_errno(c))));
            return;
        }
    } else if (!avahi_entry_group_is_empty(group)) {
        avahi_entry_group_reset(group);
    }
    if (currentName.isEmpty())
        currentName = requestedName.isEmpty() ? QString::fromUtf8(avahi_client_get_host_name(c)) : requestedName;

    const QByteArray typeBytes = type.toUtf8();
    const QByteArray domainBytes = domain.toUtf8();
    const TxtList txtList(txt);
    // A name already registered on this daemon is refused at once; one taken elsewhere
    // on the network shows up later as a collision of the group. Both take the next
    // alternative name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
            AvahiPublishFlags(0), currentName.toUtf8().constData(), typeBytes.constData(),
            domain.isEmpty() ? nullptr : domainBytes.constData(), nullptr, port, txtList.get());
        if (result == AVAHI_ERR_COLLISION) {
            takeAlternativeName();
            continue;
        }
        if (result < 0) {
            failed(QString::fromUtf8(avahi_strerror(result)));
            return;
        }
        const int committed = avahi_entry_group_commit(group);
        if (committed < 0)
            failed(QString::fromUtf8(avahi_strerror(committed)));
        return;
    }
    failed(QStringLiteral("no free alternative name"));
}

void CNetService::Private::takeAlternativeName()
{
    char* alternative = avahi_alternative_service_name(currentName.toUtf8().constData());
    const QString next = QString::fromUtf8(alternative);
    avahi_free(alternative);
    qCInfo(lcSync).noquote() << "DNS-SD: the name" << currentName << "is taken; trying" << next;
    currentName = next;
}

void CNetService::Private::groupStateChanged(AvahiEntryGroup* g, AvahiEntryGroupState state)
{
    if (g != group && group)
        return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: {
        published = true;
        const QString established = currentName;
        qCInfo(lcSync).noquote() << "DNS-SD: published" << established << type << "on port" << port;
        emitLater([this, established] { emit q->didPublish(established); });
        break;
    }
    case AVAHI_ENTRY_GROUP_COLLISION:
        published = false;
        takeAlternativeName();
        if (client)
            registerService(client);
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        failed(QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g)))));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

CNetService::CNetService(const QString& domain, const QString& type, const QString& name, quint16 port, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, domain, type, name, port))
{
    d->busRetry.setInterval(Timeouts().busRetry);
    d->busRetry.setSingleShot(true);
    connect(&d->busRetry, &QTimer::timeout, this, [this] { d->start(); });
}

CNetService::~CNetService()
{
    stop();
}

void CNetService::setTimeouts(const Timeouts& timeouts)
{
    d->busRetry.setInterval(timeouts.busRetry);
}

void CNetService::setTXTRecord(const QMap<QString, QString>& txt)
{
    d->txt = txt;
    if (!d->group || avahi_entry_group_is_empty(d->group))
        return;
    const TxtList txtList(txt);
    const int result = avahi_entry_group_update_service_txt_strlst(d->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
        AvahiPublishFlags(0), d->currentName.toUtf8().constData(), d->type.toUtf8().constData(),
        d->domain.isEmpty() ? nullptr : d->domain.toUtf8().constData(), txtList.get());
    if (result < 0)
        qCWarning(lcSync).noquote() << "DNS-SD: the TXT record of" << d->currentName
                                    << "could not be updated:" << avahi_strerror(result);
}

void CNetService::publish()
{
    if (d->wanted && !d->gaveUp)
        return;
    if (d->gaveUp)
        stop();
    d->gaveUp = false;
    d->wanted = true;
    // A new publication starts from the name asked for, not from an alternative that an
    // earlier one had to take.
    d->currentName.clear();
    // Asynchronous, as promised: the client is made from the event loop.
    const quint64 expected = d->generation;
    QMetaObject::invokeMethod(
        this,
        [this, expected] {
            if (d->generation == expected)
                d->start();
        },
        Qt::QueuedConnection);
}

void CNetService::stop()
{
    if (!d->wanted && !d->client)
        return;
    const bool wasPublished = d->published;
    d->wanted = false;
    ++d->generation;
    d->teardown();
    if (wasPublished)
        qCInfo(lcSync).noquote() << "DNS-SD: withdrew" << d->currentName << d->type;
}

QString CNetService::name() const
{
    return d->currentName.isEmpty() ? d->requestedName : d->currentName;
}

bool CNetService::isPublished() const
{
    return d->published;
}
