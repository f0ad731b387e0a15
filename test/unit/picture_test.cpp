// mklogo's picture loading against hostile and odd pictures: every one is
// refused in words or scaled, none crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <zlib.h>

#include "mklogo/make.h"
#include "mklogo/picture.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Little(Bytes& out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Big(Bytes& out, uint32_t value, int size) {
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

Bytes Repeated(const Bytes& part, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i) all = all + part;
    return all;
}

// `file` without its last `bytes`.
Bytes Cut(Bytes file, std::size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
}

// A 24-bit BMP with a header of `headerSize` bytes (12: OS/2's 16-bit
// sizes); the rows given (`rows` < 0: all of them), the file-size field
// saying the whole file unless `fileSizeField` says otherwise.
Bytes Bmp(uint32_t headerSize, int32_t width, int32_t height, long rows = -1, long long fileSizeField = -1,
          uint32_t compression = 0) {
    uint32_t rowBytes = width > 0 ? (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4 : 0;
    long total = height < 0 ? -static_cast<long>(height) : height;
    Bytes pixels;
    for (long y = 0; y < (rows < 0 ? total : rows); ++y)
        for (uint32_t x = 0; x < rowBytes; ++x) pixels.push_back(static_cast<uint8_t>(x * 37 + y * 11));
    Bytes info;
    Little(info, headerSize, 4);
    if (headerSize == 12) {
        Little(info, static_cast<uint32_t>(width), 2);
        Little(info, static_cast<uint32_t>(height), 2);
        Little(info, 1, 2);
        Little(info, 24, 2);
    } else {
        Little(info, static_cast<uint32_t>(width), 4);
        Little(info, static_cast<uint32_t>(height), 4);
        Little(info, 1, 2);
        Little(info, 24, 2);
        Little(info, compression, 4);
        Little(info, static_cast<uint32_t>(rowBytes * total), 4);
        info.resize(headerSize, 0);
    }
    uint32_t offset = 14 + headerSize;
    Bytes file = Text("BM");
    Little(file, static_cast<uint32_t>(fileSizeField >= 0 ? fileSizeField : offset + pixels.size()), 4);
    Little(file, 0, 4);
    Little(file, offset, 4);
    return file + info + pixels;
}

Bytes PngChunk(const char* kind, const Bytes& data, long long length = -1) {
    Bytes chunk;
    Big(chunk, static_cast<uint32_t>(length >= 0 ? length : data.size()), 4);
    Bytes body = Text(kind) + data;
    chunk = chunk + body;
    Big(chunk, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))), 4);
    return chunk;
}

Bytes PngHeader(uint32_t width, uint32_t height, uint8_t colourType) {
    Bytes ihdr;
    Big(ihdr, width, 4);
    Big(ihdr, height, 4);
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} + PngChunk("IHDR", ihdr);
}

// Compressed pixels that decode to nothing useful: the header checks come
// first, so they never get that far.
const Bytes SomeIdat = PngChunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
const Bytes Iend = PngChunk("IEND", {});

Bytes JpegFrame(uint8_t marker, uint16_t width, uint16_t height) {
    Bytes frame{0xFF, marker};
    Big(frame, 8 + 3, 2);
    frame.push_back(8);
    Big(frame, height, 2);
    Big(frame, width, 2);
    frame.insert(frame.end(), {1, 1, 0x11, 0});
    return frame;
}

const Bytes Soi{0xFF, 0xD8};
const Bytes Scan{0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78};
const Bytes Eoi{0xFF, 0xD9};

Bytes GifScreen(uint16_t width, uint16_t height) {
    Bytes gif = Text("GIF89a");
    Little(gif, width, 2);
    Little(gif, height, 2);
    gif.insert(gif.end(), {0, 0, 0});  // no global colours
    return gif;
}

