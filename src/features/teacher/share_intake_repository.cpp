/*
 * Takes a share from typed text to database rows through a chain of callbacks: intake() finds the
 * token and asks about the share, fetchManifest() gets the manifest, and write() checks and stores
 * it. Each step either starts the next or ends the chain by calling `done` with a result. The
 * helpers at the top turn JSON into plain structs and may throw ManifestError, which write()
 * catches, so the transaction works on checked values and sees no JSON.
 */
#include "share_intake_repository.h"

#include "core/db/app_database.h"
#include "core/db/records.h"
#include "core/network/plain_http.h"
#include "core/network/tavlo_api.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavlo {

namespace {

Q_LOGGING_CATEGORY(lcShare, "tavlo.share")

IntakeResult failed(const QString& message) {
    IntakeResult r;
    r.message = message;
    return r;
}

// A missing field and a value that is not a JSON boolean count as false: the text "true" or the
// number 1 does not set the flag.
bool isTrue(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

/// The body as a JSON object, or a reason why it is none.
std::optional<QJsonObject> objectBody(const QByteArray& body, QString* error) {
    // `error` is written only when the result is none. An empty body already fails in the parser;
    // [] parses and is refused by the isObject() check.
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("the body is not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

/// Why a request gave no HTTP answer, in words that never hold the address.
QString transportError(const network::HttpReply& reply) {
    return reply.timedOut ? QStringLiteral("deadline passed") : QStringLiteral("no answer (connection failed or body too large)");
}

// --- the manifest, read and checked before anything is written ---------------

struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One checked video entry: `kind` is "local" or "youtube_embed", `youtubeId` is none unless it has
// the right form, and `durationMs` is none when the manifest gave none.
struct ShareVideo {
    QString kind, title;
    std::optional<QString> youtubeId, contentHash;
    std::optional<qint64> durationMs;
};
struct SharePlaylist {
    QString name;
    qint64 color = 0;
    QList<ShareVideo> videos;
};
struct ShareSetting {
    QString key, value, scope;
};
struct Manifest {
    QString profileName, profileEmoji;
    qint64 profileColor = 0;
    QList<SharePlaylist> playlists;
    QList<ShareSetting> settings;
    /// Entries left out because a number of theirs is out of range.
    int skipped = 0;
};

bool absent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}
// The fallback stands in only for a field that is missing or null: an empty string stays empty,
// and a number or list refuses the whole manifest.
QString text(const QJsonObject& o, const char* key, const QString& fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return fallback;
    if (!v.isString()) throw ManifestError(std::string(key) + " is not text");
    return v.toString();
}
std::optional<QString> optText(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return std::nullopt;
    if (!v.isString()) throw ManifestError(std::string(key) + " is not text");
    return v.toString();
}
/// A number of the manifest, checked against [min, max] before it is
/// converted (fractions are truncated). Absent: none. Not a number: the
/// whole manifest is refused. Outside the range (or not finite): none, and
/// `outOfRange` is set.
std::optional<qint64> rangedNumber(const QJsonObject& o, const char* key, qint64 min, qint64 max, bool* outOfRange) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return std::nullopt;
    if (!v.isDouble()) throw ManifestError(std::string(key) + " is not a number");
    const double d = v.toDouble();
    std::optional<qint64> n;
    if (std::isfinite(d)) {
        // An integer the reader kept exactly (up to the largest qint64), else
        // a double that is converted only once it is known to fit.
        const qint64 a = v.toInteger(1), b = v.toInteger(2);
        // toInteger() answers its argument when the value is no exact integer, so two different
        // defaults tell the cases apart: 5 gives 5 and 5, while 2.7 gives 1 and 2 and is then
        // truncated to 2. The upper bound is 2^63 with a strict less-than because the largest
        // qint64 has no exact double, and converting 2^63 itself would be undefined.
        if (a == b)
            n = a;
        else if (d >= double(min) && d < 9223372036854775808.0)
            n = qint64(std::trunc(d));
    }
    // With min 0, -3 is an exact integer and fails here, while -0.5 left `n` empty above, where it
    // was compared before truncation, so it does not pass as 0. For a colour, 4294967295.5 is cut
    // to 4294967295 and passes.
    if (!n || *n < min || *n > max) {
        *outOfRange = true;
        return std::nullopt;
    }
    return n;
}
// This is 4294967295, which does not fit a signed 32-bit integer, so colours are held as qint64.
constexpr qint64 maxColour = 0xFFFFFFFFLL;
constexpr qint64 maxDurationMs = std::numeric_limits<qint64>::max();
// A list that is not given is an empty one, so a manifest without playlists still makes a profile.
QJsonArray list(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) return {};
    if (!v.isArray()) throw ManifestError(std::string(key) + " is not a list");
    return v.toArray();
}
QJsonObject object(const QJsonValue& v, const char* what) {
    if (!v.isObject()) throw ManifestError(std::string(what) + " is not an object");
    return v.toObject();
}
// \A and \z tie the match to the whole text. A closing $ would also match before a final line
// break and let 11 characters plus "\n" through.
bool isYoutubeId(const QString& id) {
    static const QRegularExpression re(QStringLiteral(R"(\A[A-Za-z0-9_-]{11}\z)"));
    return re.match(id).hasMatch();
}

// Throws at the first problem that refuses the manifest; a number out of range only adds to
// `skipped`. A playlist dropped for its colour that also holds two videos with bad durations
// counts 3: one for each video and one for itself.
Manifest readManifest(const QJsonObject& m) {
    Manifest out;
    out.profileName = text(m, "profileName", QStringLiteral("先生からのプロファイル")).trimmed();
    out.profileEmoji = text(m, "profileEmoji", QStringLiteral("🎓")).trimmed();
    bool badColour = false;
    // The profile itself cannot be left out: a colour out of range is the default one.
    out.profileColor = rangedNumber(m, "profileColor", 0, maxColour, &badColour).value_or(0xFFFF9C2A);
    if (badColour) ++out.skipped;
    const QJsonArray playlists = list(m, "playlists");
    if (playlists.size() > ShareIntakeRepository::maxPlaylists) throw ManifestError("too many playlists");
    qsizetype videoCount = 0;
    for (const QJsonValue& pv : playlists) {
        const QJsonObject p = object(pv, "a playlist");
        SharePlaylist playlist;
        playlist.name = text(p, "name", QStringLiteral("無題"));
        bool outOfRange = false;
        playlist.color = rangedNumber(p, "color", 0, maxColour, &outOfRange).value_or(0xFF94D82D);
        const QJsonArray videos = list(p, "videos");
        videoCount += videos.size();
        // The limit is on the sum over all playlists, counted before entries are left out: 6000
        // videos in one and 4001 in the next make 10001 and are refused.
        if (videoCount > ShareIntakeRepository::maxVideos) throw ManifestError("too many videos");
        for (const QJsonValue& vv : videos) {
            const QJsonObject v = object(vv, "a video");
            ShareVideo video;
            video.kind = text(v, "kind", QStringLiteral("local"));
            // Only the kinds this program plays; anything else is kept as a local entry.
            if (video.kind != QLatin1String("local") && video.kind != QLatin1String("youtube_embed"))
                video.kind = QStringLiteral("local");
            video.title = text(v, "title", QStringLiteral("無題"));
            video.youtubeId = optText(v, "youtubeId");
            if (video.youtubeId && !isYoutubeId(*video.youtubeId)) video.youtubeId.reset();
            video.contentHash = optText(v, "contentHash");
            bool badDuration = false;
            video.durationMs = rangedNumber(v, "durationMs", 0, maxDurationMs, &badDuration);
            if (badDuration) {
                ++out.skipped;
                continue;
            }
            playlist.videos.append(video);
        }
        if (outOfRange) {
            // Left out with its videos (still read, so that a field of the
            // wrong type refuses the manifest all the same).
            ++out.skipped;
            continue;
        }
        out.playlists.append(playlist);
    }
    const QJsonValue settings = m.value(QLatin1String("settings"));
    if (!absent(settings)) {
        const QJsonObject s = object(settings, "settings");
        for (auto it = s.constBegin(); it != s.constEnd(); ++it) {
            // An entry that is no object is passed over without being counted in `skipped`, but a
            // `value` or `scope` of the wrong type inside one refuses the manifest.
            if (!it.value().isObject()) continue;
            const QJsonObject entry = it.value().toObject();
            out.settings.append({it.key(), text(entry, "value", QString()), text(entry, "scope", QStringLiteral("default"))});
        }
    }
    return out;
}

} // namespace

