#include "term/vt_performer.hpp"

#include "term/utf8.hpp"

namespace kelp {

void VtPerformer::dispatch_text_run(std::string_view text) {
    const auto* it = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = it + text.size();
    while (it != end) {
        char32_t ch = *it;
        std::size_t length = 1;
        if (ch >= 0x80) {
            // The parser hands over valid text only; anything else still
            // decodes safely, as one replacement character per byte.
            length = utf8::valid_sequence_length(it, static_cast<std::size_t>(end - it));
            ch = length ? utf8::decode_valid(it, length) : utf8::kReplacement;
            if (length == 0) length = 1;
        }
        it += length;
        if (utf8::is_control(ch))
            execute(static_cast<std::uint8_t>(ch));
        else
            print(ch);
    }
}

} // namespace kelp
