// 10,000 sequential POSTs and 10,000 GETs of one family through one REST
// client against the fake service on loopback, each beside the same number
// of bare Qt network requests of the same form: the client's overhead per
// request (p50, p95), memory before and after, and whether the
// coordinator's tables were empty after every request.
//
//   bench_rest_client [count]

#include "core/network/tavlo_api_client.h"
#include "support/fake_service_process.h"
#include "support/process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavlo::network;

namespace {

using tavlo::benchfig::rssKiB;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

/// Outside the application's own loop, objects given up with deleteLater
/// wait for an explicit turn.
void deleteGivenUp() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void waitFor(const QFuture<TavloResponse>& f) {
    while (!f.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    deleteGivenUp();
}

double bareRequest(QNetworkAccessManager& network, const QByteArray& method, const QUrl& url, const QByteArray& body) {
    QElapsedTimer t;
    t.start();
    QNetworkRequest request(url);
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("authorization", "Bearer bench-token");
    QNetworkReply* reply =
        body.isNull() ? network.sendCustomRequest(request, method) : network.sendCustomRequest(request, method, body);
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QByteArray answer = reply->readAll();
    const QString text = QString::fromUtf8(answer);
    reply->deleteLater();
    deleteGivenUp();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (text.isEmpty()) std::fprintf(stderr, "bare request got no body\n");
    return ms;
}

struct Figures {
    std::vector<double> bare;
    std::vector<double> ours;
    int leftovers = 0;
};

void report(const char* what, const Figures& f) {
    const double bare50 = percentile(f.bare, 0.5), bare95 = percentile(f.bare, 0.95);
    const double ours50 = percentile(f.ours, 0.5), ours95 = percentile(f.ours, 0.95);
    std::printf("%s: bare p50 %.3f ms p95 %.3f ms | client p50 %.3f ms p95 %.3f ms | overhead p50 %.3f ms p95 %.3f ms | "
                "requests with tables not empty after: %d\n",
                what, bare50, bare95, ours50, ours95, ours50 - bare50, ours95 - bare95, f.leftovers);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    tavlo::testing::FakeServiceProcess fake;
    if (!fake.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    const QJsonObject answer{{"path", "/api/bench"}, {"body", "{\"ok\":true,\"name\":\"ゆうき\"}"}};
    fake.addFault(answer);

    // Each GET is a new family send: the clock moves on by the spacing
    // before each one, so the 3 s between sends of one family do not count.
    qint64 offsetUs = 0;
    CoordinatorClock clock = CoordinatorClock::system();
    auto realNow = clock.nowUs;
    clock.nowUs = [realNow, &offsetUs] { return realNow() + offsetUs; };
    TavloApiClient client([] { return std::optional<QString>(QStringLiteral("bench-token")); }, {}, clock);
    QNetworkAccessManager bare;
    const QString url = fake.url(QStringLiteral("/api/bench"));
    const QJsonObject body{{"type", "video.rename"}, {"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"title", "おどり"}};
    const QByteArray bodyBytes = QJsonDocument(body).toJson(QJsonDocument::Compact);

    // Warm the connections of both clients.
    for (int i = 0; i < 200; ++i) {
        bareRequest(bare, "POST", QUrl(url), bodyBytes);
        waitFor(client.postJson(url, body));
    }
    fake.clearRequests();
    const long rssBefore = rssKiB();

    auto run = [&](bool post) {
        Figures f;
        f.bare.reserve(count);
        f.ours.reserve(count);
        for (int i = 0; i < count; ++i) {
            f.bare.push_back(bareRequest(bare, post ? "POST" : "GET", QUrl(url), post ? bodyBytes : QByteArray()));
            offsetUs += RequestCoordinator<TavloResponse>::spacingUs;
            QElapsedTimer t;
            t.start();
            const QFuture<TavloResponse> r = post ? client.postJson(url, body) : client.getJson(url);
            waitFor(r);
            f.ours.push_back(double(t.nsecsElapsed()) / 1e6);
            if (r.result().statusCode != 200) std::fprintf(stderr, "request %d got %d\n", i, r.result().statusCode);
            auto& c = client.coordinator();
            if (c.inFlightCount() || c.pendingCount() || c.queuedCount()) ++f.leftovers;
        }
        return f;
    };
    const Figures posts = run(true);
    const long rssMiddle = rssKiB();
    const Figures gets = run(false);
    QCoreApplication::processEvents();
    const long rssAfter = rssKiB();

    std::printf("%d sequential requests each\n", count);
    report("POST", posts);
    report("GET (one family)", gets);
    std::printf("RSS before %ld KiB, after the POSTs %ld KiB, after the GETs %ld KiB; families remembered: %d\n", rssBefore,
                rssMiddle, rssAfter, client.coordinator().familiesSeen());
    return 0;
}
