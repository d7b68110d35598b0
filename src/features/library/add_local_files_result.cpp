/*
 * Words the outcome of an intake: added files and duplicates form one phrase, failures another,
 * and both are joined when each has something to tell.
 */
#include "add_local_files_result.h"

namespace tavlo::library {

namespace {

QString successMessage(const AddLocalFilesResult& result, IntakeSource source) {
    const bool dialog = source == IntakeSource::FileDialog;
    const QString n = QString::number(result.addedCount);
    const QString titles = result.duplicateTitles.join(QStringLiteral("、"));
    if (result.duplicateTitles.isEmpty()) {
        if (result.addedCount > 0) return n + QStringLiteral("件 追加しました");
        // Nothing added and no duplicate: from the dialog this is reported as a cancellation, from
        // a drop as no usable file.
        return dialog ? QStringLiteral("キャンセルしました") : QStringLiteral("追加できるファイルがありませんでした");
    }
    if (result.addedCount > 0) {
        return dialog ? n + QStringLiteral("件 追加(重複スキップ: ") + titles + QLatin1Char(')')
                      : n + QStringLiteral("件 追加（重複スキップ: ") + titles + QStringLiteral("）");
    }
    return QStringLiteral("すでに登録済み: ") + titles;
}

} // namespace

QString intakeResultMessage(const AddLocalFilesResult& result, IntakeSource source) {
    if (result.failedCount == 0) return successMessage(result, source);
    QString failure = QString::number(result.failedCount) + QStringLiteral("件 追加できませんでした");
    if (result.diskFull) failure = QStringLiteral("空き容量が足りません（") + failure + QStringLiteral("）");
    // Without this return, a pure failure would be preceded by the cancellation or no-file text.
    if (result.addedCount == 0 && result.duplicateTitles.isEmpty()) return failure;
    return successMessage(result, source) + QStringLiteral("。") + failure;
}

} // namespace tavlo::library
