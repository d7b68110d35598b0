#pragma once

#include <QString>

#include <optional>

namespace tavlo {

/// Takes in a teacher's share. For now only the token parsing: the requests
/// and the import come with the cloud side.
class ShareIntakeRepository {
public:
    /// The share token in a link or typed code, or none: a tavlo://join/<token>
    /// link, else the token after the first "/s/", else the whole text when it
    /// is 6 to 40 token characters (letters, digits, "_" and "-").
    static std::optional<QString> extractToken(const QString& text);
};

} // namespace tavlo
