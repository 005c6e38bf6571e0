// The held-back tail: whatever the reads look like, the bytes passed on
// are the stream less its last five, in order, and the tail is those five.
#include "held_back_tail.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace divezedoroze {
namespace {

using Bytes = std::vector<unsigned char>;

struct Split {
    Bytes passed;
    Bytes tail;
};

// Feeds `stream` in pieces of the given sizes, then the rest in one piece.
Split feed_in_pieces(const Bytes& stream, const std::vector<std::size_t>& sizes) {
    HeldBackTail<5> tail;
    Split result;
    auto pass = [&result](std::span<const unsigned char> run) {
        result.passed.insert(result.passed.end(), run.begin(), run.end());
    };
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        tail.feed(std::span<const unsigned char>(stream).subspan(at, size), pass);
        at += size;
    }
    tail.feed(std::span<const unsigned char>(stream).subspan(at), pass);
    result.tail.assign(tail.bytes().begin(), tail.bytes().end());
    return result;
}

TEST(HeldBackTail, EverySplitOfTheLastBytesAcrossReads) {
    const Bytes stream = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    const Bytes passed = {10, 11, 12, 13, 14, 15, 16};
    const Bytes tail = {17, 18, 19, 20, 21};
    // Every way of cutting the stream into reads of 0 to 6 bytes, then the
    // rest: the last five land across every possible pair of reads.
    for (std::size_t a = 0; a <= 6; ++a) {
        for (std::size_t b = 0; b <= 6 && a + b <= stream.size(); ++b) {
            for (std::size_t c = 0; c <= 6 && a + b + c <= stream.size(); ++c) {
                const Split split = feed_in_pieces(stream, {a, b, c});
                EXPECT_EQ(split.passed, passed) << a << ' ' << b << ' ' << c;
                EXPECT_EQ(split.tail, tail) << a << ' ' << b << ' ' << c;
            }
        }
    }
    // A byte at a time.
    const Split trickle = feed_in_pieces(stream, std::vector<std::size_t>(stream.size(), 1));
    EXPECT_EQ(trickle.passed, passed);
    EXPECT_EQ(trickle.tail, tail);
}

TEST(HeldBackTail, StreamsShorterThanTheTailPassNothing) {
    for (std::size_t length = 0; length <= 5; ++length) {
        const Bytes stream(length, 0xAB);
        for (std::size_t first = 0; first <= length; ++first) {
            const Split split = feed_in_pieces(stream, {first});
            EXPECT_TRUE(split.passed.empty()) << length << ' ' << first;
            EXPECT_EQ(split.tail, stream) << length << ' ' << first;
        }
    }
}

}  // namespace
}  // namespace divezedoroze
