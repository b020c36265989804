#include "sys/host/dos_time.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

// localtime_r takes one lock of the whole process, which workers converting
// the times of a tree spread over years queue on. So the local time is worked
// out here from `when` plus the zone's shift (its UTC offset less any leap
// seconds), as localtime_r itself does; the shift is learnt from localtime_r
// once per UTC day, from 1969-12-31 to 2108-01-02, and kept for every thread.
// Times outside those days (which DOS shows clamped) are asked of localtime_r.
//
// A day's shift is asked at its two ends. Equal ends mean one shift all day,
// and different ends a single change, found by bisection, as long as the UTC
// offset, and the count of leap seconds, each change at most once in a day:
// an offset changed and changed back within one UTC day would go unseen. In
// tzdata 2025b the closest changes of a UTC offset from 1970 to 2108 are
// 6 days 23 hours apart (Brazil in 2000, Gaza in 2040) and leap seconds are
// months apart. A day that holds two changes (a leap second and a new
// offset, as in right/America/Danmarkshavn at the start of 1996) or shows a
// leap second is left to localtime_r.

namespace {

constexpr std::int64_t seconds_per_day = 86400;

std::int64_t floor_divide(std::int64_t value, std::int64_t divisor) noexcept
{
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// Days from 1970-01-01 to a date of the Gregorian calendar, counted in eras
// of 400 years (146097 days) that start on March 1st, so that a leap day
// ends its year.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// The date `days` after 1970-01-01, undoing days_from_civil.
CivilDate civil_from_days(std::int64_t days) noexcept
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned march_month = (5 * day_of_year + 2) / 153;  // 0 is March
    const unsigned month = march_month < 10 ? march_month + 3 : march_month - 9;
    const unsigned day = day_of_year - (153 * march_month + 2) / 5 + 1;
    return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

void earliest_dos_time(std::uint16_t& time, std::uint16_t& date) noexcept
{
    time = 0;
    date = 1 << 5 | 1;
}

void latest_dos_time(std::uint16_t& time, std::uint16_t& date) noexcept
{
    time = 23 << 11 | 59 << 5 | 29;
    date = 127 << 9 | 12 << 5 | 31;
}

// Packs a local date and time, clamped to the years DOS can hold. `second`
// may be 60 (a leap second).
void pack_dos_time(const CivilDate& day, int hour, int minute, int second, std::uint16_t& time,
                   std::uint16_t& date) noexcept
{
    if (day.year < 1980) {
        earliest_dos_time(time, date);
    } else if (day.year > 2107) {
        latest_dos_time(time, date);
    } else {
        time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
        date = static_cast<std::uint16_t>((day.year - 1980) << 9 | day.month << 5 | day.day);
    }
}

// Packs the local time given as seconds since 1970-01-01 00:00 local.
void pack_local_seconds(std::int64_t local, std::uint16_t& time, std::uint16_t& date) noexcept
{
    const std::int64_t days = floor_divide(local, seconds_per_day);
    const auto second_of_day = static_cast<int>(local - days * seconds_per_day);
    pack_dos_time(civil_from_days(days), second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, time,
                  date);
}

// The zone at one instant as localtime_r gives it: its UTC offset, and the
// shift from `when` to the local time shown (the offset less leap seconds).
// Not usable where localtime_r fails, shows a leap second (second 60) or is a
// week or more off UTC.
struct ZoneSample {
    bool usable = false;
    long utc_offset = 0;
    std::int32_t shift = 0;

    bool same_as(const ZoneSample& other) const noexcept
    {
        return usable && other.usable && utc_offset == other.utc_offset && shift == other.shift;
    }
};

bool plain_local_time(const std::tm& local) noexcept
{
    return local.tm_mon >= 0 && local.tm_mon <= 11 && local.tm_mday >= 1 && local.tm_mday <= 31 &&
           local.tm_hour >= 0 && local.tm_hour <= 23 && local.tm_min >= 0 && local.tm_min <= 59 &&
           local.tm_sec >= 0 && local.tm_sec <= 59;
}

ZoneSample sample_zone(std::int64_t when) noexcept
{
    const auto instant = static_cast<std::time_t>(when);
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr || !plain_local_time(local))
        return {};
    const std::int64_t day = days_from_civil(local.tm_year + std::int64_t{1900},
                                             static_cast<unsigned>(local.tm_mon + 1),
                                             static_cast<unsigned>(local.tm_mday));
    const std::int64_t local_seconds = day * seconds_per_day + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const std::int64_t shift = local_seconds - when;
    if (shift <= -7 * seconds_per_day || shift >= 7 * seconds_per_day)
        return {};
    return {true, local.tm_gmtoff, static_cast<std::int32_t>(shift)};
}

// The first second after `low` whose sample differs from `from` (the sample
// of `low`), `high` being one that does.
std::int64_t first_change(std::int64_t low, std::int64_t high, const ZoneSample& from) noexcept
{
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        if (sample_zone(middle).same_as(from))
            low = middle;
        else
            high = middle;
    }
    return high;
}

