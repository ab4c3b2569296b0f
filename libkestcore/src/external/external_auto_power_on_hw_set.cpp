/*
 * Converts a weekly power-on schedule from local time to UTC and hands it to the BIOS driver. Each
 * entry's time gets the current UTC offset added, and its weekday bits move when that crosses
 * midnight. Once the driver has accepted the record, a hardware command chosen by the enabled flag
 * is sent.
 */
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>

#include "kestcore/hardware.h"
#include "kestcore_internal.h"

static const char kSource[] = "external/external_auto_power_on_hw_set";

namespace {

// Seconds to add to local time for UTC, daylight saving included.
long utcOffsetSeconds() {
    // Sets the global timezone, the seconds west of UTC in standard time, which localtime_r need
    // not set by itself.
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    long shift = 0;
    if (local.tm_isdst > 0) {
        struct tm standard = local;
        standard.tm_isdst = 0;
        // Reading the same wall clock as standard time gives a later moment. In a UTC+1 zone with
        // one hour of summer time, shift is 3600 and the result is -3600 - 3600 = -7200.
        shift = static_cast<long>(mktime(&standard) - now);
    }
    return timezone - shift;
}

// The day shift d (0 the day before, 1 the same day, 2 the day after) moves
// every weekday bit by d - 1.
unsigned char shiftWeekdays(unsigned char weekdays, int dayShift) {
    // The + 6 below is -1 modulo 7 without a negative operand: day 0 with shift 0 becomes day 6.
    unsigned char shifted = 0;
    for (int day = 0; day < 7; day++)
        if (weekdays & (1u << day))
            shifted |= static_cast<unsigned char>(1u << ((day + dayShift + 6) % 7));
    return shifted;
}

KEST_POWER_ON_ENTRY toHardwareClock(const KEST_POWER_ON_ENTRY &entry, long offset) {
    // Division truncates towards zero, so both parts share the offset's sign: -19800 gives -5
    // hours and -30 minutes. Minute 10 then becomes -20, which is stored as 40 with a carry of -1.
    int offsetHours = static_cast<int>(offset / 3600);
    int offsetMinutes = static_cast<int>((offset % 3600) / 60);
    int minutes = entry.minute + offsetMinutes;
    int carry = minutes < 0 ? -1 : (minutes >= 60 ? 1 : 0);
    // The + 24 keeps the sum from going negative and makes hours / 24 the day shift. 01:30 at
    // offset -7200 gives 1 + 0 - 2 + 24 = 23, so 23:30 with shift 0, the day before.
    int hours = entry.hour + carry + offsetHours + 24;
    KEST_POWER_ON_ENTRY converted;
    converted.minute = static_cast<unsigned char>((minutes + 60) % 60);
    converted.hour = static_cast<unsigned char>(hours % 24);
    converted.weekdays = shiftWeekdays(entry.weekdays, hours / 24);
    return converted;
}

}  // namespace

int KESTExternalAutoPowerOnHwSet(const KEST_POWER_ON_SCHEDULE *schedule) {
    // The table holds at most 100 entries; a larger count would have the
    // driver read past it.
    if (!schedule || schedule->count < 0 || schedule->count > KEST_POWER_ON_ENTRIES_MAX) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Fd fd(KESTBiosOpen());
    if (fd.get() < 0) return -1;
    KEST_POWER_ON_SCHEDULE record;
    memset(&record, 0, sizeof(record));
    record.count = schedule->count;
    record.enabled = schedule->enabled;
    if (!schedule->enabled) {
        // A disabled schedule is passed on whole, its entries still in local time.
        record = *schedule;
    } else {
        long offset = utcOffsetSeconds();
        for (int i = 0; i < schedule->count; i++)
            record.entries[i] = toHardwareClock(schedule->entries[i], offset);
    }
    if (ioctl(fd.get(), KEST_BIOS_POWER_ON_SET, &record) < 0) return -1;
    int scratch = 0;
    // Only an answer of exactly 1 clears the power-saving bits. The schedule is already set, so
    // the results from here on do not change the answer.
    if (ioctl(fd.get(), KEST_BIOS_QUERY, &scratch) == 1) KESTExternalSuperioEupControl(0);
    KESTHwCommandSend(schedule->enabled ? 0x5700 : 0x5701, 0, nullptr);
    return 0;
}