// A frame of `indices` (0 to 3, as stored; none: colour 0 all over), in
// 3-bit codes: a clear code before each pair of pixels keeps them 3 bits
// wide. (Frames too large to code here are refused before their data is
// read.)
Bytes GifFrame(uint16_t width, uint16_t height, const Bytes& indices = {}, bool interlaced = false) {
    Bytes frame{0x2C, 0, 0, 0, 0};
    Little(frame, width, 2);
    Little(frame, height, 2);
    frame.insert(frame.end(), {static_cast<uint8_t>(interlaced ? 0x40 : 0), 2});  // no local colours; code size 2
    std::vector<int> codes;
    long pixels = long{width} * height;
    auto index = [&](long i) { return i < static_cast<long>(indices.size()) ? indices[static_cast<std::size_t>(i)] : 0; };
    for (long i = 0; i < (pixels <= 4096 ? pixels : 0); i += 2) {
        codes.push_back(4);
        codes.push_back(index(i));
        if (i + 1 < pixels) codes.push_back(index(i + 1));
    }
    codes.push_back(5);
    Bytes data;
    uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        bits |= static_cast<uint32_t>(code) << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8) data.push_back(static_cast<uint8_t>(bits));
    }
    if (count > 0) data.push_back(static_cast<uint8_t>(bits));
    for (std::size_t at = 0; at < data.size(); at += 255) {
        std::size_t part = std::min<std::size_t>(255, data.size() - at);
        frame.push_back(static_cast<uint8_t>(part));
        frame.insert(frame.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + part));
    }
    frame.push_back(0);
    return frame;
}

const Bytes GifTrailer{0x3B};

const mklogo::Framing Framings[] = {mklogo::Framing::Fit, mklogo::Framing::Fill, mklogo::Framing::Stretch};

