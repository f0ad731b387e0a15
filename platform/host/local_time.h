// Local time as the system defines it (TZ, else /etc/localtime), worked out
// here because the C library's reader needs a heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace platform::host {

// Seconds east of UTC at `now` by a POSIX TZ rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3"; false if the rule cannot be read.
bool UtcOffsetByRule(const char* rule, int64_t now, int32_t& offset);

// The same from the bytes of a TZif file (RFC 8536), its closing rule taking
// over after the last transition.
bool UtcOffsetByZoneFile(const uint8_t* bytes, size_t length, int64_t now, int32_t& offset);

// By TZ, or /etc/localtime when TZ is unset; 0 (UTC) where neither can be
// read.
int32_t LocalUtcOffset(int64_t now);

}  // namespace platform::host
