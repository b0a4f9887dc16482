// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/ServiceBrowser.h"

#include "companion/Logging.h"

#include <QElapsedTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>

namespace {

// Looks for sync servers on the local network through Avahi and blocks the caller until the search
// ends. browse() turns a poll loop by hand, and the call-backs run inside it on the same thread,
// so the Browse record they share needs no lock. Each announced service starts a lookup, whose
// answer adds an entry to the result. The search ends once the first batch is announced and no
// lookup is pending, when the time is up, or on a failure.
constexpr const char* kServiceType = "_murmosync._tcp";

struct Browse {
    AvahiSimplePoll* poll = nullptr;
    QList<ServiceBrowser::Service> found;
    // Lookups started but not yet answered: onBrowsed raises it, onResolved lowers it.
    int resolving = 0;
    bool allForNow = false;
    QString failure;
};

// Gives a null string when the key is absent or has no value. Avahi allocates both halves of the
// pair, so both are freed here.
QString txtValue(AvahiStringList* txt, const char* key)
{
    AvahiStringList* entry = avahi_string_list_find(txt, key);
    if (!entry)
        return QString();
    char* k = nullptr;
    char* value = nullptr;
    if (avahi_string_list_get_pair(entry, &k, &value, nullptr) != 0)
        return QString();
    const QString text = value ? QString::fromUtf8(value) : QString();
    avahi_free(k);
    avahi_free(value);
    return text;
}

void onResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
    const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
    AvahiLookupResultFlags, void* user)
{
    auto* browse = static_cast<Browse*>(user);
    // Counted down for failed lookups too; otherwise one unresolvable service would hold browse()
    // until its time is up.
    --browse->resolving;
    if (event == AVAHI_RESOLVER_FOUND) {
        const QString serviceName = QString::fromUtf8(name);
        // A server reachable over two interfaces is announced once for each; the first answer is
        // kept and later ones of that name are dropped.
        bool known = false;
        for (const auto& service : std::as_const(browse->found))
            known = known || service.name == serviceName;
        if (!known) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            browse->found.append({ serviceName, QString::fromUtf8(hostName), QString::fromLatin1(text), port,
                txtValue(txt, "device"), txtValue(txt, "version") });
        }
    } else {
        qCInfo(lcCompanion) << "could not resolve" << name;
    }
    // Freed after its first answer, so one lookup cannot lower the count twice.
    avahi_service_resolver_free(resolver);
}

void onBrowsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* user)
{
    auto* browse = static_cast<Browse*>(user);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // IPv4 only: that is what the server listens on.
        if (avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type,
                domain, AVAHI_PROTO_INET, AvahiLookupFlags(0), onResolved, browse))
            ++browse->resolving;
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        // Not the end by itself, as lookups started before it may still be pending.
        browse->allForNow = true;
        break;
    case AVAHI_BROWSER_FAILURE:
        browse->failure
            = QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
        break;
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

void onClient(AvahiClient*, AvahiClientState, void*) { }

} // namespace

std::optional<QList<ServiceBrowser::Service>> ServiceBrowser::browse(std::chrono::milliseconds wait, QString* error)
{
    Browse browse;
    browse.poll = avahi_simple_poll_new();
    if (!browse.poll) {
        *error = QStringLiteral("out of memory");
        return std::nullopt;
    }
    int code = 0;
    AvahiClient* client
        = avahi_client_new(avahi_simple_poll_get(browse.poll), AvahiClientFlags(0), onClient, nullptr, &code);
    if (!client) {
        *error = QStringLiteral("the Avahi daemon cannot be reached: %1").arg(QString::fromUtf8(avahi_strerror(code)));
        avahi_simple_poll_free(browse.poll);
        return std::nullopt;
    }
    AvahiServiceBrowser* browser = avahi_service_browser_new(
        client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kServiceType, nullptr, AvahiLookupFlags(0), onBrowsed, &browse);
    if (!browser) {
        *error = QStringLiteral("cannot browse: %1").arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
        avahi_client_free(client);
        avahi_simple_poll_free(browse.poll);
        return std::nullopt;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    while (browse.failure.isEmpty() && !(browse.allForNow && browse.resolving == 0)) {
        // The time left is worked out anew each round: with 250 ms left the poll sleeps at most
        // 100, with 40 left at most 40. A wait of zero never polls and gives an empty list.
        const qint64 left = wait.count() - elapsed.elapsed();
        if (left <= 0)
            break;
        if (avahi_simple_poll_iterate(browse.poll, int(std::min<qint64>(left, 100))) != 0)
            break;
    }
    // The client runs on the poll, so the poll goes last. Freeing the client also drops unanswered
    // lookups, which still point at the local `browse`.
    avahi_service_browser_free(browser);
    avahi_client_free(client);
    avahi_simple_poll_free(browse.poll);
    // A failure discards servers already found, whereas running out of time returns them.
    if (!browse.failure.isEmpty()) {
        *error = browse.failure;
        return std::nullopt;
    }
    return browse.found;
}
