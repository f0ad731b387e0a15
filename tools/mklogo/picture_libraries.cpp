// The picture libraries (PNG, JPEG and GIF readers, the GIF writer, stb's
// resizer and PNG writer, libimagequant and its OpenMP runtime) loaded when
// first called rather than linked: vlogo-setup makes a logo from a picture
// only when asked, and linked they cost every run some 0.4 ms at start.
// mklogo links them. Each call finds its function once; a library that
// cannot be loaded ends the program in one line naming its package.
#include <dlfcn.h>
#include <errno.h>

#include <cstdio>  // jpeglib.h needs FILE first
#include <cstdlib>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libimagequant.h>
#include <png.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

namespace {

struct Library {
    const char* file;
    const char* package;
    void* handle;
};

Library Quantizer{"libimagequant.so.0", "libimagequant0", nullptr};
Library Stb{"libstb.so.0", "libstb0", nullptr};
Library Jpeg{"libjpeg.so.62", "libjpeg62-turbo", nullptr};
Library Png{"libpng16.so.16", "libpng16-16", nullptr};
Library Gif{"libgif.so.7", "libgif7", nullptr};
Library OpenMp{"libgomp.so.1", "libgomp1", nullptr};

[[noreturn]] void Unavailable(const Library& library, const char* name) {
    const char* error = dlerror();
    std::fprintf(stderr, "%s: %s cannot be had (%s): pictures need Debian's %s\n", program_invocation_short_name, name,
                 error != nullptr ? error : library.file, library.package);
    std::exit(1);
}

void* Find(Library& library, const char* name) {
    if (library.handle == nullptr) library.handle = dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
    void* found = library.handle != nullptr ? dlsym(library.handle, name) : nullptr;
    if (found == nullptr) Unavailable(library, name);
    return found;
}

}  // namespace

