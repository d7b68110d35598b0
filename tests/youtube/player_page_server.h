/*
 * Plays the web side of the player for tests: it hands out the page files and the web channel
 * script and keeps a log of what the page reports. The files are read anew on each request, so a
 * changed page is served without a restart. A page reports by asking for /record with vid, call
 * and at in the query, which ends up in calls in order of arrival. listen() has to come before
 * baseUrl().
 */
#pragma once

// The loopback server for the embed tests and the benchmark: serves the
// stand-in player page and writes down the calls it reports.

#include "loopback_http_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>

namespace tavlo::tests {

struct PageCall {
    QString vid;
    QString call;
    double pagePosition = 0; // seconds, the page's clock when the call arrived
};

class PlayerPageServer {
public:
    // The handler keeps a pointer to this object and writes to its public members.
    explicit PlayerPageServer(const QString& pageFile)
        : server_([this, pageFile](const QUrl& url) -> HttpAnswer {
              if (url.path() == QLatin1String("/yt_player.html")) {
                  // Counted before the file is opened, so a failed load counts as well.
                  ++pageLoads;
                  QFile file(pageFile);
                  if (!file.open(QIODevice::ReadOnly)) return {500, "text/plain", "no page"};
                  return {200, "text/html; charset=utf-8", file.readAll()};
              }
              if (url.path() == QLatin1String("/frame.html")) {
                  QFile file(QFileInfo(pageFile).absolutePath() + QStringLiteral("/frame.html"));
                  if (!file.open(QIODevice::ReadOnly)) return {500, "text/plain", "no frame"};
                  return {200, "text/html; charset=utf-8", file.readAll()};
              }
              if (url.path() == QLatin1String("/qwebchannel.js")) {
                  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
                  if (!file.open(QIODevice::ReadOnly)) return {500, "text/plain", "no channel script"};
                  return {200, "text/javascript", file.readAll()};
              }
              if (url.path() == QLatin1String("/record")) {
                  const QUrlQuery q(url);
                  // A missing or unreadable "at" becomes 0.
                  calls.append({q.queryItemValue(QStringLiteral("vid"), QUrl::FullyDecoded),
                                q.queryItemValue(QStringLiteral("call"), QUrl::FullyDecoded),
                                q.queryItemValue(QStringLiteral("at")).toDouble()});
                  return {204, "text/plain", {}};
              }
              // Browsers ask for the icon on their own, so it is not logged as unexpected.
              if (url.path() != QLatin1String("/favicon.ico")) others.append(url.path());
              return {404, "text/plain", "none"};
          }) {}

    bool listen() { return server_.listen(); }
    QUrl baseUrl() const { return server_.baseUrl(); }

    QStringList callsOf(const QString& vid) const {
        QStringList out;
        for (const PageCall& c : calls)
            if (c.vid == vid) out << c.call;
        return out;
    }

    QList<PageCall> calls;
    int pageLoads = 0;
    /// Paths asked for that are neither the page nor a record.
    QStringList others;

private:
    // Declared last so that it is destroyed first, while the lists its handler writes to still
    // exist.
    LoopbackHttpServer server_;
};

} // namespace tavlo::tests
