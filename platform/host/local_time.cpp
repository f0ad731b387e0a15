// The offset of local time from UTC by TZ or the zone file, read here.
#include "platform/host/local_time.h"

#include <linux/fcntl.h>

#include "platform/host/system.h"

namespace platform::host {

namespace {

constexpr int64_t SecondsPerDay = 86400;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int64_t YearOf(int64_t seconds) {
    int64_t days = seconds >= 0 ? seconds / SecondsPerDay : (seconds - SecondsPerDay + 1) / SecondsPerDay;
    int64_t year = 1970 + days / 366;
    while (DaysFromCivil(year + 1, 1, 1) <= days) ++year;
    while (DaysFromCivil(year, 1, 1) > days) --year;
    return year;
}

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A cursor over the rule text.
struct Reader {
    const char* at;

    bool Number(int& value, int limit) {
        if (*at < '0' || *at > '9') return false;
        value = 0;
        while (*at >= '0' && *at <= '9') {
            value = value * 10 + (*at++ - '0');
            if (value > limit) return false;
        }
        return true;
    }

    bool Name() {
        const char* start = at;
        if (*at == '<') {
            while (*at != 0 && *at != '>') ++at;
            if (*at++ != '>') return false;
            return at - start >= 5;
        }
        while ((*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z')) ++at;
        return at - start >= 3;
    }

    // [+-]hh[:mm[:ss]] in seconds.
    bool Time(int32_t& seconds, int hourLimit) {
        int sign = 1;
        if (*at == '+' || *at == '-') sign = *at++ == '-' ? -1 : 1;
        int hours, minutes = 0, secs = 0;
        if (!Number(hours, hourLimit)) return false;
        if (*at == ':' && !(++at, Number(minutes, 59))) return false;
        if (*at == ':' && !(++at, Number(secs, 59))) return false;
        seconds = sign * (hours * 3600 + minutes * 60 + secs);
        return true;
    }
};

// One end of daylight time: Jn, n or Mm.w.d, and a local time of day.
struct Change {
    char kind = 'M';
    int day = 0, week = 0, month = 0;
    int32_t time = 7200;
};

bool ReadChange(Reader& reader, Change& change) {
    if (*reader.at == 'J') {
        ++reader.at;
        change.kind = 'J';
        if (!reader.Number(change.day, 365) || change.day < 1) return false;
    } else if (*reader.at == 'M') {
        ++reader.at;
        change.kind = 'M';
        if (!reader.Number(change.month, 12) || change.month < 1 || *reader.at++ != '.') return false;
        if (!reader.Number(change.week, 5) || change.week < 1 || *reader.at++ != '.') return false;
        if (!reader.Number(change.day, 6)) return false;
    } else {
        change.kind = 'n';
        if (!reader.Number(change.day, 365)) return false;
    }
    change.time = 7200;
    if (*reader.at == '/') {
        ++reader.at;
        if (!reader.Time(change.time, 167)) return false;
    }
    return true;
}

// Seconds from 1970 of the change in `year`, counted in local time.
int64_t LocalInstant(const Change& change, int64_t year) {
    int64_t days;
    if (change.kind == 'J') {
        days = DaysFromCivil(year, 1, 1) + change.day - 1 + (IsLeap(year) && change.day >= 60);
    } else if (change.kind == 'n') {
        days = DaysFromCivil(year, 1, 1) + change.day;
    } else {
        int64_t first = DaysFromCivil(year, change.month, 1);
        int weekday = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday
        int64_t day = first + (change.day - weekday + 7) % 7 + 7 * (change.week - 1);
        int64_t nextMonth = change.month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, change.month + 1, 1);
        while (day >= nextMonth) day -= 7;  // week 5: the last one
        days = day;
    }
    return days * SecondsPerDay + change.time;
}

uint32_t Big32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int64_t Big64(const uint8_t* p) { return static_cast<int64_t>(static_cast<uint64_t>(Big32(p)) << 32 | Big32(p + 4)); }

}  // namespace

bool UtcOffsetByRule(const char* rule, int64_t now, int32_t& offset) {
    Reader reader{rule};
    int32_t standard;
    if (!reader.Name() || !reader.Time(standard, 24)) return false;
    standard = -standard;  // POSIX counts west as positive
    if (*reader.at == 0) {
        offset = standard;
        return true;
    }
    if (!reader.Name()) return false;
    int32_t daylight = standard + 3600;
    if (*reader.at != 0 && *reader.at != ',') {
        if (!reader.Time(daylight, 24)) return false;
        daylight = -daylight;
    }
    Change start, end;
    if (*reader.at == 0) {
        // No rule given: the US one, as the C library assumes.
        start = {'M', 0, 2, 3, 7200};
        end = {'M', 0, 1, 11, 7200};
    } else {
        ++reader.at;
        if (!ReadChange(reader, start) || *reader.at++ != ',' || !ReadChange(reader, end) || *reader.at != 0)
            return false;
    }
    int64_t year = YearOf(now + standard);
    int64_t startsAt = LocalInstant(start, year) - standard;
    int64_t endsAt = LocalInstant(end, year) - daylight;
    bool inDaylight = startsAt < endsAt ? (now >= startsAt && now < endsAt) : !(now >= endsAt && now < startsAt);
    offset = inDaylight ? daylight : standard;
    return true;
}

bool UtcOffsetByZoneFile(const uint8_t* bytes, size_t length, int64_t now, int32_t& offset) {
    constexpr size_t HeaderSize = 44;
    if (length < HeaderSize || bytes[0] != 'T' || bytes[1] != 'Z' || bytes[2] != 'i' || bytes[3] != 'f') return false;
    const uint8_t* header = bytes;
    size_t timeSize = 4;
    auto dataSize = [&](const uint8_t* h, size_t width) {
        size_t isUtc = Big32(h + 20), isStd = Big32(h + 24), leaps = Big32(h + 28);
        size_t times = Big32(h + 32), types = Big32(h + 36), chars = Big32(h + 40);
        return times * width + times + types * 6 + chars + leaps * (width + 4) + isStd + isUtc;
    };
    if (bytes[4] >= '2') {
        // Skip the 32-bit block for the 64-bit one that follows it.
        size_t second = HeaderSize + dataSize(bytes, 4);
        if (second + HeaderSize > length) return false;
        header = bytes + second;
        timeSize = 8;
    }
    size_t times = Big32(header + 32), types = Big32(header + 36);
    const uint8_t* data = header + HeaderSize;
    const uint8_t* end = data + dataSize(header, timeSize);
    if (types == 0 || end > bytes + length) return false;
    const uint8_t* indices = data + times * timeSize;
    const uint8_t* typeInfo = indices + times;

    size_t last = times;  // the last transition at or before now
    for (size_t i = 0; i < times; ++i) {
        int64_t at = timeSize == 8 ? Big64(data + 8 * i) : static_cast<int32_t>(Big32(data + 4 * i));
        if (at > now) break;
        last = i;
    }
    if (last == times - 1 && timeSize == 8 && end < bytes + length && *end == '\n') {
        // Past the table: the rule at the file's end says.
        char rule[128];
        size_t n = 0;
        for (const uint8_t* p = end + 1; p < bytes + length && *p != '\n' && n + 1 < sizeof rule; ++p) rule[n++] = static_cast<char>(*p);
        rule[n] = 0;
        if (n > 0 && UtcOffsetByRule(rule, now, offset)) return true;
    }
    size_t type = last == times ? 0 : indices[last];
    if (type >= types) return false;
    offset = static_cast<int32_t>(Big32(typeInfo + 6 * type));
    return true;
}

int32_t LocalUtcOffset(int64_t now) {
    const char* zone = system::EnvironmentValue("TZ");
    char path[256];  // a zone's name is short; a longer one is no zone file
    const char* file = "/etc/localtime";
    if (zone != nullptr) {
        if (*zone == ':') ++zone;
        if (*zone == 0) return 0;  // TZ set but empty: UTC
        if (*zone == '/') {
            file = zone;
        } else {
            const char prefix[] = "/usr/share/zoneinfo/";
            size_t n = 0;
            for (const char* p = prefix; *p != 0; ++p) path[n++] = *p;
            const char* p = zone;
            for (; *p != 0 && n + 1 < sizeof path; ++p) path[n++] = *p;
            path[n] = 0;
            file = *p == 0 ? path : nullptr;
        }
    }
    static uint8_t bytes[65536];
    int32_t offset = 0;
    // Not a file to wait on: a FIFO gives nothing and the rule or UTC holds.
    long fd = file == nullptr ? -1 : system::Open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd >= 0) {
        long length = system::Read(static_cast<int>(fd), bytes, sizeof bytes);
        system::Close(static_cast<int>(fd));
        if (length > 0 && UtcOffsetByZoneFile(bytes, static_cast<size_t>(length), now, offset)) return offset;
    }
    if (zone != nullptr && UtcOffsetByRule(zone, now, offset)) return offset;
    return 0;
}

}  // namespace platform::host