ShareIntakeRepository::ShareIntakeRepository(db::AppDatabase* database, QObject* parent) : QObject(parent), db_(database) {}

std::optional<QString> ShareIntakeRepository::extractToken(const QString& input) {
    const QString text = input.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // The first two patterns capture the token characters that follow and ignore the rest, so
    // "/s/abc123?x=1" gives "abc123". Only the bare form is tied to both ends and limited in
    // length: "abc12" alone gives none, yet after "/s/" it is taken.
    static const QRegularExpression join(QStringLiteral("^tavlo://join/([A-Za-z0-9_-]+)"));
    static const QRegularExpression shared(QStringLiteral("/s/([A-Za-z0-9_-]+)"));
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_-]{6,40}$"));
    if (const auto m = join.match(text); m.hasMatch()) return m.captured(1);
    if (const auto m = shared.match(text); m.hasMatch()) return m.captured(1);
    if (bare.match(text).hasMatch()) return text;
    return std::nullopt;
}

QByteArray ShareIntakeRepository::passphraseHash(const QString& passphrase) {
    return QCryptographicHash::hash(passphrase.toUtf8(), QCryptographicHash::Sha256).toHex();
}

void ShareIntakeRepository::intake(const QString& input, const std::optional<QString>& passphrase,
                                   std::function<void(const IntakeResult&)> done) {
    const std::optional<QString> token = extractToken(input);
    const std::optional<QString> infoUrl = token ? network::ApiConfig::shareInfo(*token) : std::nullopt;
    // A text without a token and a token for which no address is formed end alike. `done` then
    // runs before intake() returns, so a caller must have set its own state before the call.
    if (!infoUrl) {
        done(failed(QStringLiteral("共有コード/URL の形式が正しくありません")));
        return;
    }
    network::httpGet(&network_, QUrl(*infoUrl), infoTimeoutMs, this,
                     [this, token = *token, passphrase, done](const network::HttpReply& reply) {
                         // A passed deadline, a failed connection and a body over maxInfoBytes all
                         // arrive as status 0. The user gets one text for them; the log tells the
                         // deadline apart.
                         if (reply.status == 0) {
                             qCDebug(lcShare).noquote() << "[ShareIntake] info fetch failed: " + transportError(reply);
                             done(failed(QStringLiteral("オフラインのようです。接続を確認してください")));
                             return;
                         }
                         if (reply.status == 404) {
                             done(failed(QStringLiteral("共有が見つかりません（停止された可能性）")));
                             return;
                         }
                         if (reply.status != 200) {
                             done(failed(QStringLiteral("サーバーから情報を取得できませんでした (%1)").arg(reply.status)));
                             return;
                         }
                         QString error;
                         const std::optional<QJsonObject> info = objectBody(reply.body, &error);
                         if (!info) {
                             qCDebug(lcShare).noquote() << "[ShareIntake] info fetch failed: " + error;
                             done(failed(QStringLiteral("オフラインのようです。接続を確認してください")));
                             return;
                         }
                         // A stopped share is reported before the passphrase is looked at, so the
                         // user is not asked for one in vain.
                         if (isTrue(*info, "revoked")) {
                             done(failed(QStringLiteral("この共有は停止されています")));
                             return;
                         }
                         const bool hasPassphrase = isTrue(*info, "hasPassphrase");
                         // This ends the intake rather than pausing it: once the passphrase is
                         // known the caller runs intake() again, from the info request on.
                         if (hasPassphrase && (!passphrase || passphrase->isEmpty())) {
                             IntakeResult r;
                             r.needsPassphrase = true;
                             done(r);
                             return;
                         }
                         fetchManifest(token, passphrase, hasPassphrase, done);
                     },
                     maxInfoBytes);
}

