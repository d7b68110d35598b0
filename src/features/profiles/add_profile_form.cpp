/*
 * Keeps the picked emoji and colour as indexes into two fixed lists and passes their values, with
 * the name, to ProfileActions. waiting_ ties the outcome signals to this form: submit() raises it,
 * and onCreated() asks for closing only while it is up. reset() and a change of actions lower it,
 * so a result that arrives later is ignored.
 */
#include "add_profile_form.h"

#include "profile_actions.h"
#include "profile_list_model.h"

namespace tavlo::profiles {

const QStringList& AddProfileForm::emojiList() {
    static const QStringList list{
        QStringLiteral("🌟"), QStringLiteral("🎵"), QStringLiteral("🦄"), QStringLiteral("🐬"), QStringLiteral("🦊"),
        QStringLiteral("🐼"), QStringLiteral("🐸"), QStringLiteral("🦁"), QStringLiteral("🎀"), QStringLiteral("🚀"),
    };
    return list;
}

const QList<qint64>& AddProfileForm::colorList() {
    static const QList<qint64> list{0xFFFF6B9D, 0xFF6C63FF, 0xFF4ECDC4, 0xFFFFBE0B,
                                    0xFFFF6B35, 0xFF06D6A0, 0xFFEF476F, 0xFF118AB2};
    return list;
}

AddProfileForm::AddProfileForm(QObject* parent) : QObject(parent) {}

void AddProfileForm::setActions(ProfileActions* actions) {
    if (actions_ == actions) return;
    // A replaced object that lives on could otherwise close the dialog for a submission made to
    // its successor.
    if (actions_) disconnect(actions_, nullptr, this, nullptr);
    actions_ = actions;
    waiting_ = false;
    if (actions_) {
        connect(actions_, &ProfileActions::profileCreated, this, &AddProfileForm::onCreated);
        connect(actions_, &ProfileActions::creationFailed, this, &AddProfileForm::onFailed);
    }
    emit actionsChanged();
}

QVariantList AddProfileForm::colorChoices() const {
    QVariantList out;
    for (qint64 argb : colorList())
        out << colorFromArgb(argb);
    return out;
}

QColor AddProfileForm::color() const {
    return colorFromArgb(argb());
}

void AddProfileForm::reset() {
    waiting_ = false;
    chooseEmoji(0);
    chooseColor(0);
}

void AddProfileForm::chooseEmoji(int index) {
    // emoji() reads the list with at(), which requires a valid index, so one outside the list is
    // refused here.
    if (index < 0 || index >= emojiList().size() || index == emojiIndex_) return;
    emojiIndex_ = index;
    emit emojiIndexChanged();
}

void AddProfileForm::chooseColor(int index) {
    if (index < 0 || index >= colorList().size() || index == colorIndex_) return;
    colorIndex_ = index;
    emit colorIndexChanged();
}

bool AddProfileForm::submit(const QString& name) {
    if (!actions_ || !actions_->createProfile(name, argb(), emoji())) return false;
    waiting_ = true;
    return true;
}

void AddProfileForm::onCreated() {
    // The signal also comes for a creation that another user of the same ProfileActions started.
    if (!waiting_) return;
    waiting_ = false;
    emit closeRequested();
}

void AddProfileForm::onFailed() {
    waiting_ = false;
}

} // namespace tavlo::profiles
