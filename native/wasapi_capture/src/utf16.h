#pragma once

// The module's text arguments and results are NUL-terminated UTF-16; inside
// it works in UTF-8, as PulseAudio does.

#include <cstdint>
#include <string>

namespace wasapi_capture {

/// A NUL-terminated UTF-16 text as UTF-8; unpaired surrogates become U+FFFD.
inline std::string utf16ToUtf8(const std::uint16_t* text) {
    std::string out;
    if (!text) return out;
    for (std::size_t i = 0; text[i]; ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

/// Writes UTF-8 text as NUL-terminated UTF-16 into a buffer of `capacity`
/// units, cut where it would not fit (never inside a surrogate pair).
/// Returns the number of units before the NUL.
inline std::int32_t writeUtf16(const std::string& text, std::uint16_t* buffer, std::int32_t capacity) {
    if (!buffer || capacity <= 0) return 0;
    std::int32_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    for (std::size_t i = 0; i < len;) {
        std::uint32_t c = s[i];
        std::size_t extra = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        }
        if (i + extra >= len + (extra ? 0 : 1)) break; // cut-off sequence
        for (std::size_t k = 1; k <= extra; ++k)
            c = (c << 6) | (s[i + k] & 0x3F);
        i += extra + 1;
        if (c >= 0x10000) {
            if (n + 2 >= capacity) break;
            c -= 0x10000;
            buffer[n++] = std::uint16_t(0xD800 + (c >> 10));
            buffer[n++] = std::uint16_t(0xDC00 + (c & 0x3FF));
        } else {
            if (n + 1 >= capacity) break;
            buffer[n++] = std::uint16_t(c);
        }
    }
    buffer[n] = 0;
    return n;
}

} // namespace wasapi_capture
