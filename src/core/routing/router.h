#pragma once

// The program's one router: the route table, where navigation starts, the
// redirect that keeps a user without an account or an active profile away
// from the other pages, and the page stack that the root component shows.

#include <QObject>
#include <QString>
#include <QUrlQuery>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tavlo {

/// What the redirect reads at the moment it runs.
struct RedirectInputs {
    bool authReady = false;
    bool hasSession = false;
    bool sessionIsAnonymous = false;
    bool hasActiveProfile = false;
    /// The sign-in page keeps its place while it shows what a registration
    /// needs the user to read (the verification notice), signed in already.
    bool signInHeld = false;
};

/// The redirect for a path (without the query): another location, or none.
std::optional<QString> redirectFor(const QString& path, const RedirectInputs& in);

/// One page of the stack: the page's name and its parameters.
struct RoutePage {
    QString page;
    QVariantMap params;
    QString location; // the location that shows this page on top
    bool operator==(const RoutePage&) const = default;
};

/// The pages a location shows, bottom first; empty when no route matches.
QList<RoutePage> pagesFor(const QString& location);

class Router : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString location READ location NOTIFY locationChanged FINAL)
    Q_PROPERTY(QString path READ path NOTIFY locationChanged FINAL)
    /// The page stack, bottom first: a list of {page, params} maps.
    Q_PROPERTY(QVariantList pages READ pagesAsVariant NOTIFY locationChanged FINAL)
    Q_PROPERTY(int refreshCount READ refreshCount NOTIFY refreshCountChanged FINAL)
public:
    using InputsSource = std::function<RedirectInputs()>;
    static constexpr const char* initialLocation = "/profiles";

    explicit Router(InputsSource inputs, QObject* parent = nullptr, const QString& startRoute = {});

    QString location() const { return location_; }
    QString path() const;
    QList<RoutePage> pages() const { return stack_; }
    QVariantList pagesAsVariant() const;
    int refreshCount() const { return refreshCount_; }

    /// Replaces the page stack with the location's pages (after the redirect).
    Q_INVOKABLE void go(const QString& location);
    /// Puts the location's page on top of the current ones.
    Q_INVOKABLE void push(const QString& location);
    /// Takes the top page off; the location becomes the one below.
    Q_INVOKABLE void pop();
    Q_INVOKABLE bool canPop() const { return stack_.size() > 1; }

    /// The account session or the ready flag changed: run the redirect again
    /// for the location shown.
    void refresh();

    /// Called on every push, pop or replacement of a page.
    void setNavigationObserver(std::function<void()> observer) { observer_ = std::move(observer); }

signals:
    void locationChanged();
    void refreshCountChanged();

private:
    QString redirected(const QString& location) const;
    void show(const QString& location, bool pushIt);
    void replace(const QString& target);

    InputsSource inputs_;
    QString location_;
    QList<RoutePage> stack_;
    int refreshCount_ = 0;
    std::function<void()> observer_;
};

} // namespace tavlo
