// Faults that depend on the size of a request's body: a service that
// refuses large requests (413) though the client's slices stay within its
// own limits.

#include "fake_service.h"

namespace tavlo::fake {

// Reads a fault from the posted JSON and appends it to sizeFaults_, where takeSizeFault looks for
// it. Other methods get no reply from here.
std::optional<Reply> FakeService::sizeFaultAdmin(const Request& request) {
    if (request.method != "POST") return std::nullopt;
    const std::optional<QJsonObject> body = request.jsonBody();
    if (!body) return Reply::error(400, QStringLiteral("the body is not a JSON object"));
    SizeFault fault;
    fault.path = body->value(QStringLiteral("path")).toString();
    const QJsonValue max = body->value(QStringLiteral("maxBodyBytes"));
    // toInteger(-1) gives -1 for a fraction, so 1.5 is refused just as -3 is. Zero is accepted and
    // then refuses every non-empty body.
    if (fault.path.isEmpty() || !max.isDouble() || max.toInteger(-1) < 0)
        return Reply::error(400, QStringLiteral("path and maxBodyBytes are needed"));
    fault.maxBodyBytes = max.toInteger();
    fault.status = body->value(QStringLiteral("status")).toInt(413);
    fault.times = body->value(QStringLiteral("times")).toInt(-1);
    sizeFaults_.append(fault);
    return Reply::json(200, {});
}

// The first fault in insertion order that matches both path and size decides. The limit itself
// still passes: with maxBodyBytes 100, a body of 100 bytes goes through and one of 101 is refused.
std::optional<Reply> FakeService::takeSizeFault(const Request& request) {
    for (qsizetype i = 0; i < sizeFaults_.size(); ++i) {
        SizeFault& fault = sizeFaults_[i];
        if (fault.path != request.path && !matchPath(fault.path, request.path)) continue;
        if (request.body.size() <= fault.maxBodyBytes) continue;
        // Copied first, because fault refers into the list and removeAt below may destroy it.
        const int status = fault.status;
        // With times 2, the first hit leaves 1 and the second reaches 0 and removes the fault.
        // Zero or a negative count, such as the default -1, is never counted down, so that fault
        // stays.
        if (fault.times > 0 && --fault.times == 0) sizeFaults_.removeAt(i);
        return Reply::error(status, QStringLiteral("the request is too large"));
    }
    return std::nullopt;
}

} // namespace tavlo::fake
