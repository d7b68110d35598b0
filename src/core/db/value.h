#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tavlo::db {

/// An error reported by SQLite or by the typed layer. Carries the message as
/// SQLite (or the layer) gave it.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

/// One field of a companion: absent, present with a value, or (for nullable
/// columns, where T is std::optional) present with none.
template <class T> class Value {
public:
    using Type = T;
    Value() = default;
    Value(const T& v) : present_(true), value_(v) {}                      // NOLINT(google-explicit-constructor)
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Value>>>
    Value(U&& v) : present_(true), value_(std::forward<U>(v)) {}         // NOLINT(google-explicit-constructor)
    Value(std::nullopt_t) requires IsOptional<T>::value : present_(true) {} // NOLINT(google-explicit-constructor)

    static Value absent() { return {}; }
    bool present() const { return present_; }
    const T& value() const { return value_; }

    bool operator==(const Value& o) const { return present_ == o.present_ && (!present_ || value_ == o.value_); }

private:
    bool present_ = false;
    T value_{};
};

/// Conversions between record field types and SQLite values.
template <class T> struct SqlTraits;

template <> struct SqlTraits<qint64> {
    static QVariant toSql(qint64 v) { return QVariant::fromValue(v); }
    static qint64 fromSql(const QVariant& v) { return v.toLongLong(); }
    static QJsonValue toJson(qint64 v) { return QJsonValue(v); }
    static QString toText(qint64 v) { return QString::number(v); }
};
template <> struct SqlTraits<bool> {
    static QVariant toSql(bool v) { return QVariant::fromValue<qint64>(v ? 1 : 0); }
    // Stored as 0 or 1; anything but 0 reads as true.
    static bool fromSql(const QVariant& v) { return v.toLongLong() != 0; }
    static QJsonValue toJson(bool v) { return QJsonValue(v); }
    static QString toText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
};
template <> struct SqlTraits<double> {
    static QVariant toSql(double v) { return QVariant(v); }
    static double fromSql(const QVariant& v) { return v.toDouble(); }
    static QJsonValue toJson(double v) { return QJsonValue(v); }
    static QString toText(double v);
};
template <> struct SqlTraits<QString> {
    static QVariant toSql(const QString& v) { return QVariant(v); }
    static QString fromSql(const QVariant& v) { return v.toString(); }
    static QJsonValue toJson(const QString& v) { return QJsonValue(v); }
    static QString toText(const QString& v) { return v; }
};
/// Date-times are whole Unix seconds; milliseconds are dropped on write and a
/// read gives a local date-time.
template <> struct SqlTraits<QDateTime> {
    static QVariant toSql(const QDateTime& v) { return QVariant::fromValue<qint64>(v.toSecsSinceEpoch()); }
    static QDateTime fromSql(const QVariant& v) { return fromSeconds(v.toLongLong()); }
    static QDateTime fromSeconds(qint64 s) { return QDateTime::fromSecsSinceEpoch(s, Qt::LocalTime); }
    static QJsonValue toJson(const QDateTime& v) { return QJsonValue(v.toMSecsSinceEpoch()); }
    static QString toText(const QDateTime& v) { return v.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }
};
template <class T> struct SqlTraits<std::optional<T>> {
    static QVariant toSql(const std::optional<T>& v) { return v ? SqlTraits<T>::toSql(*v) : QVariant(); }
    static std::optional<T> fromSql(const QVariant& v) {
        if (v.isNull()) return std::nullopt;
        return SqlTraits<T>::fromSql(v);
    }
    static QJsonValue toJson(const std::optional<T>& v) { return v ? SqlTraits<T>::toJson(*v) : QJsonValue(QJsonValue::Null); }
    static QString toText(const std::optional<T>& v) { return v ? SqlTraits<T>::toText(*v) : QStringLiteral("null"); }
};

/// Shortest decimal form that reads back as the same double, with at least
/// one digit after the point ("1.0", "0.75").
QString shortestDouble(double v);
inline QString SqlTraits<double>::toText(double v) { return shortestDouble(v); }

} // namespace tavlo::db
