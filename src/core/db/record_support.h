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

/// The current row of a running query, read column by column on the
/// worker; valid only while the row is being handed out.
class RowReader {
public:
    enum Type { Null, Integer, Real, Text, Blob };
    virtual ~RowReader() = default;
    virtual Type type(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual QString text(int column) const = 0;
    /// An integer column read as a date-time in Unix seconds, in local time.
    virtual QDateTime dateTime(int column) const { return SqlTraits<QDateTime>::fromSeconds(integer(column)); }
    /// The value as a QVariant, as ResultSet holds it.
    virtual QVariant value(int column) const = 0;
};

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

/// Reads a non-NULL value straight from the row when its storage type is the
/// field's own; any other pairing goes through the same conversion as a
/// ResultSet value does. `Reader` is a RowReader, named by its own type where
/// the caller knows it, so that its calls need not be virtual.
template <class T, class Reader> void readPresent(T& out, const Reader& row, int c) {
    const RowReader::Type t = row.type(c);
    if constexpr (std::is_same_v<T, qint64>) {
        if (t == RowReader::Integer) return void(out = row.integer(c));
    } else if constexpr (std::is_same_v<T, bool>) {
        if (t == RowReader::Integer) return void(out = row.integer(c) != 0);
    } else if constexpr (std::is_same_v<T, double>) {
        if (t == RowReader::Real) return void(out = row.real(c));
    } else if constexpr (std::is_same_v<T, QString>) {
        if (t == RowReader::Text) return void(out = row.text(c));
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        if (t == RowReader::Integer) return void(out = row.dateTime(c));
    }
    out = SqlTraits<T>::fromSql(row.value(c));
}

template <class Record, class T, class Reader> void readField(T& out, const Reader& row, int c, const char* column) {
    if (c < 0 || row.type(c) == RowReader::Null) return readField<Record>(out, QVariant(), column);
    if constexpr (IsOptional<T>::value) {
        typename T::value_type v{};
        readPresent(v, row, c);
        out = std::move(v);
    } else {
        readPresent(out, row, c);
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

/// Maps rows given as arrays of column values; column positions are looked
/// up once, from the column names of the result.
template <class Record> class RowMapper {
public:
    RowMapper(const QStringList& columns, QStringView prefix = {}) {
        Record probe;
        probe.forEachFieldMut([&](const char* column, const char*, auto&) {
            index_ << int(columns.indexOf(detail::prefixed(prefix, column)));
        });
    }
    Record map(const QVariant* values) const {
        static const QVariant missing;
        Record r;
        int i = 0;
        r.forEachFieldMut([&](const char* column, const char*, auto& field) {
            const int c = index_.at(i++);
            detail::readField<Record>(field, c < 0 ? missing : values[c], column);
        });
        return r;
    }
    Record map(const RowReader& row) const {
        Record r;
        mapInto(r, row);
        return r;
    }
    /// Fills a default-constructed record from the row.
    template <class Reader> void mapInto(Record& r, const Reader& row) const {
        const int* index = index_.constData();
        r.forEachFieldMut(
            [&](const char* column, const char*, auto& field) { detail::readField<Record>(field, row, *index++, column); });
    }

private:
    QList<int> index_;
};

/// Maps every row of a result set.
template <class Record> QList<Record> mapRows(const ResultSet& rs, QStringView prefix = {}) {
    const RowMapper<Record> mapper(rs.columns(), prefix);
    QList<Record> out;
    out.reserve(rs.rowCount());
    for (int row = 0; row < rs.rowCount(); ++row) out.append(mapper.map(&rs.at(row, 0)));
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
