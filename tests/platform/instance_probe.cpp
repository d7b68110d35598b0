// A stand-in for the program's start as far as links go: the first start
// becomes the running instance and prints where each handed-over link is
// routed; a later start hands its link over and ends with 0.
//   instance_probe <socket name> [link]

#include "core/platform/deep_link.h"
#include "core/platform/single_instance.h"

#include <QCoreApplication>
#include <cstdio>

using tavlo::platform::DeepLinkRoute;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) return 2;
    tavlo::platform::SingleInstance instance(args.at(1));
    if (instance.handOver(args.value(2), 5000)) return 0;
    if (!instance.listen()) return 3;
    QObject::connect(&instance, &tavlo::platform::SingleInstance::linkReceived, &app, [](const QString& link) {
        const DeepLinkRoute r = tavlo::platform::routeDeepLink(link);
        const QString out = r.kind == DeepLinkRoute::Kind::Share    ? QStringLiteral("routed ") + r.location
                            : r.kind == DeepLinkRoute::Kind::SignIn ? QStringLiteral("routed sign-in")
                                                                    : QStringLiteral("refused");
        std::printf("%s\n", qPrintable(out));
        std::fflush(stdout);
        if (r.kind == DeepLinkRoute::Kind::Share) QCoreApplication::quit();
    });
    std::printf("listening\n");
    std::fflush(stdout);
    return app.exec();
}
