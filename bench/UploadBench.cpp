// SPDX-License-Identifier: GPL-3.0-or-later
// Upload throughput and memory: one file through the cloud client of the shared
// CloudService, as the upload queue sends it, to a service at a given base address.
//
//   murmo_bench_upload BASE_URL FILE [FOLDER] [--chunk-size BYTES] [--single-upload-limit BYTES]
//
// The refresh token of an account linked at that service comes on stdin (one line) and
// goes to the secret store, the way a finished link leaves it. Run it with MURMO_HOME
// set to a scratch folder. A folder listing first renews the access token and opens the
// connection; the clock runs from putFile to didPutFile. Prints
// "bytes=N seconds=S mb_per_s=X baseline_rss_kib=B peak_rss_kib=P remote=PATH"
// (MB = 10^6 bytes; RSS from getrusage). bench/upload_vs_curl.sh runs it beside curl.
#include "platform/Folders.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/CloudClient.h"
#include "share/CloudService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {

long peakRssKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class BenchDelegate : public CloudClientDelegate {
public:
    std::function<void()> listed;
    std::function<void(const QString&)> put;
    std::function<void(const CloudError&)> failed;

    void didListFolder(const CloudItem&) override { listed(); }
    void didFailToListFolder(const CloudError& error) override { failed(error); }
    void didPutFile(const QString& remotePath, const QString&) override { put(remotePath); }
    void didFailToPutFile(const CloudError& error) override { failed(error); }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList positional;
    qint64 chunkSize = 0;
    qint64 singleUploadLimit = 0;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--chunk-size") && i + 1 < arguments.size())
            chunkSize = arguments[++i].toLongLong();
        else if (arguments[i] == QLatin1String("--single-upload-limit") && i + 1 < arguments.size())
            singleUploadLimit = arguments[++i].toLongLong();
        else
            positional << arguments[i];
    }
    if (positional.size() < 2 || positional.size() > 3) {
        std::fprintf(stderr,
            "usage: murmo_bench_upload BASE_URL FILE [FOLDER] [--chunk-size BYTES] "
            "[--single-upload-limit BYTES]  (refresh token on stdin)\n");
        return 2;
    }
    const QString baseUrl = positional[0];
    const QString localPath = QFileInfo(positional[1]).absoluteFilePath();
    const QString folder = positional.value(2, QStringLiteral("/Bench"));

    Folders::configure(arguments);
    if (Folders::home().isEmpty()) {
        std::fprintf(stderr, "set MURMO_HOME to a scratch folder\n");
        return 2;
    }
    const QByteArray refreshToken = QTextStream(stdin).readLine().trimmed().toUtf8();
    if (refreshToken.isEmpty() || !SecretStore::shared().store(QStringLiteral("cloud/refresh-token"), refreshToken)) {
        std::fprintf(stderr, "no refresh token on stdin, or the secret store refused it\n");
        return 2;
    }
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("Cloud/ApiBaseUrl"), baseUrl);
    defaults.setObject(QStringLiteral("Cloud/ContentBaseUrl"), baseUrl);
    defaults.setObject(QStringLiteral("Cloud/AuthorizeUrl"), baseUrl + QStringLiteral("/oauth2/authorize"));
    if (chunkSize > 0)
        defaults.setInteger(QStringLiteral("Cloud/UploadChunkSize"), chunkSize);
    if (singleUploadLimit > 0)
        defaults.setInteger(QStringLiteral("Cloud/SingleUploadLimit"), singleUploadLimit);

    CloudService::setSharedService(
        CloudService::create(qEnvironmentVariable("MURMO_BENCH_APP_KEY", QStringLiteral("bench-app-key")),
            QStringLiteral("bench-app-secret")));
    std::unique_ptr<CloudClient> client = CloudService::sharedService()->createClient();
    if (!client) {
        std::fprintf(stderr, "the service reports no linked account\n");
        return 1;
    }
    BenchDelegate delegate;
    client->setDelegate(&delegate);

    int exitCode = 1;
    long baselineRss = 0;
    QElapsedTimer clock;
    delegate.failed = [&](const CloudError& error) {
        std::fprintf(stderr, "failed: %d %s\n", error.code, qPrintable(error.description));
        app.exit(1);
    };
    delegate.listed = [&] {
        baselineRss = peakRssKib();
        clock.start();
        client->putFile(QFileInfo(localPath).fileName(), folder, localPath);
    };
    delegate.put = [&](const QString& remotePath) {
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const qint64 bytes = QFileInfo(localPath).size();
        std::printf("bytes=%lld seconds=%.3f mb_per_s=%.1f baseline_rss_kib=%ld peak_rss_kib=%ld remote=%s\n",
            static_cast<long long>(bytes), seconds, double(bytes) / 1e6 / seconds, baselineRss, peakRssKib(),
            qPrintable(remotePath));
        std::fflush(stdout);
        exitCode = 0;
        app.exit(0);
    };
    client->listFolder(QStringLiteral("/"));
    const int loop = app.exec();
    client.reset();
    CloudService::setSharedService(nullptr);
    return loop == 0 ? exitCode : loop;
}
