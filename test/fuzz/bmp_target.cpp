// Fuzz target: mklogo's BMP reader alone, from the layout's judgement to
// every row decoded, each row checked to be as long as the header says.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mklogo/picture.h"

// Small pictures keep each run quick; the checks are the same at any limit.
constexpr long long PixelLimit = 1'000'000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Only BMPs: the fuzzer need not find the two letters first.
    std::size_t mark = size >= 2 && data[0] == 'B' && data[1] == 'M' ? 0 : 2;
    std::vector<uint8_t> file(size + mark, 'B');
    if (mark) file[1] = 'M';
    for (std::size_t i = 0; i < size; ++i) file[mark + i] = data[i];
    mklogo::PictureStream stream = mklogo::StreamOver(file);
    if (!stream) return 0;
    tools::Outcome<mklogo::PictureHeader> header = mklogo::ReadPictureHeader(stream.get(), PixelLimit);
    if (!header) return 0;
    int width = 0, height = 0, rows = 0;
    long long sum = 0;
    mklogo::PictureRows into{[&](int w, int h) { width = w, height = h; },
                             [&](const uint8_t* row) {
                                 // Every byte of every row is read: a sanitizer sees any left unwritten.
                                 for (int i = 0; i < width * 4; ++i) sum += row[i];
                                 if (row[3] != 255) __builtin_trap();
                                 ++rows;
                             }};
    tools::Status decoded = mklogo::DecodePicture(stream.get(), *header, 1, PixelLimit, into);
    if (decoded && (width != header->width || height != header->height || rows != height)) __builtin_trap();
    return sum < 0;
}
