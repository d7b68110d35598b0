#pragma once

// Where the session token is kept at rest: the desktop's secret service
// (through QtKeychain, service "Tavlo"), never a clear-text file or setting.
// Each data folder has an entry of its own, so two folders signed in to two
// accounts never run with each other's token; the one entry that earlier
// versions kept for every folder is still read (and written back when a
// token taken from it turns out to be another folder's).
// Every call is asynchronous and ends within its deadline (5 s): a keyring
// that does not answer, or is locked behind a prompt, counts as unavailable.

#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>

namespace tavlo::auth {

/// Which entry of the secret service a token is kept in.
enum class TokenEntry {
    /// The data folder's own entry.
    Own,
    /// The one entry that earlier versions kept for every data folder.
    Shared,
};

struct TokenRead {
    enum class Outcome { Found, NotFound, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    QString token;
    QString error;
    /// Where a found token was read: the folder's own entry first, else the shared one.
    TokenEntry entry = TokenEntry::Own;
};

class TokenStore {
public:
    virtual ~TokenStore() = default;
    /// The folder's own token, else the shared entry's.
    virtual QFuture<TokenRead> read() = 0;
    /// True once the token is stored protected in `entry`.
    virtual QFuture<bool> write(const QString& token, TokenEntry entry = TokenEntry::Own) = 0;
    /// True once the folder's own entry holds no token (also when there was
    /// none). The shared entry is never erased: another folder may need it.
    virtual QFuture<bool> erase() = 0;
};

/// The secret service through QtKeychain, its clear-text fallback off.
class KeychainTokenStore : public QObject, public TokenStore {
    Q_OBJECT
public:
    static constexpr const char* service = "Tavlo";
    /// The shared entry's key, as earlier versions wrote it.
    static constexpr const char* sharedKey = "auth.session.token";

    /// The entry of the data folder `dataFolder` (the database's folder).
    explicit KeychainTokenStore(const QString& dataFolder, int deadlineMs = 5000, QObject* parent = nullptr);
    QFuture<TokenRead> read() override;
    QFuture<bool> write(const QString& token, TokenEntry entry = TokenEntry::Own) override;
    QFuture<bool> erase() override;

    /// The key of `dataFolder`'s own entry.
    static QString keyFor(const QString& dataFolder);
    QString ownKey() const { return ownKey_; }

private:
    QFuture<TokenRead> readKey(const QString& key);

    QString ownKey_;
    int deadlineMs_;
};

/// The data folder of the database file at `databasePath`.
QString dataFolderOf(const QString& databasePath);

} // namespace tavlo::auth
