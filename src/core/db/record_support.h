#pragma once

// Generic pieces shared by every row record and companion: mapping a result
// row into a record, equality, hash, text and JSON forms, and a companion's
// column map. Each record lists its fields once (see records.h); everything
// here works from that list.

#include "result_set.h"
#include "schema.h"
#include "value.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QStringList>

#include <utility>

namespace tavlo::db {

/// Ordered column -> value pairs: what a companion writes.
using ColumnValues = QList<std::pair<QString, QVariant>>;

namespace detail {

template <class T> bool fieldEquals(const T& a, const T& b) { return a == b; }
inline bool fieldEquals(const QDateTime& a, const QDateTime& b) { return a == b && a.timeSpec() == b.timeSpec(); }
template <class T> bool fieldEquals(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || fieldEquals(*a, *b);
}

template <class T> size_t fieldHash(const T& v, size_t seed) { return qHash(v, seed); }
inline size_t fieldHash(double v, size_t seed) { return qHash(v == 0.0 ? 0.0 : v, seed); }
template <class T> size_t fieldHash(const std::optional<T>& v, size_t seed) {
    return v ? fieldHash(*v, seed ^ 0x9e3779b9U) : qHash(0, seed);
}

/// Reads one field from a looked-up value; a NULL in a non-nullable field
/// takes the record's fallback for that column, or fails the read.
template <class Record, class T> void readField(T& out, const QVariant& v, const char* column) {
    if constexpr (IsOptional<T>::value) {
        out = SqlTraits<T>::fromSql(v);
    } else {
        if (v.isNull()) {
            const QVariant fallback = Record::nullFallback(QLatin1String(column));
            if (fallback.isNull())
                throw DbError(QStringLiteral("%1.%2 is NULL").arg(Record::table().name, QLatin1String(column)));
            out = SqlTraits<T>::fromSql(fallback);
            return;
        }
        out = SqlTraits<T>::fromSql(v);
    }
}

inline QString prefixed(QStringView prefix, const char* column) {
    return prefix.isEmpty() ? QString::fromLatin1(column) : prefix.toString() + QLatin1Char('.') + QLatin1String(column);
}

} // namespace detail

template <class Record> Record mapRow(const ResultSet& rs, int row, QStringView prefix = {}) {
    Record r;
    r.forEachFieldMut([&](const char* column, const char*, auto& field) {
        detail::readField<Record>(field, rs.value(row, detail::prefixed(prefix, column)), column);
    });
    return r;
}

/// Maps every row; column positions are looked up once.
template <class Record> QList<Record> mapRows(const ResultSet& rs, QStringView prefix = {}) {
    QList<int> index;
    Record probe;
    probe.forEachFieldMut([&](const char* column, const char*, auto&) { index << rs.indexOf(detail::prefixed(prefix, column)); });
    QList<Record> out;
    out.reserve(rs.rowCount());
    static const QVariant missing;
    for (int row = 0; row < rs.rowCount(); ++row) {
        Record r;
        int i = 0;
        r.forEachFieldMut([&](const char* column, const char*, auto& field) {
            const int c = index.at(i++);
            detail::readField<Record>(field, c < 0 ? missing : rs.at(row, c), column);
        });
        out.append(std::move(r));
    }
    return out;
}

template <class Record> bool recordsEqual(const Record& a, const Record& b) {
    bool equal = true;
    const auto bf = b.fieldTuple();
    std::apply([&](const auto&... fa) {
        std::apply([&](const auto&... fb) { equal = (detail::fieldEquals(fa, fb) && ...); }, bf);
    }, a.fieldTuple());
    return equal;
}

template <class Record> size_t recordHash(const Record& r, size_t seed) {
    size_t h = seed;
    r.forEachField([&](const char*, const char*, const auto& field) { h = detail::fieldHash(field, h); });
    return h;
}

template <class Record> QString recordToString(const Record& r, const char* typeName) {
    QStringList parts;
    r.forEachField([&](const char*, const char* member, const auto& field) {
        using T = std::decay_t<decltype(field)>;
        parts << QLatin1String(member) + QLatin1String(": ") + SqlTraits<T>::toText(field);
    });
    return QLatin1String(typeName) + QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
}

template <class Record> QJsonObject recordToJson(const Record& r) {
    QJsonObject o;
    r.forEachField([&](const char*, const char* member, const auto& field) {
        using T = std::decay_t<decltype(field)>;
        o.insert(QLatin1String(member), SqlTraits<T>::toJson(field));
    });
    return o;
}

template <class Companion> ColumnValues companionColumns(const Companion& c) {
    ColumnValues out;
    c.forEachField([&](const char* column, const char*, const auto& field) {
        using V = std::decay_t<decltype(field)>;
        if (field.present()) out.append({QString::fromLatin1(column), SqlTraits<typename V::Type>::toSql(field.value())});
    });
    return out;
}

template <class Companion> QString companionToString(const Companion& c, const char* typeName) {
    QStringList parts;
    c.forEachField([&](const char*, const char* member, const auto& field) {
        using V = std::decay_t<decltype(field)>;
        parts << QLatin1String(member) + QLatin1String(": ") +
                     (field.present() ? QLatin1String("Value(") + SqlTraits<typename V::Type>::toText(field.value()) + QLatin1Char(')')
                                      : QStringLiteral("absent"));
    });
    return QLatin1String(typeName) + QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
}

} // namespace tavlo::db

