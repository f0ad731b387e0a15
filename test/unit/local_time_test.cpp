#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host/local_time.h"

namespace {

using platform::host::UtcOffsetByRule;
using platform::host::UtcOffsetByZoneFile;

// The C library's answer, the reference: TZ set to `zone`.
long LibraryOffset(const char* zone, time_t now) {
    setenv("TZ", zone, 1);
    tzset();
    tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

// Instants around the year's changes, over past and future years.
std::vector<int64_t> Instants() {
    std::vector<int64_t> instants;
    for (int64_t t = 946684800; t < 2524608000; t += 86400 * 7 + 3671) instants.push_back(t);  // 2000 to 2050
    for (int64_t t = 1711846800 - 7200; t < 1711846800 + 7200; t += 900) instants.push_back(t);  // 2024-03-31 01:00 UTC
    for (int64_t t = 1730005200 - 7200; t < 1730005200 + 7200; t += 900) instants.push_back(t);  // 2024-10-27 05:00 UTC
    return instants;
}

TEST(LocalTime, RulesAgreeWithTheCLibrary) {
    const char* rules[] = {
        "UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30", "AEST-10AEDT,M10.1.0,M4.1.0/3",
        "NZST-12NZDT,M9.5.0,M4.1.0/3", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "WET0WEST,J60,J300/1",
    };
    for (const char* rule : rules)
        for (int64_t now : Instants()) {
            int32_t offset = 0;
            ASSERT_TRUE(UtcOffsetByRule(rule, now, offset)) << rule;
            ASSERT_EQ(offset, LibraryOffset(rule, static_cast<time_t>(now))) << rule << " at " << now;
        }
}

TEST(LocalTime, ZoneFilesAgreeWithTheCLibrary) {
    const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
                           "America/Sao_Paulo", "Pacific/Chatham", "Etc/UTC", "Africa/Casablanca"};
    int tested = 0;
    for (const char* zone : zones) {
        std::string path = std::string("/usr/share/zoneinfo/") + zone;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) continue;
        std::vector<uint8_t> bytes(65536);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        ++tested;
        for (int64_t now : Instants()) {
            int32_t offset = 0;
            ASSERT_TRUE(UtcOffsetByZoneFile(bytes.data(), bytes.size(), now, offset)) << zone;
            ASSERT_EQ(offset, LibraryOffset(zone, static_cast<time_t>(now))) << zone << " at " << now;
        }
    }
    if (tested == 0) GTEST_SKIP() << "no zone files on this machine";
}

TEST(LocalTime, UnreadableRulesAndFilesAreRefused) {
    int32_t offset = 0;
    for (const char* rule : {"", "X5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,M11.1.0x"})
        EXPECT_FALSE(UtcOffsetByRule(rule, 0, offset)) << rule;
    const uint8_t junk[] = "TZif2 but nothing after it";
    EXPECT_FALSE(UtcOffsetByZoneFile(junk, sizeof junk, 0, offset));
}

}  // namespace
