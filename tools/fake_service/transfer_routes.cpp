// The fake service's file routes: signing an upload, confirming it, and the
// signed addresses of a video's file and thumbnail.
//
// Model, under the top-level keys these routes own:
//   uploads     videoId -> {userUid, sizeBytes, contentHash, title,
//               durationMs, extension, received}
//   libraries   userUid -> the account's cloud library (library_model.h); a
//               video record carries id, title, durationMs, contentHash,
//               kind, status, updatedAt, and the stored files' keys "file"
//               and "thumb"
// Stored files: "videos/<videoId>" and "thumbs/<videoId>.jpg".

#include "fake_service.h"
#include "library_model.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUuid>

namespace tavlo::fake {

namespace {

/// The thumbnail the service makes for every uploaded video (a 32 x 24 JPEG).
const char* const builtInThumbnailBase64 =
    "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgEBAQEBAUFBQUFBQYGBgYGBgYGBgYGBgYHBwcICAgH"
    "BwcGBgcHCAgICAkJCQgICAgJCQoKCgwMCwsODg4RERT/xACmAAEBAQEBAAAAAAAAAAAAAAAHBgUAAQEBAAIDAQEAAAAAAAAAAAAA"
    "BwUGAAQCCAMQAAECAwUFBAYLAQAAAAAAAAIBAwQHBRMAEhEGRYQywxQ3NCEiQRe1FVI1tIYIgTZ2YjNRJXUxEQABAgIFCQMJBgcB"
    "AAAAAAACAQMFBAASEQcGRMNGhYMixBQTMzIhQVEVYzYYNYIxI7O1dDQXJGRTdlJigTf/wAARCAAYACADARIAAhIAAxIA/9oADAMB"
    "AAIRAxEAPwCGkFotzULlUjoxt4KYy7CtKeBwQjHwFwzhm3sKBm0BtnEoB2gA634JaISWX2buyx381Vj2XQ79yuHWo9OMlMHZLStY"
    "nW0VUN5Tsqgip3Q3Frki1rPAfFbUk8MZXsc5TXj188/dLhyJMQeXrxqO9JmQnHRbOVhoSqOdeaJs7etMDzDaSrJArNa1x6sIdNyj"
    "36aP6y4SkVMciMqaRKpKqxaqqrmqqthmqqv/AFVv5MXZm98i6jhFhiVYeYYabYZZCWaaaaAW22mwQxAAAUQRARREERREREsSneGM"
    "r2Oco0X1y0tJS2GJWVZalmGG59lhhkBaZZabGTEG22wRAAAFEEAFEQUSxEp3fpo/rLhKPMxdmb3yL9MXZm98i/ivC+V7HOUzC+V7"
    "HOUKb9NH9ZcJTL9NH9ZcJTJkDMlmLqrmlqs7/YxUKURTohxxoetCAVLaHLG4jjsWLb9sFmBqbDTxuYVbVSP5Q9u0vvrJ7DibsULj"
    "s5F5MGJteocn4I+q2m6Dn0RzzmFTxO20kVLfFFVdLDGV7HOUQ8dXUYcu7xHNRXD48nK4jsdchQNiMrITEmpK6UmqLuS8xzSEMrUq"
    "MEJI0XTIWwtF+ej+suEpqyW1lLWmUF2jM1AYcEiSiyaNqpYBjIttlknCfdaVBQwhm0XNxGgQMXhmqqVS62nunPvDxeMXrQubbCFT"
    "Ay4TDiDaQwWqqCtm8c0KoCJW8SJRTyqtJjE+SbbN0q+Ort8D49lJyagMGei4QZl16qw7FUfbF4VJUalyfB+ZccSX3Gmm3XCIUEBt"
    "JEW0XGaQat4uifqX1R9Ux73/AGc3em+c/otO7+b4OP7vTeNmLsze+Re34B95PmHPSPZfZ9X2W/2s7He8/dooYYyvY5yhJel7wXNS"
    "fpnsf4n0f7N+q636fe/pdr8vlojX6aP6y4SiTNL1sddB9L3fG7Y/J+DyWnH5/g4vH+PTewmLsze+RcOwh7pHLv8AV7WqFf2y+u9V"
    "7u7/AJfT/tBzC+V7HOUIpvnLYV+538xy3c9T1/gmz7/y+Wn3v00f1lwlDrQ+gddRETTNUabphe8qcDxwkWT8C2rQxzDkOZdPHvi0"
    "aPM40FTaJMKoYZZot1WS/wCHWv8AOo/0c7+gcQQ7A8nDwmMMsk1zYqTREsRtcQO6VWfW1E3rRVURCRUVLUppzPwOAfkWvuGKND+N"
    "LuMRz8zBsTRNmfikAdVieaZGeUJN6YRK7SvwttJVxxFZqOgDjhMuATZoJoqUIoJ/6ne5/dU/+KRSn//Z";

// Finds the account behind the request's bearer token in the model's "tokens" object. A missing
// token and an unknown one both give no value, and the routes below answer either with expired().
std::optional<QString> ownerOf(const Request& r, const Model& m) {
    const QString token = r.bearerToken();
    if (token.isEmpty()) return std::nullopt;
    const QJsonValue owner = m.data().value(QStringLiteral("tokens")).toObject().value(token);
    if (!owner.isObject()) return std::nullopt;
    return owner.toObject().value(QStringLiteral("userUid")).toString();
}

Reply expired() {
    return Reply::error(401, QStringLiteral("セッションの有効期限が切れました"));
}

// A missing "libraries" key or an unknown account yields an empty object, so callers need no check
// of their own.
QJsonObject libraryOf(const Model& m, const QString& userUid) {
    return m.data().value(QStringLiteral("libraries")).toObject().value(userUid).toObject();
}

// Looks only in the given account's library, so another account's video is as absent as one that
// does not exist. The isObject test keeps a missing record apart from an empty one.
std::optional<QJsonObject> libraryVideo(const Model& m, const QString& userUid, const QString& id) {
    const QJsonValue video = libraryVideoMap(libraryOf(m, userUid)).value(id);
    if (!video.isObject()) return std::nullopt;
    return video.toObject();
}

/// Puts `video` into the account's library (replacing the record of its id)
/// and counts a new version of the account's data.
void storeLibraryVideo(Model& m, const QString& userUid, const QJsonObject& video) {
    // Qt's JSON objects are values, so each level is taken out, changed as a local copy and put
    // back from the inside out. Leaving out one of the inserts below would lose the change, and
    // for "libraries" every account's data, since take has already removed it from the model.
    QJsonObject libraries = m.data().take(QStringLiteral("libraries")).toObject();
    QJsonObject library = libraries.take(userUid).toObject();
    QJsonObject videos = libraryVideoMap(library);
    // Has to follow libraryVideoMap, which reads the videos out of the library.
    library.remove(QStringLiteral("videos"));
    videos.insert(video.value(QStringLiteral("id")).toString(), video);
    library.insert(QStringLiteral("videos"), videos);
    // Done before the library goes back into libraries, because a later change to this local copy
    // would not reach the model.
    bumpLibraryVersion(library, Behaviour::of(m).wholeSecondDates);
    libraries.insert(userUid, library);
    m.data().insert(QStringLiteral("libraries"), libraries);
}

// The closing Z in the format is a plain letter, not a computed zone, so the text is right only
// because the time is taken in UTC.
QString nowText() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Called without a default, toInteger gives 0 for a fraction: 1.5 is compared with 0 and fails.
// Then -3 passes the comparison but not the sign test, while 0 is accepted. Text such as "12"
// already fails isDouble.
bool isWholeNumber(const QJsonValue& v) {
    return v.isDouble() && v.toDouble() == double(v.toInteger()) && v.toDouble() >= 0;
}

/// GET of a stored file's signed address: the video must be the account's
/// and its file (under `member`) stored.
Reply signedFileAddress(FakeService& service, const Request& r, const QString& member) {
    // The checks run from the account to its record to the stored file, so a URL is signed only
    // for a file that exists. The signature covers GET, unlike the PUT address given out for an
    // upload.
    const std::optional<QString> owner = ownerOf(r, service.model());
    if (!owner) return expired();
    // The path starts with a slash, so field 0 is empty: in "/api/videos/v1/url" the fields are
    // "", "api", "videos", "v1" and "url", and field 3 is the id.
    const QString id = r.path.section(QLatin1Char('/'), 3, 3);
    const std::optional<QJsonObject> video = libraryVideo(service.model(), *owner, id);
    if (!video) return Reply::error(404, QStringLiteral("no such video"));
    const QString key = video->value(member).toString();
    if (!service.hasBlob(key)) return Reply::error(404, QStringLiteral("no file for this video"));
    return Reply::json(200, {{QStringLiteral("url"), service.signedUrl("GET", key)}});
}

} // namespace

// An upload passes through two routes: sign records it and hands out a PUT address, and complete
// turns it into a library video once the file has arrived. The last two routes then serve that
// video's addresses. The handlers hold service by reference, so it must outlive them.
void installTransferRoutes(FakeService& service) {
    service.addRoute("POST", QStringLiteral("/api/uploads/sign"), [&service](const Request& r, Model& m) {
        const std::optional<QString> owner = ownerOf(r, m);
        if (!owner) return expired();
        // A body that is not a JSON object becomes an empty one, which the field checks below turn
        // into a 400.
        const QJsonObject body = r.jsonBody().value_or(QJsonObject());
        const QJsonValue size = body.value(QStringLiteral("sizeBytes"));
        const QJsonValue duration = body.value(QStringLiteral("durationMs"));
        const QString hash = body.value(QStringLiteral("contentHash")).toString();
        // A size or duration of 0 and an empty title are accepted, but the title must be text, and
        // neither hash nor extension may be empty.
        if (!isWholeNumber(size) || !isWholeNumber(duration) || !body.value(QStringLiteral("title")).isString() ||
            hash.isEmpty() || body.value(QStringLiteral("extension")).toString().isEmpty())
            return Reply::error(400, QStringLiteral("リクエストが正しくありません"));
        // The cloud id already announced for this content, when there is one.
        // A service of its own mind gives every upload a new id.
        QString videoId;
        // Reusing the id makes a repeated upload update the existing library record instead of
        // adding a second one for the same content. The loop does not stop at a match, so the last
        // record with this hash decides.
        if (!Behaviour::of(m).ownVideoIds)
            for (const QJsonValue& v : libraryVideoMap(libraryOf(m, *owner)))
                if (v.toObject().value(QStringLiteral("contentHash")).toString() == hash)
                    videoId = v.toObject().value(QStringLiteral("id")).toString();
        // Also reached when no record matches. The braces are left out because the id becomes part
        // of a URL path and of the stored file's key.
        if (videoId.isEmpty()) videoId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QJsonObject uploads = m.data().value(QStringLiteral("uploads")).toObject();
        // Signing again for the same id replaces the earlier entry and sets received back to
        // false, so a previous arrival does not count for the new upload.
        uploads.insert(videoId, QJsonObject{{QStringLiteral("userUid"), *owner},
                                            {QStringLiteral("sizeBytes"), size},
                                            {QStringLiteral("durationMs"), duration},
                                            {QStringLiteral("title"), body.value(QStringLiteral("title"))},
                                            {QStringLiteral("contentHash"), hash},
                                            {QStringLiteral("extension"), body.value(QStringLiteral("extension"))},
                                            {QStringLiteral("received"), false}});
        m.data().insert(QStringLiteral("uploads"), uploads);
        return Reply::json(200, {{QStringLiteral("videoId"), videoId},
                                 {QStringLiteral("url"), service.signedUrl("PUT", QStringLiteral("videos/") + videoId)}});
    });
    service.addRoute("POST", QStringLiteral("/api/uploads/:videoId/complete"), [&service](const Request& r, Model& m) {
        const std::optional<QString> owner = ownerOf(r, m);
        if (!owner) return expired();
        const QString videoId = r.path.section(QLatin1Char('/'), 3, 3);
        // An unknown id gives an empty object, whose empty userUid differs from the account's uid.
        // It thus gets the same 404 as another account's upload.
        const QJsonObject upload = m.data().value(QStringLiteral("uploads")).toObject().value(videoId).toObject();
        if (upload.value(QStringLiteral("userUid")).toString() != *owner)
            return Reply::error(404, QStringLiteral("no such upload"));
        // Both tests are needed: after a second signing for a known id, the earlier file may still
        // be stored while the new one has not arrived, and only the flag tells them apart.
        if (!upload.value(QStringLiteral("received")).toBool() || !service.hasBlob(QStringLiteral("videos/") + videoId))
            return Reply::error(409, QStringLiteral("the file has not arrived"));
        const QString thumb = QStringLiteral("thumbs/") + videoId + QStringLiteral(".jpg");
        // Written before the record is stored, so the record's "thumb" key never names a file that
        // was not yet made.
        service.writeBlob(thumb, QByteArray::fromBase64(builtInThumbnailBase64));
        // Starting from the existing record keeps any keys not set below when a known video is
        // uploaded again.
        QJsonObject video = libraryVideo(m, *owner, videoId).value_or(QJsonObject());
        // storeLibraryVideo takes the record's place in the library from this value, so it must be
        // set before that call.
        video.insert(QStringLiteral("id"), videoId);
        video.insert(QStringLiteral("title"), upload.value(QStringLiteral("title")));
        video.insert(QStringLiteral("durationMs"), upload.value(QStringLiteral("durationMs")));
        video.insert(QStringLiteral("contentHash"), upload.value(QStringLiteral("contentHash")));
        video.insert(QStringLiteral("kind"), QStringLiteral("local"));
        video.insert(QStringLiteral("status"), QStringLiteral("ready"));
        video.insert(QStringLiteral("sizeBytes"), upload.value(QStringLiteral("sizeBytes")));
        video.insert(QStringLiteral("updatedAt"), nowText());
        // This key and "thumb" are what signedFileAddress looks up later. It must be the same key
        // that the sign route used for the PUT address.
        video.insert(QStringLiteral("file"), QStringLiteral("videos/") + videoId);
        video.insert(QStringLiteral("thumb"), thumb);
        // The upload entry stays in the model, so completing it again is accepted, rewrites the
        // record and counts another version.
        storeLibraryVideo(m, *owner, video);
        return Reply::json(200, {});
    });
    service.addRoute("GET", QStringLiteral("/api/videos/:id/url"),
                     [&service](const Request& r, Model&) { return signedFileAddress(service, r, QStringLiteral("file")); });
    service.addRoute("GET", QStringLiteral("/api/videos/:id/thumb"),
                     [&service](const Request& r, Model&) { return signedFileAddress(service, r, QStringLiteral("thumb")); });
}

} // namespace tavlo::fake
