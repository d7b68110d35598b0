#pragma once

// AbRange: the A-B marks of the current item, an immutable value. Each mark
// is a position in milliseconds or none. The range repeats (isActive) only
// when both marks are set and A lies strictly before B. copyWith can move a
// mark but never clear one: clearing takes a new empty range.
//
// QML reads a and b as numbers, or undefined for a mark that is not set.

#include <QMetaType>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::player {

class AbRange {
    Q_GADGET
    QML_VALUE_TYPE(abRange)
    Q_PROPERTY(QVariant a READ aValue CONSTANT FINAL)
    Q_PROPERTY(QVariant b READ bValue CONSTANT FINAL)
    Q_PROPERTY(bool hasA READ hasA CONSTANT FINAL)
    Q_PROPERTY(bool hasB READ hasB CONSTANT FINAL)
    Q_PROPERTY(bool isActive READ isActive CONSTANT FINAL)

public:
    /// The empty range.
    AbRange() = default;
    AbRange(std::optional<qint64> aMs, std::optional<qint64> bMs) : a_(aMs), b_(bMs) {}

    std::optional<qint64> a() const { return a_; }
    std::optional<qint64> b() const { return b_; }
    bool hasA() const { return a_.has_value(); }
    bool hasB() const { return b_.has_value(); }
    bool isEmpty() const { return !a_ && !b_; }
    bool isActive() const { return a_ && b_ && *a_ < *b_; }

    /// A copy with the given marks moved; an absent mark keeps the old one.
    [[nodiscard]] AbRange copyWith(std::optional<qint64> aMs = std::nullopt, std::optional<qint64> bMs = std::nullopt) const {
        return AbRange(aMs ? aMs : a_, bMs ? bMs : b_);
    }

    bool operator==(const AbRange&) const = default;

private:
    QVariant aValue() const { return a_ ? QVariant::fromValue(*a_) : QVariant(); }
    QVariant bValue() const { return b_ ? QVariant::fromValue(*b_) : QVariant(); }

    std::optional<qint64> a_;
    std::optional<qint64> b_;
};

} // namespace tavlo::player

Q_DECLARE_METATYPE(tavlo::player::AbRange)
