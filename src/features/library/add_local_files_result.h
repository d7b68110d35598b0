#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace tavlo::library {

/// The outcome of one intake of local files.
struct AddLocalFilesResult {
    /// Files newly added to the library.
    int addedCount = 0;
    /// The titles of the library videos that files turned out to be, one per
    /// such file, in the order met.
    QStringList duplicateTitles;
    /// Files that could be neither added nor linked (unreadable, vanished,
    /// not copied, not stored).
    int failedCount = 0;
    /// One of the failures was a full disk.
    bool diskFull = false;

    bool operator==(const AddLocalFilesResult&) const = default;
};

/// Where the files of an intake came from; the messages differ slightly.
enum class IntakeSource { FileDialog, Drop };

/// The snackbar text that reports an intake.
QString intakeResultMessage(const AddLocalFilesResult& result, IntakeSource source);

} // namespace tavlo::library

Q_DECLARE_METATYPE(tavlo::library::AddLocalFilesResult)
