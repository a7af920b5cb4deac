#pragma once
// A byte buffer for passwords and PINs. Every buffer it ever owned is wiped
// over its whole capacity (not just its length) before it is freed, so a
// secret never lingers in memory that the allocator hands out again.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kelp {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text);
    Secret(const Secret& other);
    Secret(Secret&& other) noexcept;
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    Secret& operator=(std::string_view text);
    ~Secret();

    std::string_view view() const noexcept { return {data_, size_}; }
    const char* c_str() const noexcept { return data_ ? data_ : ""; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Appends or drops text in place, as a text field edits it; growing
    // moves the text into a new buffer and wipes the old one.
    void append(std::string_view text);
    void pop_back_char(); // removes one whole UTF-8 character
    void clear();         // wipes and frees

    bool operator==(const Secret& other) const noexcept;

    // Test hook: called with the whole storage of a buffer right after it was
    // wiped and just before it is freed. The observer moves with the buffer;
    // a copy starts without one.
    using WipeObserver = std::function<void(std::span<const unsigned char>)>;
    void observe_wipes(WipeObserver observer) { observer_ = std::move(observer); }

private:
    void grow_and_append(std::size_t capacity, std::string_view text);
    void release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    WipeObserver observer_;
};

} // namespace kelp