// Each function: its own declaration's signature (a mismatch does not
// compile), the library's function found at the first call.
#define LOADED(library, result, name, parameters, arguments)                             \
    result name parameters {                                                             \
        static auto call = reinterpret_cast<result(*) parameters>(Find(library, #name)); \
        return call arguments;                                                           \
    }

extern "C" {

LOADED(Quantizer, liq_attr*, liq_attr_create, (void), ())
LOADED(Quantizer, void, liq_attr_destroy, (liq_attr * attr), (attr))
LOADED(Quantizer, const liq_palette*, liq_get_palette, (liq_result * result), (result))
LOADED(Quantizer, liq_image*, liq_image_create_rgba,
       (const liq_attr* attr, const void* bitmap, int width, int height, double gamma),
       (attr, bitmap, width, height, gamma))
LOADED(Quantizer, void, liq_image_destroy, (liq_image * img), (img))
LOADED(Quantizer, liq_error, liq_image_quantize,
       (liq_image* const input_image, liq_attr* const options, liq_result** result_output),
       (input_image, options, result_output))
LOADED(Quantizer, void, liq_result_destroy, (liq_result * a0), (a0))
LOADED(Quantizer, liq_error, liq_set_dithering_level, (liq_result * res, float dither_level), (res, dither_level))
LOADED(Quantizer, liq_error, liq_set_max_colors, (liq_attr * attr, int colors), (attr, colors))
LOADED(Quantizer, liq_error, liq_write_remapped_image,
       (liq_result * result, liq_image* input_image, void* buffer, size_t buffer_size),
       (result, input_image, buffer, buffer_size))

LOADED(Stb, int, stbi_write_png_to_func,
       (stbi_write_func * func, void* context, int w, int h, int comp, const void* data, int stride_in_bytes),
       (func, context, w, h, comp, data, stride_in_bytes))
#ifndef VLOGO_STB_COMPILED  // the fuzzers and sanitizers build stb's resizer in
                            // themselves
LOADED(Stb, int, stbir_resize_uint8,
       (const unsigned char* input_pixels, int input_w, int input_h, int input_stride_in_bytes,
        unsigned char* output_pixels, int output_w, int output_h, int output_stride_in_bytes, int num_channels),
       (input_pixels, input_w, input_h, input_stride_in_bytes, output_pixels, output_w, output_h,
        output_stride_in_bytes, num_channels))
#endif

LOADED(Jpeg, void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize),
       (cinfo, version, structsize))
LOADED(Jpeg, void, jpeg_calc_output_dimensions, (j_decompress_ptr cinfo), (cinfo))
LOADED(Jpeg, void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
LOADED(Jpeg, int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image))
LOADED(Jpeg, JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines),
       (cinfo, scanlines, max_lines))
LOADED(Jpeg, boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
LOADED(Jpeg, struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * err), (err))
LOADED(Jpeg, void, jpeg_stdio_src, (j_decompress_ptr cinfo, FILE* infile), (cinfo, infile))

LOADED(Png, png_infop, png_create_info_struct, (png_const_structrp png_ptr), (png_ptr))
LOADED(Png, png_structp, png_create_read_struct,
       (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn),
       (user_png_ver, error_ptr, error_fn, warn_fn))
LOADED(Png, void, png_destroy_read_struct,
       (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr),
       (png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr))
void png_error(png_const_structrp png_ptr, png_const_charp error_message) {
    static auto call =
        reinterpret_cast<void (*)(png_const_structrp png_ptr, png_const_charp error_message)>(Find(Png, "png_error"));
    call(png_ptr, error_message);
    std::abort();  // it does not return
}
LOADED(Png, png_voidp, png_get_error_ptr, (png_const_structrp png_ptr), (png_ptr))
LOADED(Png, png_uint_32, png_get_image_height, (png_const_structrp png_ptr, png_const_inforp info_ptr),
       (png_ptr, info_ptr))
LOADED(Png, png_uint_32, png_get_image_width, (png_const_structrp png_ptr, png_const_inforp info_ptr),
       (png_ptr, info_ptr))
LOADED(Png, png_voidp, png_get_progressive_ptr, (png_const_structrp png_ptr), (png_ptr))
LOADED(Png, size_t, png_get_rowbytes, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
LOADED(Png, void, png_process_data, (png_structrp png_ptr, png_inforp info_ptr, png_bytep buffer, size_t buffer_size),
       (png_ptr, info_ptr, buffer, buffer_size))
LOADED(Png, void, png_progressive_combine_row, (png_const_structrp png_ptr, png_bytep old_row, png_const_bytep new_row),
       (png_ptr, old_row, new_row))
LOADED(Png, void, png_read_update_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
LOADED(Png, void, png_set_add_alpha, (png_structrp png_ptr, png_uint_32 filler, int flags), (png_ptr, filler, flags))
LOADED(Png, void, png_set_expand, (png_structrp png_ptr), (png_ptr))
LOADED(Png, void, png_set_gray_to_rgb, (png_structrp png_ptr), (png_ptr))
LOADED(Png, int, png_set_interlace_handling, (png_structrp png_ptr), (png_ptr))
LOADED(Png, void, png_set_progressive_read_fn,
       (png_structrp png_ptr, png_voidp progressive_ptr, png_progressive_info_ptr info_fn,
        png_progressive_row_ptr row_fn, png_progressive_end_ptr end_fn),
       (png_ptr, progressive_ptr, info_fn, row_fn, end_fn))
LOADED(Png, void, png_set_scale_16, (png_structrp png_ptr), (png_ptr))
LOADED(Png, void, png_set_user_limits, (png_structrp png_ptr, png_uint_32 user_width_max, png_uint_32 user_height_max),
       (png_ptr, user_width_max, user_height_max))

LOADED(Gif, int, DGifCloseFile, (GifFileType * GifFile, int* ErrorCode), (GifFile, ErrorCode))
LOADED(Gif, int, DGifExtensionToGCB,
       (const size_t GifExtensionLength, const GifByteType* GifExtension, GraphicsControlBlock* GCB),
       (GifExtensionLength, GifExtension, GCB))
LOADED(Gif, int, DGifGetExtension, (GifFileType * GifFile, int* GifExtCode, GifByteType** GifExtension),
       (GifFile, GifExtCode, GifExtension))
LOADED(Gif, int, DGifGetExtensionNext, (GifFileType * GifFile, GifByteType** GifExtension), (GifFile, GifExtension))
LOADED(Gif, int, DGifGetImageDesc, (GifFileType * GifFile), (GifFile))
LOADED(Gif, int, DGifGetLine, (GifFileType * GifFile, GifPixelType* GifLine, int GifLineLen),
       (GifFile, GifLine, GifLineLen))
LOADED(Gif, int, DGifGetRecordType, (GifFileType * GifFile, GifRecordType* GifType), (GifFile, GifType))
LOADED(Gif, GifFileType*, DGifOpen, (void* userPtr, InputFunc readFunc, int* Error), (userPtr, readFunc, Error))
LOADED(Gif, int, EGifCloseFile, (GifFileType * GifFile, int* ErrorCode), (GifFile, ErrorCode))
LOADED(Gif, size_t, EGifGCBToExtension, (const GraphicsControlBlock* GCB, GifByteType* GifExtension),
       (GCB, GifExtension))
LOADED(Gif, GifFileType*, EGifOpen, (void* userPtr, OutputFunc writeFunc, int* Error), (userPtr, writeFunc, Error))
LOADED(Gif, int, EGifPutExtension,
       (GifFileType * GifFile, const int GifExtCode, const int GifExtLen, const void* GifExtension),
       (GifFile, GifExtCode, GifExtLen, GifExtension))
LOADED(Gif, int, EGifPutExtensionBlock, (GifFileType * GifFile, const int GifExtLen, const void* GifExtension),
       (GifFile, GifExtLen, GifExtension))
LOADED(Gif, int, EGifPutExtensionLeader, (GifFileType * GifFile, const int GifExtCode), (GifFile, GifExtCode))
LOADED(Gif, int, EGifPutExtensionTrailer, (GifFileType * GifFile), (GifFile))
LOADED(Gif, int, EGifPutImageDesc,
       (GifFileType * GifFile, const int GifLeft, const int GifTop, const int GifWidth, const int GifHeight,
        const bool GifInterlace, const ColorMapObject* GifColorMap),
       (GifFile, GifLeft, GifTop, GifWidth, GifHeight, GifInterlace, GifColorMap))
LOADED(Gif, int, EGifPutLine, (GifFileType * GifFile, GifPixelType* GifLine, int GifLineLen),
       (GifFile, GifLine, GifLineLen))
LOADED(Gif, int, EGifPutScreenDesc,
       (GifFileType * GifFile, const int GifWidth, const int GifHeight, const int GifColorRes, const int GifBackGround,
        const ColorMapObject* GifColorMap),
       (GifFile, GifWidth, GifHeight, GifColorRes, GifBackGround, GifColorMap))
LOADED(Gif, void, EGifSetGifVersion, (GifFileType * GifFile, const bool gif89), (GifFile, gif89))
LOADED(Gif, const char*, GifErrorString, (int ErrorCode), (ErrorCode))
LOADED(Gif, void, GifFreeMapObject, (ColorMapObject * Object), (Object))
LOADED(Gif, ColorMapObject*, GifMakeMapObject, (int ColorCount, const GifColorType* ColorMap), (ColorCount, ColorMap))

// Declared here, not from omp.h: GCC's runtime declares it noexcept and
// LLVM's does not; the call is the same.
void omp_set_num_threads(int threads);
void omp_set_num_threads(int threads) {
    static auto call = reinterpret_cast<void (*)(int)>(Find(OpenMp, "omp_set_num_threads"));
    call(threads);
}

}  // extern "C"
