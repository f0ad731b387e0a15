#include <gtest/gtest.h>

#include <cerrno>

#include "fake_platform.h"
#include "platform/dos/stop_code.h"
#include "platform/host/stop_code.h"
#include "runtime/stop.h"

namespace {

TEST(StopCode, HostErrorsMapOntoDosCodes) {
    struct Case {
        int error;
        uint16_t code;
    } cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},   {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},      {ENFILE, 4},
        {EACCES, 5},   {EPERM, 5},     {EISDIR, 5},       {ETXTBSY, 5}, {EBUSY, 5},       {EROFS, 150},
        {ENXIO, 152},  {ENODEV, 152},  {ENOMEDIUM, 152},  {EIO, 162},   {EOVERFLOW, 162}, {ENOSPC, 101},
        {EDQUOT, 101}, {EFBIG, 101},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::host::StopCodeForErrno(c.error), c.code) << c.error;
}

TEST(StopCode, DosErrorsAndDeviceFailuresMapOntoStopCodes) {
    struct Case {
        uint16_t error;
        bool criticalErrorSeen;
        uint8_t deviceError;
        uint16_t code;
    } cases[] = {
        {2, false, 0, 2},       {3, false, 0, 3},         {4, false, 0, 4},        {5, false, 0, 5},
        {15, false, 0, 15},     // invalid drive passes through as DOS says it
        {83, true, 0x00, 150},  // failed on the critical error: write-protected
        {83, true, 0x02, 152},  // drive not ready
        {83, true, 0x0C, 162},  // general failure
        {83, false, 0, 162},    // no device code kept: general failure
        // A kernel that answers the failed call with another error (FreeDOS
        // gives 5, and 6 for a close): the device's code still decides.
        {5, true, 0x08, 158},   {6, true, 0x08, 158},     {5, true, 0x00, 150},
        {19, false, 0, 150},    {21, false, 0, 152},      {31, false, 0, 162},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::dos::StopCodeForDosError(c.error, c.criticalErrorSeen, c.deviceError), c.code) << c.error;
}

TEST(StopMessage, CodeInThreeDigitsLocationInUpperCaseHex) {
    struct Case {
        uint16_t code;
        uint8_t module, check;
        const char* message;
    } cases[] = {
        {2, 0x01, 0x01, "Runtime error 002 at 0001:0001.\r\n"},
        {162, 0xAB, 0xEF, "Runtime error 162 at 00AB:00EF.\r\n"},
        {200, 0xFF, 0x10, "Runtime error 200 at 00FF:0010.\r\n"},
        {101, 0x01, 0x0B, "Runtime error 101 at 0001:000B.\r\n"},
        {255, 0x01, 0x05, ""},  // a user break: no message
    };
    for (const Case& c : cases) {
        fake::Reset();
        EXPECT_EQ(fake::ExitStatusOf([&] { runtime::stop::Stop(c.code, runtime::stop::At(c.module, c.check)); }), c.code);
        EXPECT_EQ(fake::machine.standardOutput, c.message);
    }
}

}  // namespace
