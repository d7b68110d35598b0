#pragma once

// The current row of a running statement, for the typed reads of
// SqlConnection (worker thread only). Kept in a header so that the row
// mapping of each record type calls it directly, without a virtual call per
// column.

#include "record_support.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <sqlite3.h>

namespace tavlo::db {

/// A column of the current row as a QVariant (integer as qint64, real,
/// text as QString, blob as QByteArray, NULL as an invalid QVariant).
QVariant columnValue(sqlite3_stmt* s, int c);

/// Reads the current row of a statement. Short texts that repeat within a
/// column (kinds, sync states, ...) are decoded once and shared. The column
/// values are SQLite's unprotected values, which may be read like this
/// because only the worker thread ever uses the connection.
class StatementRow final : public RowReader {
public:
    StatementRow(sqlite3_stmt* s, int columns) : s_(s), values_(columns), types_(columns), recent_(columns) {}
    void load() {
        for (int c = 0; c < values_.size(); ++c) {
            values_[c] = sqlite3_column_value(s_, c);
            switch (sqlite3_value_type(values_[c])) {
            case SQLITE_INTEGER:
                types_[c] = Integer;
                break;
            case SQLITE_FLOAT:
                types_[c] = Real;
                break;
            case SQLITE_TEXT:
                types_[c] = Text;
                break;
            case SQLITE_BLOB:
                types_[c] = Blob;
                break;
            default:
                types_[c] = Null;
            }
        }
    }
    Type type(int c) const override { return types_[c]; }
    qint64 integer(int c) const override { return sqlite3_value_int64(values_[c]); }
    double real(int c) const override { return sqlite3_value_double(values_[c]); }
    QString text(int c) const override {
        const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(values_[c]));
        const int n = sqlite3_value_bytes(values_[c]);
        if (n > Recent::kMaxBytes) return QString::fromUtf8(t, n);
        Recent& r = recent_[c];
        for (int i = 0; i < r.count; ++i)
            if (r.entries[i].size == n && std::memcmp(r.entries[i].bytes, t, size_t(n)) == 0) return r.entries[i].text;
        auto& e = r.entries[r.next];
        r.next = (r.next + 1) % Recent::kEntries;
        r.count = std::min(r.count + 1, Recent::kEntries);
        std::memcpy(e.bytes, t, size_t(n));
        e.size = n;
        e.text = QString::fromUtf8(t, n);
        return e.text;
    }
    /// Local date-times are dear to build (a time-zone lookup each) and
    /// often repeat: a row's update time is its creation time until it is
    /// changed, rows added together share their second. The recently built
    /// ones are kept, by their seconds, for every column of the query.
    QDateTime dateTime(int c) const override {
        const qint64 seconds = sqlite3_value_int64(values_[c]);
        RecentTime& slot = recentTimes_[size_t(quint64(seconds) % kRecentTimes)];
        if (!slot.used || slot.seconds != seconds) {
            slot.value = SqlTraits<QDateTime>::fromSeconds(seconds);
            slot.seconds = seconds;
            slot.used = true;
        }
        return slot.value;
    }
    QVariant value(int c) const override { return columnValue(s_, c); }

private:
    struct RecentTime {
        qint64 seconds = 0;
        QDateTime value;
        bool used = false;
    };
    static constexpr size_t kRecentTimes = 64;
    mutable std::array<RecentTime, kRecentTimes> recentTimes_;
    struct Recent {
        static constexpr int kEntries = 4;
        static constexpr int kMaxBytes = 24;
        struct Entry {
            char bytes[kMaxBytes];
            int size = 0;
            QString text;
        } entries[kEntries];
        int count = 0;
        int next = 0;
    };
    sqlite3_stmt* s_;
    QVarLengthArray<sqlite3_value*, 32> values_;
    QVarLengthArray<Type, 32> types_;
    mutable std::vector<Recent> recent_;
};

} // namespace tavlo::db
