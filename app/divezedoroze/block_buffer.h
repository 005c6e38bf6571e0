// The one fixed buffer a run moves file data through, page-aligned: the
// kernel copies into and out of it fastest when it starts on a page.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

namespace divezedoroze {

// The payload moves through a buffer of this size: small enough that a
// block read is still in the cache when the CRC and the write pass over it,
// large enough that the system calls' cost is lost in the copying. A build
// may set another size for measurements.
#ifndef DIVEZEDOROZE_BLOCK_SIZE
#define DIVEZEDOROZE_BLOCK_SIZE (std::size_t{256} * 1024)
#endif
inline constexpr std::size_t image_block_size = DIVEZEDOROZE_BLOCK_SIZE;

class BlockBuffer {
public:
    BlockBuffer() : storage_(static_cast<unsigned char*>(std::aligned_alloc(page_alignment, image_block_size))) {
        if (!storage_) {
            throw std::bad_alloc();
        }
    }

    std::span<unsigned char, image_block_size> span() {
        return std::span<unsigned char, image_block_size>(storage_.get(), image_block_size);
    }

private:
    static constexpr std::size_t page_alignment = 4096;
    static_assert(image_block_size % page_alignment == 0, "the block size must be a whole number of pages");

    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> storage_;
};

}  // namespace divezedoroze
