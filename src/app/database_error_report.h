#pragma once

// What the database error window tells the user: the cause a user can act
// on, in Japanese, above the technical text, and whether the file was left
// in place (only said when there is a file).

#include <QString>

namespace tavlo {

struct DatabaseErrorReport {
    /// The cause in plain words; empty when none is known.
    QString cause;
    /// The technical text, as the database layer gave it.
    QString technical;
    /// A file exists at the database's path (and was not changed).
    bool fileExists = false;
};

/// Reads the cause from the database layer's message and the state of the
/// file and its folder.
DatabaseErrorReport describeDatabaseError(const QString& filePath, const QString& technical);

} // namespace tavlo
