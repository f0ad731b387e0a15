#include "runtime/text.h"

#include "platform/stop_codes.h"

namespace runtime::text {

namespace {
constexpr int MaxLength = ShortText::MaxLength;
}

ShortText Text(const char* literal) {
    ShortText result;
    result.length = 0;
    Append(result, literal);
    return result;
}

void Append(ShortText& text, const char* literal) {
    while (text.length < MaxLength && *literal != 0) text.chars[text.length++] = *literal++;
}

void Append(ShortText& text, const ShortText& piece) {
    for (int i = 0; i < piece.length && text.length < MaxLength; ++i) text.chars[text.length++] = piece.chars[i];
}

// One body for its callers: inlined at each, it costs VLOGO.COM more bytes.
[[gnu::noinline]] ShortText Piece(const ShortText& source, int start, int count) {
    if (start < 1) start = 1;
    if (count < 0) count = 0;
    int available = source.length - (start - 1);
    if (available < 0) available = 0;
    if (count > available) count = available;
    ShortText result;
    for (int i = 0; i < count; ++i) result.chars[i] = source.chars[start - 1 + i];
    result.length = static_cast<uint8_t>(count);
    return result;
}

uint16_t CharAt(const ShortText& source, int position, uint8_t& character) {
    if (position < 1 || position > source.length) return stop_code::IndexOutOfRange;
    character = static_cast<uint8_t>(source.chars[position - 1]);
    return 0;
}

}  // namespace runtime::text
