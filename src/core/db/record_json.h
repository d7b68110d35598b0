#pragma once

// The JSON form of a row record as text, its members in field order (a
// QJsonObject, which toJson() gives, keeps its keys sorted).

#include "record_support.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

namespace tavlo::db {

/// One JSON value as compact text.
inline QByteArray jsonValueText(const QJsonValue& v) {
    const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // without the array's brackets
}

template <class Record> QByteArray toJsonText(const Record& r) {
    QByteArray out("{");
    r.forEachField([&](const char*, const char* member, const auto& field) {
        using T = std::decay_t<decltype(field)>;
        if (out.size() > 1) out += ',';
        out += jsonValueText(QString::fromLatin1(member)) + ':' + jsonValueText(SqlTraits<T>::toJson(field));
    });
    return out + '}';
}

} // namespace tavlo::db
