// stb_image and its resizer compiled into the fuzz build, so the fuzzers
// see and steer their code (the ordinary build links Debian's libstb).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_resize.h>
