#pragma once

// Cutting text between user-perceived characters (grapheme clusters), so a
// limit never splits an emoji, a combined accent or a surrogate pair.

#include <QString>
#include <QTextBoundaryFinder>

namespace tavlo::labels {

/// `text` cut to its first `limit` graphemes; `text` itself when it has no more.
inline QString clipToGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int count = 0; count < limit; ++count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        end = next;
    }
    return text.left(end);
}

} // namespace tavlo::labels
