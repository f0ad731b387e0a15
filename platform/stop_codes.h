// Every code that a stop can end the run with, and the module numbers of
// the stop locations. The README's table lists the same.
#pragma once

#include <stdint.h>

namespace stop_code {

// Error numbers of DOS, passed on as it gives them; the host maps its own
// errors onto them.
constexpr uint16_t FileNotFound = 2;
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t TooManyOpenFiles = 4;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t InvalidHandle = 6;
constexpr uint16_t NotEnoughMemory = 8;  // raised by the DOS start-up code
constexpr uint16_t FailedOnCriticalError = 83;

constexpr uint16_t ShortRead = 100;
constexpr uint16_t ShortWrite = 101;

// SETUP.COM's refusals: each is made before anything is written.
constexpr uint16_t NotAPicture = 102;     // not a 320 x 400 256-colour uncompressed BMP of 129,078 bytes
constexpr uint16_t AutoexecUnfit = 103;   // AUTOEXEC.BAT is no text file, or over what SETUP holds
constexpr uint16_t AlreadyThere = 104;    // an install (or a file of its name) is there already
constexpr uint16_t NotInstalled = 105;    // SETUP /R finds no install to take out
constexpr uint16_t BadCommandLine = 106;  // SETUP /? shows what it takes
constexpr uint16_t UnclearLine = 107;     // AUTOEXEC.BAT names VLOGO in a way SETUP /R cannot take out

// A device failure: 150 plus the device's own error number.
constexpr uint16_t DeviceError = 150;
constexpr uint16_t WriteProtected = DeviceError + 0x00;
constexpr uint16_t DriveNotReady = DeviceError + 0x02;
constexpr uint16_t GeneralFailure = DeviceError + 0x0C;
constexpr uint16_t LastDeviceError = DeviceError + 0x0F;

constexpr uint16_t OldProcessor = 200;  // raised by the DOS start-up code
constexpr uint16_t IndexOutOfRange = 201;
constexpr uint16_t UserBreak = 255;

constexpr bool IsDeviceError(uint16_t code) { return code >= DeviceError && code <= LastDeviceError; }

}  // namespace stop_code

namespace stop_module {
constexpr uint16_t Installer = 0x0001;
constexpr uint16_t DosStartUp = 0x0002;  // its checks are in startup.S
constexpr uint16_t Text = 0x0003;
constexpr uint16_t Screen = 0x0004;      // a break seen by the console: never printed
constexpr uint16_t Setup = 0x0005;       // SETUP.COM's steps
}  // namespace stop_module
