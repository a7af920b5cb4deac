#pragma once
// One character cell of the terminal grid and the colour it is painted with.

#include <cstdint>

namespace kelp {

// A colour of a cell or of the pen: the configured default, an entry of the
// 256-colour palette, or a direct colour. Four bytes, so a cell stays small
// and copies as a plain value.
class CellColor {
public:
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };

    struct Default {};
    struct Indexed {
        std::uint8_t index = 0;
    };
    struct Rgb {
        std::uint8_t r = 0;
        std::uint8_t g = 0;
        std::uint8_t b = 0;
    };

    constexpr CellColor() noexcept = default;
    constexpr CellColor(Default) noexcept {} // NOLINT: implicit from each variant
    constexpr CellColor(Indexed c) noexcept // NOLINT
        : kind_(Kind::Indexed), a_(c.index) {}
    constexpr CellColor(Rgb c) noexcept // NOLINT
        : kind_(Kind::Rgb), a_(c.r), b_(c.g), c_(c.b) {}

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr bool is_default() const noexcept { return kind_ == Kind::Default; }
    // Meaningful only for the matching kind.
    constexpr Indexed indexed() const noexcept { return {a_}; }
    constexpr Rgb rgb() const noexcept { return {a_, b_, c_}; }

    friend constexpr bool operator==(const CellColor&, const CellColor&) noexcept = default;

private:
    Kind kind_ = Kind::Default;
    std::uint8_t a_ = 0;
    std::uint8_t b_ = 0;
    std::uint8_t c_ = 0;
};

struct alignas(16) Cell {
    // Exactly one character per cell; no width or combining handling.
    char32_t ch = U' ';
    CellColor fg;
    CellColor bg;
    bool bold = false;
    bool inverse = false;
    // Fills the cell to 16 bytes without padding, so a copy is one 16-byte
    // move instead of overlapping partial ones (grids are copied and filled
    // a cell at a time on every scroll and print).
    std::uint16_t unused = 0;

    // What every created, erased, inserted or scrolled-in cell holds; the
    // pen's colours never reach blanks.
    static constexpr Cell blank() noexcept { return Cell{}; }

    friend constexpr bool operator==(const Cell&, const Cell&) noexcept = default;
};

} // namespace kelp
