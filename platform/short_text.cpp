#include "platform/short_text.h"

#include "platform/stop.h"

namespace text {

namespace {
constexpr platform::CheckLocation IndexCheck = {platform::module::Text, 0x0001};
}

ShortText Text(const char* literal) {
    ShortText result;
    int length = 0;
    while (length < MaxLength && literal[length] != 0) {
        result.chars[length] = literal[length];
        ++length;
    }
    result.length = static_cast<uint8_t>(length);
    return result;
}

ShortText Concat(const ShortText& a, const ShortText& b) {
    ShortText result = a;
    int room = MaxLength - a.length;
    int taken = b.length < room ? b.length : room;
    for (int i = 0; i < taken; ++i) result.chars[a.length + i] = b.chars[i];
    result.length = static_cast<uint8_t>(a.length + taken);
    return result;
}

ShortText Piece(const ShortText& source, int start, int count) {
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

uint8_t CharAt(const ShortText& source, int position) {
    if (position < 1 || position > source.length) platform::Stop(201, IndexCheck);
    return static_cast<uint8_t>(source.chars[position - 1]);
}

bool Equal(const ShortText& a, const ShortText& b) {
    if (a.length != b.length) return false;
    for (int i = 0; i < a.length; ++i)
        if (a.chars[i] != b.chars[i]) return false;
    return true;
}

}  // namespace text
