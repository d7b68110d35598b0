#pragma once

// Qt's own texts (the buttons and labels of Qt's dialogs, among them the
// file dialog's) in the system's language and, above it, in Japanese, the
// language of the program's own texts.

class QCoreApplication;

namespace tavlo {

/// Installs the translators found in Qt's translations folder; answers how
/// many were installed (none when the catalogues are not there: Qt's
/// English texts stay).
int installQtTranslations(QCoreApplication& app);

} // namespace tavlo