// Each picture is refused with these words, in every framing, before
// anything is decoded or scaled: zero and huge sizes from every place a
// format keeps one, and files that end before their data does.
TEST(Pictures, HostileHeadersAreRefusedInWords) {
    struct Case {
        const char* name;
        Bytes file;
        const char* saying;
    } cases[] = {
        {"BMP 0 wide (54 bytes)", Bmp(40, 0, 16), "0x16 pixels by its header"},
        {"BMP 0 high", Bmp(40, 16, 0), "16x0 pixels by its header"},
        {"BMP of a negative width", Bmp(40, -16, 16), "-16x16 pixels"},
        {"OS/2 BMP 0 wide", Bmp(12, 0, 5), "0x5 pixels"},
        {"top-down BMP 32 x 16,000,000", Bmp(40, 32, -16'000'000, 0), "32x16000000 pixels, more than the 40,000,000"},
        {"bottom-up BMP 32 x 16,000,000", Bmp(40, 32, 16'000'000, 0), "32x16000000 pixels, more than the 40,000,000"},
        {"top-down BMP of the most negative height", Bmp(40, 1, INT32_MIN, 0), "more than the 40,000,000"},
        {"BMP version 5 of 7000x7000", Bmp(124, 7000, 7000, 0), "7000x7000 pixels, more than"},
        {"BMP version 4 of 7000x7000", Bmp(108, 7000, 7000, 0), "7000x7000 pixels, more than"},
        {"OS/2 2.x BMP of 65535x65535", Bmp(64, 65535, 65535, 0), "65535x65535 pixels, more than"},
        {"BMP whose size field matches but holds no pixels", Bmp(40, 16, 16, 0), "truncated"},
        {"BMP whose size field says 1,000,000", Bmp(40, 16, 16, 3, 1'000'000), "truncated"},
        {"top-down BMP one row short", Bmp(40, 16, -16, 15), "truncated"},
        {"RLE-compressed BMP", Bmp(40, 16, 16, -1, -1, 1), "a BMP whose pixels are compressed as RLE8 (compression 1), which mklogo does not decode"},
        {"BMP of compression -1, top down", Bmp(40, 7, -65359, 0, -1, 0xFFFFFFFF), "a BMP of compression 4294967295"},
        {"BMP of PNG compression", Bmp(124, 7, 5, -1, -1, 5), "compressed as PNG (compression 5)"},
        {"BMP header of 20 bytes", Bmp(20, 4, 4), "a BMP header of 20 bytes"},
        {"BMP header cut short", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 4}, "truncated"},
        {"PNG 0 wide", PngHeader(0, 10, 2) + SomeIdat + Iend, "0x10 pixels by its header"},
        {"PNG 2^31 high", PngHeader(1, 0x80000000u, 2) + SomeIdat + Iend, "more than the 40,000,000"},
        {"PNG 18000x18000", PngHeader(18000, 18000, 6) + SomeIdat + Iend, "18000x18000 pixels, more than"},
        {"palette PNG without its palette", PngHeader(8, 8, 3) + SomeIdat + Iend, "a palette PNG without its palette"},
        {"PNG without its end chunk", PngHeader(8, 8, 2) + SomeIdat, "truncated"},
        {"PNG cut inside a chunk", PngHeader(8, 8, 2) + PngChunk("IDAT", {1, 2, 3}, 3000) + Iend, "truncated"},
        {"PNG cut inside its end chunk's CRC", Cut(PngHeader(8, 8, 2) + SomeIdat + Iend, 2), "truncated"},
        {"PNG cut inside a chunk's CRC", Cut(PngHeader(8, 8, 2) + SomeIdat, 1), "truncated"},
        {"PNG cut inside a chunk's length", Cut(PngHeader(8, 8, 2) + SomeIdat + Iend, 10), "truncated"},
        {"PNG chunk longer than PNG allows", PngHeader(8, 8, 2) + PngChunk("IDAT", {}, 0x80000000u), "longer than PNG allows"},
        {"PNG without its header chunk", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} + SomeIdat + Iend + Iend, "no IHDR"},
        {"JPEG 0 high (SOF0)", Soi + JpegFrame(0xC0, 64, 0) + Scan + Eoi, "64x0 pixels by its header"},
        {"progressive JPEG 20000x20000 (SOF2)", Soi + JpegFrame(0xC2, 20000, 20000) + Scan + Eoi,
         "20000x20000 pixels, more than the 210,000,000 that mklogo takes from a JPEG"},
        {"lossless JPEG 65535x65535 (SOF3)", Soi + JpegFrame(0xC3, 65535, 65535) + Scan + Eoi, "65535x65535 pixels, more than"},
        {"arithmetic JPEG 15000x15000 (SOF9)", Soi + JpegFrame(0xC9, 15000, 15000) + Scan + Eoi, "15000x15000 pixels"},
        {"JPEG whose second frame is huge", Soi + JpegFrame(0xC0, 8, 8) + Scan + JpegFrame(0xC0, 30000, 30000) + Scan + Eoi, "30000x30000"},
        {"JPEG without its end marker", Soi + JpegFrame(0xC0, 8, 8) + Scan, "truncated"},
        {"JPEG cut inside a segment", Soi + Bytes{0xFF, 0xE0, 0x10, 0x00, 'J', 'F'}, "truncated"},
        {"JPEG whose segment runs past the end", Soi + JpegFrame(0xC0, 8, 8) + Bytes{0xFF, 0xFE, 0x7F, 0xFF, 'x'}, "truncated"},
        {"JPEG whose frame header runs past the end", Soi + Bytes{0xFF, 0xC0, 0x00, 0x11, 8, 0, 8}, "truncated"},
        {"JPEG of 101 scans", Soi + JpegFrame(0xC2, 8, 8) + Repeated(Scan, 101) + Eoi, "more than 100 scans"},
        {"JPEG without a frame", Soi + Scan + Eoi, "no frame header"},
        {"GIF screen 0x0", GifScreen(0, 0) + GifFrame(1, 1) + GifTrailer, "0x0 pixels by its header"},
        {"GIF screen 10000x10000", GifScreen(10000, 10000) + GifFrame(1, 1) + GifTrailer, "10000x10000 pixels, more than"},
        {"GIF frame 65535x65535 on a small screen", GifScreen(4, 4) + GifFrame(65535, 65535) + GifTrailer, "a frame of 65535x65535"},
        {"GIF without its trailer", GifScreen(4, 4) + GifFrame(4, 4), "truncated"},
        {"GIF cut inside its frame", GifScreen(4, 4) + Bytes{0x2C, 0, 0, 0}, "truncated"},
        {"text", Text("hello, not a picture"), "not a picture that mklogo reads"},
        {"nothing", Bytes{}, "not a picture that mklogo reads"},
    };
    for (const Case& c : cases)
        for (mklogo::Framing framing : Framings) {
            SCOPED_TRACE(c.name);
            auto area = mklogo::ScalePictureForLogo(c.file, framing, mklogo::MaxPicturePixels);
            ASSERT_FALSE(area) << c.name;
            EXPECT_NE(area.why().find(c.saying), std::string::npos) << c.name << ": " << area.why();
        }
}

