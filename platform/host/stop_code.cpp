// Host errors (the kernel's error numbers) in the DOS codes of the stop message.
#include "platform/host/stop_code.h"

#include <linux/errno.h>

#include "platform/stop_codes.h"

namespace platform::host {

uint16_t StopCodeForErrno(int error) {
    switch (error) {
    case ENOENT:
        return stop_code::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return stop_code::PathNotFound;
    case EMFILE:
    case ENFILE:
        return stop_code::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
        return stop_code::AccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return stop_code::ShortWrite;  // the disk is full
    case EROFS:
        return stop_code::WriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return stop_code::DriveNotReady;
    default:
        return stop_code::GeneralFailure;  // EIO among them
    }
}

}  // namespace platform::host