enum class DayState : std::uint8_t { unknown, being_learnt, steady, changing, library };

// A UTC day as learnt: its state and, for a steady or changing day, its shift
// (before the change), in one word, so that the days of a tree's times take
// few lines of the caches, which a walk's stats sweep. A changing day's
// other half lies apart, written before the day's word is published.
using DayWord = std::int32_t;
constexpr int state_bits = 3;

constexpr DayWord day_word(DayState state, std::int32_t shift) noexcept
{
    return static_cast<DayWord>(static_cast<std::uint32_t>(shift) << state_bits | static_cast<std::uint32_t>(state));
}

constexpr DayState state_of(DayWord word) noexcept
{
    return static_cast<DayState>(word & ((1 << state_bits) - 1));
}

constexpr std::int32_t shift_of(DayWord word) noexcept
{
    return word >> state_bits;  // shifts lie within a week of 0, well inside the bits left
}

struct DayChange {
    std::int32_t after = 0;   // the shift from `change` seconds into the day on
    std::int32_t change = 0;
};

// From 1969-12-31 (so that time 0 is in, whatever the zone) to 2108-01-02,
// the last UTC day that is still 2107 somewhere.
constexpr std::int64_t first_day = -1;
constexpr std::int64_t end_day = days_from_civil(2108, 1, 3);
constexpr auto day_count = static_cast<std::size_t>(end_day - first_day);
std::array<std::atomic<DayWord>, day_count> days_learnt;  // all unknown (0) at start
std::array<DayChange, day_count> day_changes;

// Asks localtime_r about the UTC day starting at `start`: its word, with
// the other half of a changing day set in `change`.
DayWord learn_day(std::int64_t start, DayChange& change) noexcept
{
    const ZoneSample first = sample_zone(start);
    const ZoneSample last = sample_zone(start + seconds_per_day);
    if (!first.usable || !last.usable)
        return day_word(DayState::library, 0);
    if (first.same_as(last))
        return day_word(DayState::steady, first.shift);
    const std::int64_t when = first_change(start, start + seconds_per_day, first);
    if (!sample_zone(when).same_as(last))
        return day_word(DayState::library, 0);
    change.after = last.shift;
    change.change = static_cast<std::int32_t>(when - start);
    return day_word(DayState::changing, first.shift);
}

// The shift of local time at `when`, or none where localtime_r must answer:
// outside the days kept, on a day another thread is learning, on a day left
// to localtime_r.
std::optional<std::int32_t> shift_at(std::int64_t when) noexcept
{
    const std::int64_t day_number = floor_divide(when, seconds_per_day);
    if (day_number < first_day || day_number >= end_day)
        return std::nullopt;
    const auto at = static_cast<std::size_t>(day_number - first_day);
    std::atomic<DayWord>& day = days_learnt[at];
    DayWord word = day.load(std::memory_order_acquire);
    if (state_of(word) == DayState::unknown &&
        day.compare_exchange_strong(word, day_word(DayState::being_learnt, 0), std::memory_order_acquire)) {
        word = learn_day(day_number * seconds_per_day, day_changes[at]);
        day.store(word, std::memory_order_release);
    }
    switch (state_of(word)) {
    case DayState::steady:
        return shift_of(word);
    case DayState::changing:
        return when - day_number * seconds_per_day < day_changes[at].change ? shift_of(word)
                                                                             : day_changes[at].after;
    default:
        return std::nullopt;
    }
}

}  // namespace

void dos_time_date(std::time_t when, std::uint16_t& time, std::uint16_t& date) noexcept
{
    const std::optional<std::int32_t> shift = shift_at(when);
    if (shift)
        pack_local_seconds(static_cast<std::int64_t>(when) + *shift, time, date);
    else
        library_dos_time_date(when, time, date);
}

void library_dos_time_date(std::time_t when, std::uint16_t& time, std::uint16_t& date) noexcept
{
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        if (when < 0)
            earliest_dos_time(time, date);
        else
            latest_dos_time(time, date);
        return;
    }
    const CivilDate day{local.tm_year + std::int64_t{1900}, static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday)};
    pack_dos_time(day, local.tm_hour, local.tm_min, local.tm_sec, time, date);
}

void read_local_time_zone() noexcept
{
    tzset();
    for (std::atomic<DayWord>& day : days_learnt)
        day.store(day_word(DayState::unknown, 0), std::memory_order_relaxed);
}