void ShareIntakeRepository::fetchManifest(const QString& token, const std::optional<QString>& passphrase, bool hasPassphrase,
                                          std::function<void(const IntakeResult&)> done) {
    QList<QPair<QByteArray, QByteArray>> headers;
    // The header is added only when the share has a passphrase; one typed for a share without it
    // is not sent.
    if (hasPassphrase) headers.append({"X-Passphrase-Hash", passphraseHash(passphrase.value_or(QString()))});
    const QString url = network::ApiConfig::shareManifest(token).value_or(QString());
    network::httpGet(
        &network_, QUrl(url), manifestTimeoutMs, this,
        [this, token, done](const network::HttpReply& reply) {
            const auto unusable = [&done](const QString& error) {
                qCDebug(lcShare).noquote() << "[ShareIntake] manifest fetch failed: " + error;
                done(failed(QStringLiteral("manifest の取得に失敗しました")));
            };
            if (reply.status == 0) return unusable(transportError(reply));
            if (reply.status == 401 || reply.status == 403) return done(failed(QStringLiteral("合言葉が違うようです")));
            if (reply.status != 200) return done(failed(QStringLiteral("manifest 取得失敗 (%1)").arg(reply.status)));
            QString error;
            const std::optional<QJsonObject> manifest = objectBody(reply.body, &error);
            if (!manifest) return unusable(error);
            const QJsonObject m = *manifest;
            // This count is lenient, since toArray() gives an empty array for a value of another
            // type. Such a manifest goes on to readManifest(), which checks types and limits
            // again. One stopped here ends with a message, one refused there without.
            const QJsonArray playlists = m.value(QLatin1String("playlists")).toArray();
            qsizetype videos = 0;
            for (const QJsonValue& p : playlists)
                videos += p.toObject().value(QLatin1String("videos")).toArray().size();
            if (playlists.size() > maxPlaylists || videos > maxVideos) return unusable(QStringLiteral("manifest too large"));
            write(token, m, done);
        },
        maxManifestBytes, headers);
}

