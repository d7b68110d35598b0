#pragma once

// AddProfileForm: the choices of one opening of the add-profile dialog. Every
// opening starts from the first emoji ("🌟"), the first colour (0xFFFF6B9D)
// and an empty name; the choices are lost when the dialog closes. submit()
// hands the name and the choices to ProfileActions and asks the dialog to
// close once the profile has been made; a blank name, or a tap while a
// creation runs, does nothing.

#include "profile_actions.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavlo::profiles {

class AddProfileForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::profiles::ProfileActions* actions READ actions WRITE setActions NOTIFY actionsChanged REQUIRED FINAL)
    Q_PROPERTY(QStringList emojiChoices READ emojiChoices CONSTANT FINAL)
    /// The colour choices as colours, in order.
    Q_PROPERTY(QVariantList colorChoices READ colorChoices CONSTANT FINAL)
    Q_PROPERTY(int emojiIndex READ emojiIndex NOTIFY emojiIndexChanged FINAL)
    Q_PROPERTY(int colorIndex READ colorIndex NOTIFY colorIndexChanged FINAL)
    Q_PROPERTY(QString emoji READ emoji NOTIFY emojiIndexChanged FINAL)
    Q_PROPERTY(QColor color READ color NOTIFY colorIndexChanged FINAL)

public:
    static const QStringList& emojiList();
    /// 32-bit ARGB values.
    static const QList<qint64>& colorList();

    explicit AddProfileForm(QObject* parent = nullptr);

    ProfileActions* actions() const { return actions_; }
    void setActions(ProfileActions* actions);

    QStringList emojiChoices() const { return emojiList(); }
    QVariantList colorChoices() const;
    int emojiIndex() const { return emojiIndex_; }
    int colorIndex() const { return colorIndex_; }
    QString emoji() const { return emojiList().at(emojiIndex_); }
    qint64 argb() const { return colorList().at(colorIndex_); }
    QColor color() const;

    /// Back to the first emoji and colour; a creation started before no
    /// longer closes the dialog.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void chooseEmoji(int index);
    Q_INVOKABLE void chooseColor(int index);
    /// Answers whether a creation was started.
    Q_INVOKABLE bool submit(const QString& name);

signals:
    void actionsChanged();
    void emojiIndexChanged();
    void colorIndexChanged();
    /// The profile this form asked for has been made: close the dialog.
    void closeRequested();

private:
    void onCreated();
    void onFailed();

    QPointer<ProfileActions> actions_;
    int emojiIndex_ = 0;
    int colorIndex_ = 0;
    bool waiting_ = false;
};

} // namespace tavlo::profiles
