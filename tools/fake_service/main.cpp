// The project's stand-in for the Tavlo service, on 127.0.0.1.
//
//   tavlo_fake_service [--port N] [--state FILE] [--storage DIR] [--log FILE] [--admin]
//                      [--behaviour own-video-ids,whole-second-dates]
//
// --port 0 (the default) takes a free port. Once it listens, the program
// prints one line "listening on http://127.0.0.1:<port>" on standard output.
// Without --state the model lives in memory only; with it, accounts,
// libraries and shares are kept in FILE across starts, and stored files in
// DIR (by default FILE with ".files" appended; without either, a temporary
// folder of the run). A second line "storage on http://<host>:<port>" names
// the host of the signed file addresses. --log appends every
// request as one JSON line to FILE. --admin turns on the interface that
// scripts faults (for tests); never use it on a shared machine.
// --behaviour turns on answers that the service's contract allows and the
// plain stand-in does not give (see Behaviour in fake_service.h).

#include "fake_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavlo_fake_service"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in for the Tavlo service on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free one)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption state(QStringLiteral("state"), QStringLiteral("Keep the model in this file."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption storage(QStringLiteral("storage"), QStringLiteral("Keep stored files in this folder."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("Append each request as a JSON line to this file."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption admin(QStringLiteral("admin"), QStringLiteral("Turn on the fault-scripting interface."));
    const QCommandLineOption behaviour(QStringLiteral("behaviour"),
                                       QStringLiteral("Answers to give: own-video-ids, whole-second-dates, byte-ranges, "
                                                      "no-oauth-state (comma-separated)."),
                                       QStringLiteral("LIST"));
    parser.addOptions({port, state, storage, log, admin, behaviour});
    parser.process(app);

    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (!portOk || portNumber > 65535) {
        std::fprintf(stderr, "tavlo_fake_service: bad port\n");
        return 2;
    }
    QString storageDir = parser.value(storage);
    if (storageDir.isEmpty() && parser.isSet(state)) storageDir = parser.value(state) + QStringLiteral(".files");
    tavlo::fake::FakeService service(
        {quint16(portNumber), parser.isSet(admin), parser.value(state), parser.value(log), storageDir});
    tavlo::fake::installServiceRoutes(service);
    QString error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "tavlo_fake_service: %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(behaviour)) {
        const std::optional<tavlo::fake::Behaviour> chosen = tavlo::fake::Behaviour::fromList(parser.value(behaviour), &error);
        if (!chosen) {
            std::fprintf(stderr, "tavlo_fake_service: %s\n", qPrintable(error));
            return 2;
        }
        chosen->storeIn(service.model());
        service.model().save();
    }
    QTextStream(stdout) << "listening on http://127.0.0.1:" << service.port() << Qt::endl;
    QTextStream(stdout) << "storage on " << service.storageBase() << Qt::endl;
    return app.exec();
}