void ShareIntakeRepository::write(const QString& token, const QJsonObject& json, std::function<void(const IntakeResult&)> done) {
    Manifest manifest;
    // The whole manifest is read before the transaction starts, so a refused one leaves the
    // database untouched.
    try {
        manifest = readManifest(json);
    } catch (const ManifestError& e) {
        qCDebug(lcShare).noquote() << "[ShareIntake] manifest not imported: " + QString::fromUtf8(e.what());
        done(IntakeResult{});
        return;
    }
    // The work holds copies of the manifest and the token and does not touch `this`. The order
    // matters: playlists, settings and the token's key need the profile's id, and the links need
    // the ids of playlist and video.
    db_->transaction([manifest, token](db::SqlConnection& c) {
           auto profile = db::ProfilesCompanion::insert(manifest.profileName, manifest.profileColor);
           profile.emoji = manifest.profileEmoji;
           const qint64 profileId = c.insert(profile);
           // Each imported profile gets this playlist besides those of the manifest, so even an
           // empty manifest leaves one.
           auto uncategorized = db::PlaylistsCompanion::insert(profileId, QStringLiteral("未分類"), qint64(0xFFB0B0B0));
           uncategorized.sortOrder = qint64(0);
           uncategorized.isUncategorized = true;
           c.insert(uncategorized);
           for (const SharePlaylist& p : manifest.playlists) {
               const qint64 playlistId = c.insert(db::PlaylistsCompanion::insert(profileId, p.name, p.color));
               for (const ShareVideo& v : p.videos) {
                   // A video the library already has (same content) is linked, not added again.
                   if (v.contentHash && !v.contentHash->isEmpty()) {
                       // The query also sees rows written earlier in this transaction, so a new
                       // hash listed in two playlists gives one video and two links. Of several
                       // matches the lowest id is taken. The row found stays as it is: the
                       // manifest's title and duration are not used.
                       const db::ResultSet same = c.query(
                           QStringLiteral("SELECT id FROM videos WHERE content_hash = ? ORDER BY id LIMIT 1"), {*v.contentHash});
                       if (!same.isEmpty()) {
                           // A hash listed twice in one playlist yields the same pair twice. OR
                           // IGNORE skips a row that breaks a uniqueness rule instead of failing
                           // the whole import.
                           c.execute(QStringLiteral("INSERT OR IGNORE INTO playlist_videos (playlist_id, video_id) VALUES (?, ?)"),
                                     {playlistId, same.at(0, 0)});
                           continue;
                       }
                   }
                   auto video = db::VideosCompanion::insert(v.title, v.kind);
                   if (v.youtubeId) video.youtubeId = *v.youtubeId;
                   if (v.contentHash) video.contentHash = *v.contentHash;
                   if (v.durationMs) video.durationMs = *v.durationMs;
                   const qint64 videoId = c.insert(video);
                   auto state = db::VideoStatesCompanion::insert();
                   state.videoId = videoId;
                   c.insert(state);
                   c.insert(db::PlaylistVideosCompanion::insert(playlistId, videoId));
               }
           }
           for (const ShareSetting& s : manifest.settings) {
               auto setting = db::ProfileSettingsCompanion::insert(profileId, s.key, s.value);
               setting.scope = s.scope;
               c.insert(setting);
           }
           // The key carries the profile's id, as in intake_token_7, so each import keeps its own
           // token.
           c.insertOrUpdate(db::AppSettingsCompanion::insert(QStringLiteral("intake_token_%1").arg(profileId), token));
           return profileId;
       })
        .then(this,
              [this, done, skipped = manifest.skipped](qint64 profileId) {
                  if (skipped > 0)
                      qCInfo(lcShare).noquote() << QStringLiteral("[ShareIntake] entries left out (a number out of range): %1")
                                                       .arg(skipped);
                  // The callback runs before `done`, so the import has been handed on by the time
                  // the caller acts on the result.
                  if (onImported_) onImported_(profileId);
                  IntakeResult r;
                  r.ok = true;
                  r.profileId = profileId;
                  r.skippedCount = skipped;
                  done(r);
              })
        .onFailed(this, [done](const std::exception& e) {
            qCWarning(lcShare).noquote() << "[ShareIntake] manifest not written: " + QString::fromUtf8(e.what());
            done(IntakeResult{});
        });
}

} // namespace tavlo