// The same picture in each BMP header version, bottom up and top down,
// comes out the same.
TEST(Pictures, EveryBmpHeaderVersionAndRowOrderGivesTheSamePicture) {
    auto scaled = [](const Bytes& file) {
        auto area = mklogo::ScalePictureForLogo(file, mklogo::Framing::Stretch, mklogo::MaxPicturePixels);
        EXPECT_TRUE(area) << area.why();
        return area ? area->rgba : Bytes{};
    };
    Bytes bottomUp = scaled(Bmp(40, 7, 5));
    ASSERT_FALSE(bottomUp.empty());
    for (uint32_t headerSize : {12u, 56u, 108u, 124u}) EXPECT_EQ(scaled(Bmp(headerSize, 7, 5)), bottomUp) << headerSize;
    // Top down the same rows show the other way up.
    Bytes flipped = Bmp(40, 7, 5);
    Bytes rows(flipped.begin() + 54, flipped.end());
    flipped.resize(54);
    for (int y = 4; y >= 0; --y) flipped.insert(flipped.end(), rows.begin() + y * 24, rows.begin() + (y + 1) * 24);
    flipped[22] = static_cast<uint8_t>(-5);
    flipped[23] = flipped[24] = flipped[25] = 0xFF;
    EXPECT_EQ(scaled(flipped), bottomUp);
}

// A whole RGB PNG of `width` x `height`, each row one grey level.
Bytes GreyRowsPng(uint32_t width, uint32_t height) {
    Bytes rows;
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);  // no filter
        for (uint32_t x = 0; x < width * 3; ++x) rows.push_back(static_cast<uint8_t>(y));
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9);
    packed.resize(size);
    return PngHeader(width, height, 2) + PngChunk("IDAT", packed) + Iend;
}

// PNGs longer than libpng takes by its own bounds in one direction (a
// million rows) are scaled as any other.
TEST(Pictures, PngsOfEveryLengthAreScaled) {
    for (auto [width, height] : {std::pair{8u, 8u}, std::pair{1u, 1'500'000u}, std::pair{1'200'000u, 2u}})
        for (mklogo::Framing framing : Framings) {
            auto area = mklogo::ScalePictureForLogo(GreyRowsPng(width, height), framing, mklogo::MaxPicturePixels);
            EXPECT_TRUE(area) << width << "x" << height << ": " << area.why();
        }
}

