/*
 * Keeps text in one heap buffer that is cleansed over its full capacity before it is freed. The
 * buffer is either null or NUL-terminated, with a capacity above the size. Growing, replacing,
 * clearing and destruction all go through the same release step, and new code that drops a buffer
 * has to do so too.
 */
#include "session/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kelp {

Secret::Secret(std::string_view text) { append(text); }

Secret::Secret(const Secret& other) { append(other.view()); }

// A move hands the buffer over together with its observer: the observer
// watches buffers, wherever they go.
Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      observer_(std::move(other.observer_)) {}

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) *this = other.view();
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // Wipes the old buffer while its own observer is still in place; the lines below overwrite
        // both.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        observer_ = std::move(other.observer_);
    }
    return *this;
}

Secret& Secret::operator=(std::string_view text) {
    // The text may point into our own buffer; copy before releasing it.
    Secret fresh(text);
    fresh.observer_ = observer_;
    release();
    data_ = std::exchange(fresh.data_, nullptr);
    size_ = std::exchange(fresh.size_, 0);
    capacity_ = std::exchange(fresh.capacity_, 0);
    return *this;
}

Secret::~Secret() { release(); }

void Secret::append(std::string_view text) {
    if (text.empty()) return;
    if (text.size() >= PTRDIFF_MAX - size_) throw std::length_error("secret too long");
    const std::size_t needed = size_ + text.size() + 1; // keep a NUL for c_str()
    // Doubling spares a reallocation on each small edit: with "abc" in 4 bytes, adding "d" needs 5
    // and gets 8.
    if (needed > capacity_) {
        // The text may lie in our own buffer: copy it before that is wiped.
        grow_and_append(std::max(needed, capacity_ * 2), text);
        return;
    }
    std::memmove(data_ + size_, text.data(), text.size());
    size_ += text.size();
    data_[size_] = '\0';
}

void Secret::pop_back_char() {
    if (size_ == 0) return;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for 61 C3 A9, end goes
    // from 2 to 1, two bytes are wiped and the size becomes 1.
    std::size_t end = size_ - 1;
    while (end > 0 && (static_cast<unsigned char>(data_[end]) & 0xC0) == 0x80) --end;
    OPENSSL_cleanse(data_ + end, size_ - end);
    size_ = end;
    data_[size_] = '\0';
}

void Secret::clear() { release(); }

bool Secret::operator==(const Secret& other) const noexcept {
    // Empty secrets may hold null pointers, so the size is tested before CRYPTO_memcmp, whose time
    // does not depend on where the bytes differ.
    return size_ == other.size_ && (size_ == 0 || CRYPTO_memcmp(data_, other.data_, size_) == 0);
}

void Secret::grow_and_append(std::size_t capacity, std::string_view text) {
    // Allocated first, so that the old text is still intact if new throws.
    char* fresh = new char[capacity];
    if (size_ > 0) std::memcpy(fresh, data_, size_);
    std::memcpy(fresh + size_, text.data(), text.size());
    const std::size_t size = size_ + text.size();
    fresh[size] = '\0';
    release();
    data_ = fresh;
    size_ = size;
    capacity_ = capacity;
}

void Secret::release() noexcept {
    if (data_ != nullptr) {
        OPENSSL_cleanse(data_, capacity_);
        if (observer_) {
            observer_(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data_), capacity_));
        }
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

} // namespace kelp
