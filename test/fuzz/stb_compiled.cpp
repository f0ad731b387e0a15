// stb's resizer compiled into the fuzz build, so the fuzzers see and steer
// its code (the ordinary build links Debian's libstb).
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