// Chunks that change nothing shown (text, compressed text, a colour
// profile, a private chunk, each before or after the pixels) and surplus
// compressed data after the last row leave the picture as it is.
TEST(Pictures, ChunksAndDataBeyondThePictureChangeNothing) {
    const Bytes plain = GreyRowsPng(40, 30);
    const std::size_t afterHeader = 8 + 25;
    auto withChunk = [&](const Bytes& chunk, bool beforePixels) {
        Bytes file(plain.begin(), plain.begin() + afterHeader);
        Bytes rest(plain.begin() + afterHeader, plain.end());
        Bytes end(rest.end() - 12, rest.end());
        Bytes idat(rest.begin(), rest.end() - 12);
        return beforePixels ? file + chunk + idat + end : file + idat + chunk + end;
    };
    Bytes rows;
    for (uint32_t y = 0; y < 30; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < 40 * 3; ++x) rows.push_back(static_cast<uint8_t>(y));
    }
    Bytes surplus = rows + Bytes(1 << 20, 0);
    uLongf size = compressBound(static_cast<uLong>(surplus.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, surplus.data(), static_cast<uLong>(surplus.size()), 9);
    packed.resize(size);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"3 MB text chunk before the pixels", withChunk(PngChunk("tEXt", Text("Comment") + Bytes(3 << 20, 'x')), true)},
        {"compressed text after the pixels", withChunk(PngChunk("zTXt", Text("Comment") + Bytes{0, 0, 0x78, 0x9C}), false)},
        {"colour profile", withChunk(PngChunk("iCCP", Text("icc") + Bytes{0, 0} + Bytes(5000, 7)), true)},
        {"private chunk", withChunk(PngChunk("prVt", Bytes(100000, 1)), true)},
        {"chunk with a wrong CRC", withChunk(Cut(PngChunk("tEXt", Text("a\0b")), 4) + Bytes{1, 2, 3, 4}, true)},
        {"1 MiB of surplus data after the rows", PngHeader(40, 30, 2) + PngChunk("IDAT", packed) + Iend},
    };
    auto expected = mklogo::ScalePictureForLogo(plain, mklogo::Framing::Stretch, mklogo::MaxPicturePixels);
    ASSERT_TRUE(expected) << expected.why();
    for (const Case& c : cases) {
        auto area = mklogo::ScalePictureForLogo(c.file, mklogo::Framing::Stretch, mklogo::MaxPicturePixels);
        ASSERT_TRUE(area) << c.name << ": " << area.why();
        EXPECT_EQ(area->rgba, expected->rgba) << c.name;
    }
}

// A baseline JPEG of `width` x `height`, red on the left half and blue on
// the right, written by libjpeg.
Bytes RedBlueJpeg(int width, int height) {
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&encoder, &out, &size);
    encoder.image_width = static_cast<JDIMENSION>(width);
    encoder.image_height = static_cast<JDIMENSION>(height);
    encoder.input_components = 3;
    encoder.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder);
    jpeg_start_compress(&encoder, TRUE);
    Bytes row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        bool left = x < width / 2;
        row[x * 3] = left ? 220 : 20;
        row[x * 3 + 1] = left ? 30 : 40;
        row[x * 3 + 2] = left ? 20 : 200;
    }
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&encoder, &line, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

// A JPEG many times the logo's size is decoded scaled down (by 8 here) and
// comes out as the small one does: each half its colour, the same shape.
TEST(Pictures, ALargeJpegScaledWhileDecodedComesOutAsASmallOne) {
    for (mklogo::Framing framing : Framings) {
        auto large = mklogo::ScalePictureForLogo(RedBlueJpeg(5120, 1920), framing, mklogo::MaxPicturePixels);
        auto small = mklogo::ScalePictureForLogo(RedBlueJpeg(640, 240), framing, mklogo::MaxPicturePixels);
        ASSERT_TRUE(large && small) << large.why() << small.why();
        ASSERT_EQ(large->width, small->width);
        ASSERT_EQ(large->height, small->height);
        int y = large->height / 2;
        for (int x : {2, large->width / 4, large->width * 3 / 4, large->width - 3})
            for (int c = 0; c < 3; ++c) {
                std::size_t at = (static_cast<std::size_t>(y) * large->width + x) * 4 + c;
                EXPECT_NEAR(large->rgba[at], small->rgba[at], 6) << x << "," << c;
                EXPECT_NEAR(large->rgba[at], (x < large->width / 2 ? Bytes{220, 30, 20} : Bytes{20, 40, 200})[c], 12);
            }
    }
}

