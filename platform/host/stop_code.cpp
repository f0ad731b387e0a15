#include "platform/host/stop_code.h"

#include <errno.h>

namespace platform::host {

uint16_t StopCodeForErrno(int error) {
    switch (error) {
    case ENOENT:
        return 2;  // file not found
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return 3;  // path not found
    case EMFILE:
    case ENFILE:
        return 4;  // too many open files
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
        return 5;  // access denied
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return 101;  // disk full
    case EROFS:
        return 150;  // write-protected
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return 152;  // drive not ready
    default:
        return 162;  // general failure, EIO among them
    }
}

}  // namespace platform::host
