#include "session/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelp {

Secret::Secret(std::string_view text) { append(text); }

Secret::Secret(const Secret& other) { append(other.view()); }

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        release();
        append(other.view());
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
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
    const std::size_t needed = size_ + text.size() + 1; // keep a NUL for c_str()
    if (needed > capacity_) reserve_exact(std::max(needed, capacity_ * 2));
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
    data_[size_] = '\0';
}

void Secret::pop_back_char() {
    if (size_ == 0) return;
    std::size_t end = size_ - 1;
    while (end > 0 && (static_cast<unsigned char>(data_[end]) & 0xC0) == 0x80) --end;
    OPENSSL_cleanse(data_ + end, size_ - end);
    size_ = end;
    data_[size_] = '\0';
}

void Secret::clear() { release(); }

bool Secret::operator==(const Secret& other) const noexcept {
    return size_ == other.size_ && (size_ == 0 || CRYPTO_memcmp(data_, other.data_, size_) == 0);
}

void Secret::reserve_exact(std::size_t capacity) {
    char* fresh = new char[capacity];
    if (size_ > 0) std::memcpy(fresh, data_, size_);
    fresh[size_] = '\0';
    const std::size_t keep = size_;
    release();
    data_ = fresh;
    size_ = keep;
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
