#pragma once

// CenteredWrap: lays its visible children out in rows, left to right in
// child order, starting a new row when the next child would pass the width;
// each row is centred horizontally and its children are aligned to its top.
// Children that are hidden or have no size are skipped. The implicit size is
// the size of the laid-out rows.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tavlo::profiles {

class CenteredWrap : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged FINAL)
    Q_PROPERTY(qreal runSpacing READ runSpacing WRITE setRunSpacing NOTIFY runSpacingChanged FINAL)

public:
    explicit CenteredWrap(QQuickItem* parent = nullptr);

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);
    qreal runSpacing() const { return runSpacing_; }
    void setRunSpacing(qreal spacing);

    /// Positions the children now (normally done at the next polish).
    void layoutNow();

signals:
    void spacingChanged();
    void runSpacingChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void watch(QQuickItem* child);
    void relayout() { polish(); }

    qreal spacing_ = 0;
    qreal runSpacing_ = 0;
};

} // namespace tavlo::profiles
