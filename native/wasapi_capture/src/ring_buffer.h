#pragma once

// A byte ring of fixed size between the capture thread (write) and the
// reader (read). Not locked itself: the caller holds one mutex around both.
// When full, a write drops the oldest bytes so the newest audio is kept.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wasapi_capture {

class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity = 0) : data_(capacity) {}

    std::size_t capacity() const { return data_.size(); }
    std::size_t size() const { return size_; }
    /// Bytes dropped because the reader did not keep up.
    std::uint64_t dropped() const { return dropped_; }

    void clear() {
        head_ = 0;
        size_ = 0;
        dropped_ = 0;
    }

    /// Appends the bytes; returns how many older bytes it had to drop.
    std::size_t write(const std::uint8_t* bytes, std::size_t count) {
        const std::size_t cap = data_.size();
        if (cap == 0) return 0;
        std::size_t lost = 0;
        if (count > cap) { // only the newest capacity bytes can stay
            lost += count - cap;
            bytes += count - cap;
            count = cap;
        }
        if (size_ + count > cap) {
            const std::size_t over = size_ + count - cap;
            head_ = (head_ + over) % cap;
            size_ -= over;
            lost += over;
        }
        std::size_t tail = (head_ + size_) % cap;
        const std::size_t first = std::min(count, cap - tail);
        std::copy_n(bytes, first, data_.begin() + static_cast<std::ptrdiff_t>(tail));
        std::copy_n(bytes + first, count - first, data_.begin());
        size_ += count;
        dropped_ += lost;
        return lost;
    }

    /// Moves up to `capacity` bytes into `out`; returns their number.
    std::size_t read(std::uint8_t* out, std::size_t capacity) {
        const std::size_t cap = data_.size();
        const std::size_t count = std::min(capacity, size_);
        if (count == 0) return 0;
        const std::size_t first = std::min(count, cap - head_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(head_), first, out);
        std::copy_n(data_.begin(), count - first, out + first);
        head_ = (head_ + count) % cap;
        size_ -= count;
        return count;
    }

private:
    std::vector<std::uint8_t> data_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace wasapi_capture