// The pixel limit counts what is decoded: a JPEG at the scale it is
// decoded at, anything else whole. Each case at a limit of 1,000,000.
TEST(Pictures, TheLimitCountsThePixelsDecoded) {
    struct Case {
        const char* name;
        Bytes file;
        mklogo::Framing framing;
        const char* refusal;  // null: a logo
    } cases[] = {
        {"JPEG of 4,320,000 pixels decoded at 1/4", RedBlueJpeg(2400, 1800), mklogo::Framing::Fit, nullptr},
        {"JPEG of 4,320,000 pixels stretched, decoded at 1/4", RedBlueJpeg(2400, 1800), mklogo::Framing::Stretch,
         nullptr},
        {"thin JPEG decoded whole: 1,216,000 pixels", RedBlueJpeg(3200, 380), mklogo::Framing::Stretch,
         "3200x380 pixels, decoded at 1/1 3200x380 pixels, more than the 1,000,000 that mklogo takes"},
        {"PNG of 1,080,000 pixels", GreyRowsPng(1200, 900), mklogo::Framing::Fit, "1200x900 pixels, more than the 1,000,000"},
        {"JPEG of 9,000 x 8,000 by its header: more than 1,000,000 even at 1/8",
         Soi + JpegFrame(0xC0, 9000, 8000) + Scan + Eoi, mklogo::Framing::Fit, "9000x8000 pixels, more than the 5,250,000"},
    };
    for (const Case& c : cases) {
        auto area = mklogo::ScalePictureForLogo(c.file, c.framing, 1'000'000);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(area) << c.name << ": " << area.why();
        } else {
            ASSERT_FALSE(area) << c.name;
            EXPECT_NE(area.why().find(c.refusal), std::string::npos) << c.name << ": " << area.why();
        }
    }
}

// A phone camera's 48 MP photo (8000 x 6000) makes a logo: decoded at 1/8
// it is 750,000 pixels.
TEST(Pictures, APhoneCamerasPhotoMakesALogo) {
    for (mklogo::Framing framing : Framings) {
        auto area = mklogo::ScalePictureForLogo(RedBlueJpeg(8000, 6000), framing, mklogo::MaxPicturePixels);
        EXPECT_TRUE(area) << area.why();
    }
}

// An animated GIF gives its first frame, and says how many it left out.
TEST(Pictures, AnAnimatedGifCountsTheFramesLeftOut) {
    for (int frames : {1, 2, 5}) {
        Bytes screen = GifScreen(4, 4);
        screen[10] = 0x80;  // two global colours: black, white
        Bytes gif = screen + Bytes{0, 0, 0, 255, 255, 255} + Repeated(GifFrame(4, 4), frames) + GifTrailer;
        auto area = mklogo::ScalePictureForLogo(gif, mklogo::Framing::Fit, mklogo::MaxPicturePixels);
        ASSERT_TRUE(area) << area.why();
        EXPECT_EQ(area->framesLeftOut, frames - 1);
    }
    EXPECT_EQ(mklogo::PictureWarning("a.gif", {}), "");
    EXPECT_EQ(mklogo::PictureWarning("a.gif", {4}),
              "a.gif: an animated GIF: the logo shows its first frame only (4 frames left out)");
}

std::vector<std::filesystem::path> FilesIn(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

Bytes Contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The fuzzers' seeds: every kind of file the decoders take (baseline,
// progressive, grey and CMYK JPEGs; RGB, RGBA, palette, 16-bit and
// interlaced PNGs; GIFs; BMPs of each version and depth) is scaled.
TEST(Pictures, EveryKindOfPictureIsScaledInEveryFraming) {
    auto seeds = FilesIn(VLOGO_SOURCE_DIR "/test/fuzz/corpus/picture");
    ASSERT_GT(seeds.size(), 15u);
    for (const auto& seed : seeds)
        for (mklogo::Framing framing : Framings) {
            auto area = mklogo::ScalePictureForLogo(Contents(seed), framing, mklogo::MaxPicturePixels);
            ASSERT_TRUE(area) << seed << ": " << area.why();
            EXPECT_TRUE(area->width >= 1 && area->width <= mklogo::LogoWidth && area->height >= 1 &&
                        area->height <= mklogo::LogoHeight)
                << seed;
        }
}

// Pictures that once crashed or misled mklogo, and what the fuzzers found:
// each is refused.
TEST(Pictures, EveryFixtureThatOnceCrashedIsRefused) {
    auto fixtures = FilesIn(VLOGO_SOURCE_DIR "/test/unit/fixtures/pictures");
    ASSERT_FALSE(fixtures.empty());
    for (const auto& fixture : fixtures)
        for (mklogo::Framing framing : Framings)
            EXPECT_FALSE(mklogo::ScalePictureForLogo(Contents(fixture), framing, mklogo::MaxPicturePixels)) << fixture;
}

}  // namespace