// --- declaration macros ----------------------------------------------------
// FIELDS(X) lists X(type, member, "column") in table order.

#define TAVLO_DB_MEMBER(type, member, column) type member{};
#define TAVLO_DB_VALUE_MEMBER(type, member, column) ::tavlo::db::Value<type> member;
#define TAVLO_DB_VISIT(type, member, column) v(column, #member, member);

#define TAVLO_DB_RECORD(Record, tableFn, FIELDS)                                                            \
    struct Record {                                                                                         \
        FIELDS(TAVLO_DB_MEMBER)                                                                             \
        static const ::tavlo::db::TableDef& table() { return ::tavlo::db::schema::tableFn(); }              \
        static QVariant nullFallback(QLatin1String column);                                                 \
        template <class V> void forEachField(V&& v) const { FIELDS(TAVLO_DB_VISIT) }                        \
        template <class V> void forEachFieldMut(V&& v) { FIELDS(TAVLO_DB_VISIT) }                           \
        auto fieldTuple() const { return std::tuple_cat(std::tuple<>() FIELDS(TAVLO_DB_TIE_TUPLE)); }       \
        static Record map(const ::tavlo::db::ResultSet& rs, int row, QStringView prefix = {}) {             \
            return ::tavlo::db::mapRow<Record>(rs, row, prefix);                                            \
        }                                                                                                   \
        bool operator==(const Record& o) const { return ::tavlo::db::recordsEqual(*this, o); }              \
        QString toString() const { return ::tavlo::db::recordToString(*this, #Record); }                    \
        QJsonObject toJson() const { return ::tavlo::db::recordToJson(*this); }                             \
        friend size_t qHash(const Record& r, size_t seed = 0) { return ::tavlo::db::recordHash(r, seed); }  \
        TAVLO_DB_RECORD_EXTRA_##Record                                                                      \
    };

#define TAVLO_DB_TIE_TUPLE(type, member, column) , std::tuple<const type&>(member)

#define TAVLO_DB_COMPANION(Companion, Record, FIELDS, EXTRA)                                                \
    struct Companion {                                                                                      \
        FIELDS(TAVLO_DB_VALUE_MEMBER)                                                                       \
        EXTRA(TAVLO_DB_VALUE_MEMBER)                                                                        \
        static const ::tavlo::db::TableDef& table() { return Record::table(); }                             \
        template <class V> void forEachField(V&& v) const { FIELDS(TAVLO_DB_VISIT) EXTRA(TAVLO_DB_VISIT) }  \
        ::tavlo::db::ColumnValues toColumns() const { return ::tavlo::db::companionColumns(*this); }        \
        QString toString() const { return ::tavlo::db::companionToString(*this, #Companion); }              \
        bool operator==(const Companion&) const = default;                                                  \
        TAVLO_DB_COMPANION_EXTRA_##Companion                                                                \
    };

#define TAVLO_DB_NO_EXTRA(X)
#define TAVLO_DB_ROWID(X) X(qint64, rowid, "rowid")
