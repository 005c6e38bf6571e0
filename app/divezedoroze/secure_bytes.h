// Bytes that hold a secret (a secret key, a passphrase, the text of a key
// file): kept in memory of their own that is locked against swapping where
// the system allows, left out of core dumps, fenced by guard pages, and
// wiped when they go.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <new>
#include <span>

namespace divezedoroze {

class SecureBytes {
public:
    // Throws std::bad_alloc when the memory cannot be had. libsodium must
    // have been started.
    explicit SecureBytes(std::size_t size) : size_(size), data_(static_cast<unsigned char*>(::sodium_malloc(size))) {
        if (data_ == nullptr) {
            throw std::bad_alloc();
        }
        ::sodium_memzero(data_, size_);
    }
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    // Wipes them.
    ~SecureBytes() { ::sodium_free(data_); }

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<unsigned char> span() { return {data_, size_}; }
    std::span<const unsigned char> span() const { return {data_, size_}; }

private:
    std::size_t size_;
    unsigned char* data_;
};

}  // namespace divezedoroze