namespace {

// A picture's pixels as mklogo decodes them, before any scaling: its size
// and its rows, top first; or the words it is refused in.
struct Decoded {
    int width = 0, height = 0;
    Bytes rgba;
    std::string refusal;
};

Decoded DecodeWhole(const Bytes& file) {
    Decoded decoded;
    mklogo::PictureStream stream = mklogo::StreamOver(file);
    auto header = mklogo::ReadPictureHeader(stream.get(), mklogo::MaxPicturePixels);
    if (!header) {
        decoded.refusal = header.why();
        return decoded;
    }
    mklogo::PictureRows rows{[&](int width, int height) { decoded.width = width, decoded.height = height; },
                             [&](const uint8_t* row) { decoded.rgba.insert(decoded.rgba.end(), row, row + decoded.width * 4); }};
    auto status = mklogo::DecodePicture(stream.get(), *header, 1, mklogo::MaxPicturePixels, rows);
    if (!status) decoded.refusal = status.why();
    return decoded;
}

// Every BMP case of test/e2e/bmp_cases.py (each header version, palettes of
// every size, short ones and indices past them, pixel offsets, bit fields
// of odd widths, both row orders, and what is refused) decodes to what the
// file means, pixel by pixel, or is refused in its words.
TEST(Bmps, EachCaseDecodesToWhatTheFileMeansPixelByPixel) {
    auto cases = FilesIn(VLOGO_BMP_CASES);
    int checked = 0;
    for (const auto& path : cases) {
        if (path.extension() != ".bmp") continue;
        SCOPED_TRACE(path.filename().string());
        Bytes meaning = Contents(path.parent_path() / "meaning" / path.stem());
        std::string line(meaning.begin(), std::find(meaning.begin(), meaning.end(), '\n'));
        Decoded decoded = DecodeWhole(Contents(path));
        ++checked;
        if (line.rfind("refused ", 0) == 0) {
            EXPECT_NE(decoded.refusal.find(line.substr(8)), std::string::npos) << decoded.refusal;
            continue;
        }
        ASSERT_EQ(decoded.refusal, "");
        int width = 0, height = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "pixels %d %d", &width, &height), 2) << line;
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, height);
        Bytes expected(meaning.begin() + static_cast<long>(line.size()) + 1, meaning.end());
        ASSERT_EQ(decoded.rgba.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (decoded.rgba[i] != expected[i]) {
                ADD_FAILURE() << "pixel " << i / 4 % width << "," << i / 4 / width << " channel " << i % 4 << ": "
                              << int(decoded.rgba[i]) << ", the file means " << int(expected[i]);
                break;
            }
    }
    EXPECT_GT(checked, 60);
}

}  // namespace

