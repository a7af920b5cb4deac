/*
 * Decodes a PNG held in memory with libspng, asking for the output size before the pixels.
 */
#include "app/png_icon.hpp"

#include <spng.h>

#include <memory>

namespace kelp {
namespace {

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

} // namespace

std::optional<IconImage> decode_png_icon(std::span<const std::uint8_t> png) {
    if (png.empty()) return std::nullopt;
    // Owned here, so that each early return below frees the context.
    std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(0));
    if (!context) return std::nullopt;
    if (spng_set_png_buffer(context.get(), png.data(), png.size()) != 0) return std::nullopt;
    spng_ihdr header{};
    if (spng_get_ihdr(context.get(), &header) != 0) return std::nullopt;
    // Counted in bytes at four per pixel: a 16 by 16 icon takes 1024.
    std::size_t size = 0;
    if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
    IconImage icon{.width = header.width, .height = header.height, .rgba = std::vector<std::uint8_t>(size)};
    // Without SPNG_DECODE_TRNS, transparency stored in a tRNS chunk would be lost.
    if (spng_decode_image(context.get(), icon.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
        return std::nullopt;
    }
    return icon;
}

} // namespace kelp
