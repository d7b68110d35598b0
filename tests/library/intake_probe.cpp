// Takes files into a playlist as the program does, then makes their
// thumbnails, and exits; the interrupted-run test kills it at random points.
//   intake_probe <database file> <support dir> <playlist id> <file>...

#include "library_test_support.h"

#include "features/library/library_repository.h"

#include <QGuiApplication>

#include <clocale>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments();
    if (args.size() < 5) return 2;
    const QString support = args.at(2);
    tavlo::db::AppDatabase database(args.at(1));
    tavlo::db::await(database.ensureOpen());
    tavlo::test::RecordingPushService push(&database);
    tavlo::library::LibraryRepository repo(&database, &push, support);
    const auto result = tavlo::db::await(repo.addLocalFiles(args.at(3).toLongLong(), args.mid(4)));
    tavlo::db::await(repo.thumbnailQueueTail());
    return result.addedCount == args.size() - 4 ? 0 : 1;
}