namespace {

// An 8-bit PNG of 4 x 2 of `colourType` whose rows are `rows` (samples,
// without the filter byte), its chunks before the pixels given.
Bytes SmallPng(uint8_t colourType, const Bytes& chunks, const std::vector<Bytes>& rows) {
    Bytes raw;
    for (const Bytes& row : rows) raw = raw + Bytes{0} + row;
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(size);
    return PngHeader(4, 2, colourType) + chunks + PngChunk("IDAT", packed) + Iend;
}

// tRNS makes pixels transparent as an alpha channel does, and they come
// out black: a palette's entries (fully, partly, and those it leaves out
// opaque), and an RGB or grey PNG's one colour key.
TEST(Pictures, PngTransparencyByTrnsIsLaidOverBlack) {
    const Bytes palette = PngChunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 254, 255, 255, 255});
    struct Case {
        const char* name;
        Bytes file;
        Bytes rgba;  // 4 x 2, top row first
    } cases[] = {
        {"palette with tRNS", SmallPng(3, palette + PngChunk("tRNS", {0, 255, 128}), {{0, 1, 2, 3}, {3, 2, 1, 0}}),
         {0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 127, 255, 255, 255, 255, 255,  // 254 at half: 127
          255, 255, 255, 255, 0, 0, 127, 255, 0, 255, 0, 255, 0, 0, 0, 255}},
        {"RGB with a colour key", SmallPng(2, PngChunk("tRNS", {0, 255, 0, 0, 0, 0}),
                                           {{255, 0, 0, 9, 9, 9, 255, 0, 1, 255, 0, 0}, Bytes(12, 255)}),
         {0, 0, 0, 255, 9, 9, 9, 255, 255, 0, 1, 255, 0, 0, 0, 255,
          255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"grey with a colour key", SmallPng(0, PngChunk("tRNS", {0, 200}), {{200, 100, 200, 201}, {0, 200, 0, 255}}),
         {0, 0, 0, 255, 100, 100, 100, 255, 0, 0, 0, 255, 201, 201, 201, 255,
          0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        Decoded decoded = DecodeWhole(c.file);
        ASSERT_EQ(decoded.refusal, "") << c.name;
        ASSERT_EQ(decoded.width * decoded.height, 8) << c.name;
        EXPECT_EQ(decoded.rgba, c.rgba) << c.name;
    }
}

}  // namespace

namespace {

// A GIF's first frame lies on its screen where its descriptor puts it: the
// screen around it is black, and so is its transparent colour.
TEST(Pictures, AGifsFirstFrameShowsOnBlackWithItsTransparentColourBlack) {
    Bytes screen = GifScreen(4, 3);
    screen[10] = 0x81;  // four global colours
    Bytes colours{200, 0, 0, 0, 0, 200, 9, 9, 9, 7, 7, 7};
    Bytes frame = GifFrame(2, 2);
    frame[1] = 1;  // left 1
    frame[3] = 1;  // top 1
    Bytes transparent0{0x21, 0xF9, 4, 1, 0, 0, 0, 0};  // colour 0 transparent
    struct Case {
        const char* name;
        Bytes file;
        Bytes row1;  // rows 1 and 2, where the frame lies in columns 1 and 2; row 0 is black
    } cases[] = {
        {"opaque", screen + colours + frame + GifTrailer, {0, 0, 0, 255, 200, 0, 0, 255, 200, 0, 0, 255, 0, 0, 0, 255}},
        {"colour 0 transparent", screen + colours + transparent0 + frame + GifTrailer, Bytes{0, 0, 0, 255, 0, 0, 0, 255,
                                                                                            0, 0, 0, 255, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        Decoded decoded = DecodeWhole(c.file);
        ASSERT_EQ(decoded.refusal, "") << c.name;
        ASSERT_EQ(decoded.width * decoded.height, 12) << c.name;
        Bytes black{0, 0, 0, 255};
        EXPECT_EQ(Bytes(decoded.rgba.begin(), decoded.rgba.begin() + 16), Repeated(black, 4)) << c.name;
        EXPECT_EQ(Bytes(decoded.rgba.begin() + 16, decoded.rgba.begin() + 32), c.row1) << c.name;
        EXPECT_EQ(Bytes(decoded.rgba.begin() + 32, decoded.rgba.end()), c.row1) << c.name;
    }
    // An interlaced frame's rows come every 8th from 0, every 8th from 4,
    // every 4th from 2, then every 2nd from 1: row y here is colour y % 4.
    Bytes tall = GifScreen(1, 8);
    tall[10] = 0x81;
    Decoded interlaced = DecodeWhole(tall + colours + GifFrame(1, 8, {0, 0, 2, 2, 1, 3, 1, 3}, true) + GifTrailer);
    ASSERT_EQ(interlaced.refusal, "");
    ASSERT_EQ(interlaced.rgba.size(), 32u);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(Bytes(interlaced.rgba.begin() + y * 4, interlaced.rgba.begin() + y * 4 + 3),
                  Bytes(colours.begin() + y % 4 * 3, colours.begin() + y % 4 * 3 + 3))
            << "row " << y;
}

}  // namespace
