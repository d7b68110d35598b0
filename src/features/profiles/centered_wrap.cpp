/*
 * Places child items in centred rows. Changes to the children, the spacings or the item's own
 * width only request a polish; updatePolish() then runs layoutNow() once for the requests gathered
 * so far. layoutNow() reads the children's sizes, sets their positions and publishes the extent of
 * the rows as the implicit size.
 */
#include "centered_wrap.h"

#include <algorithm>
#include <limits>

namespace tavlo::profiles {

CenteredWrap::CenteredWrap(QQuickItem* parent) : QQuickItem(parent) {}

void CenteredWrap::setSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing_, spacing)) return;
    spacing_ = spacing;
    emit spacingChanged();
    relayout();
}

void CenteredWrap::setRunSpacing(qreal spacing) {
    if (qFuzzyCompare(runSpacing_, spacing)) return;
    runSpacing_ = spacing;
    emit runSpacingChanged();
    relayout();
}

void CenteredWrap::watch(QQuickItem* child) {
    connect(child, &QQuickItem::widthChanged, this, &CenteredWrap::relayout);
    connect(child, &QQuickItem::heightChanged, this, &CenteredWrap::relayout);
    connect(child, &QQuickItem::visibleChanged, this, &CenteredWrap::relayout);
}

void CenteredWrap::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange) {
        watch(value.item);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        // A child that lives on under another parent would otherwise keep requesting layouts here.
        disconnect(value.item, nullptr, this, nullptr);
        relayout();
    }
    QQuickItem::itemChange(change, value);
}

void CenteredWrap::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The rows depend on the width alone, so a height that follows the implicit height starts no
    // further layout.
    if (newGeometry.width() != oldGeometry.width()) relayout();
}

void CenteredWrap::updatePolish() {
    layoutNow();
}

void CenteredWrap::layoutNow() {
    QList<QQuickItem*> items;
    for (QQuickItem* child : childItems())
        if (child->isVisible() && child->width() > 0 && child->height() > 0) items << child;

    // Without a width everything goes into one row from x 0, and the implicit width becomes what
    // that row needs.
    const qreal available = width() > 0 ? width() : std::numeric_limits<qreal>::max();
    qreal y = 0;
    qreal widest = 0;
    for (qsizetype start = 0; start < items.size();) {
        // Take as many items as fit (always at least one).
        qsizetype end = start;
        qreal rowWidth = 0;
        qreal rowHeight = 0;
        while (end < items.size()) {
            const qreal w = items.at(end)->width();
            const qreal next = end == start ? w : rowWidth + spacing_ + w;
            // With width 100, spacing 10 and items 40 wide, the second ends at 90 and the third
            // would end at 140, so it opens a new row.
            if (end > start && next > available) break;
            rowWidth = next;
            rowHeight = std::max(rowHeight, items.at(end)->height());
            ++end;
        }
        // A row 90 wide in a width of 100 starts at 5; a single item wider than the width gets a
        // negative x and sticks out equally on both sides.
        qreal x = width() > 0 ? (width() - rowWidth) / 2 : 0;
        for (qsizetype i = start; i < end; ++i) {
            items.at(i)->setPosition({x, y});
            x += items.at(i)->width() + spacing_;
        }
        widest = std::max(widest, rowWidth);
        y += rowHeight + (end < items.size() ? runSpacing_ : 0);
        start = end;
    }
    setImplicitSize(widest, y);
}

} // namespace tavlo::profiles
