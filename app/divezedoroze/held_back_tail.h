// The last bytes of a stream, held back until its end shows which bytes
// they are: an image's trailer byte and CRC can only be told from the
// payload once nothing follows them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace divezedoroze {

template <std::size_t N>
class HeldBackTail {
public:
    // Takes the next bytes of the stream. Every byte that can no longer be
    // among the last N is handed to `pass`, in order, in one or two runs.
    template <typename Pass>
    void feed(std::span<const unsigned char> bytes, Pass&& pass) {
        if (bytes.size() >= N) {
            pass(std::span<const unsigned char>(held_.data(), length_));
            pass(bytes.first(bytes.size() - N));
            std::copy_n(bytes.end() - N, N, held_.begin());
            length_ = N;
            return;
        }
        // Fewer than N new bytes: the oldest held ones make room.
        const std::size_t keep = std::min(length_, N - bytes.size());
        const std::size_t spill = length_ - keep;
        pass(std::span<const unsigned char>(held_.data(), spill));
        std::copy(held_.begin() + static_cast<std::ptrdiff_t>(spill),
                  held_.begin() + static_cast<std::ptrdiff_t>(length_), held_.begin());
        std::copy(bytes.begin(), bytes.end(), held_.begin() + static_cast<std::ptrdiff_t>(keep));
        length_ = keep + bytes.size();
    }

    // The last bytes of the stream so far: N of them once N have been fed.
    std::span<const unsigned char> bytes() const { return {held_.data(), length_}; }

private:
    std::array<unsigned char, N> held_{};
    std::size_t length_ = 0;
};

}  // namespace divezedoroze
