#include "support/local_time.h"
#include "sys/host/dos_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::time_t day_seconds = 86400;
constexpr std::time_t year_1970 = 0;
constexpr std::time_t year_1980 = 315532800;
constexpr std::time_t year_2108 = 4354819200;
constexpr std::time_t year_2110 = 4417977600;

// Sets TZ for its life (unsets it for nullptr: the zone of /etc/localtime),
// and puts the one before back after.
class ZoneSetting {
public:
    explicit ZoneSetting(const char* zone)
    {
        if (const char* before = std::getenv("TZ"))
            before_ = before;
        set(zone);
    }
    ~ZoneSetting() { set(before_ ? before_->c_str() : nullptr); }
    ZoneSetting(const ZoneSetting&) = delete;
    ZoneSetting& operator=(const ZoneSetting&) = delete;

private:
    static void set(const char* zone)
    {
        if (zone)
            ::setenv("TZ", zone, 1);
        else
            ::unsetenv("TZ");
        read_local_time_zone();
    }

    std::optional<std::string> before_;
};

// Where the C library looks for the zone file of `zone`.
std::filesystem::path zone_file(const char* zone)
{
    const char* directory = std::getenv("TZDIR");
    return std::filesystem::path(directory ? directory : "/usr/share/zoneinfo") / zone;
}

struct Stamp {
    std::uint16_t time;
    std::uint16_t date;
    bool operator==(const Stamp& other) const { return time == other.time && date == other.date; }
};

std::ostream& operator<<(std::ostream& out, const Stamp& stamp)
{
    return out << "time " << stamp.time << " date " << stamp.date;
}

Stamp converted(std::time_t when)
{
    Stamp stamp{};
    dos_time_date(when, stamp.time, stamp.date);
    return stamp;
}

Stamp library_converted(std::time_t when)
{
    Stamp stamp{};
    library_dos_time_date(when, stamp.time, stamp.date);
    return stamp;
}

// The first 20 of `instants` where dos_time_date and localtime_r differ.
std::vector<std::time_t> differences(const std::vector<std::time_t>& instants)
{
    std::vector<std::time_t> differing;
    for (const std::time_t when : instants) {
        if (!(converted(when) == library_converted(when)) && differing.size() < 20)
            differing.push_back(when);
    }
    return differing;
}

long utc_offset_at(std::time_t when)
{
    std::tm local{};
    return localtime_r(&when, &local) ? local.tm_gmtoff : std::numeric_limits<long>::min();
}

// The instants from 1969-12-30 to 2108-01-05 where the zone's UTC offset
// changes, found hour by hour and then to the second.
std::vector<std::time_t> offset_changes()
{
    std::vector<std::time_t> changes;
    long offset = utc_offset_at(-2 * day_seconds);
    for (std::time_t hour = -2 * day_seconds; hour < year_2108 + 4 * day_seconds; hour += 3600) {
        std::time_t low = hour;
        std::time_t high = hour + 3600;
        const long before = offset;
        offset = utc_offset_at(high);
        if (offset == before)
            continue;
        while (high - low > 1) {
            const std::time_t middle = low + (high - low) / 2;
            (utc_offset_at(middle) == utc_offset_at(low) ? low : high) = middle;
        }
        changes.push_back(high);
    }
    return changes;
}

// Every second from 90 before each change of offset to 90 after.
std::vector<std::time_t> around_offset_changes(const std::vector<std::time_t>& changes)
{
    std::vector<std::time_t> instants;
    for (const std::time_t change : changes) {
        for (std::time_t when = change - 90; when <= change + 90; ++when)
            instants.push_back(when);
    }
    return instants;
}

// Every second within a minute of each UTC midnight that starts a July or a
// January from 1972 to 2017, where leap seconds were put in: leap seconds
// count in time_t under the zones of right/, so they come a little after.
std::vector<std::time_t> around_leap_seconds()
{
    std::vector<std::time_t> instants;
    for (int year = 1972; year <= 2017; ++year) {
        for (const int month : {1, 7}) {
            std::tm midnight{};
            midnight.tm_year = year - 1900;
            midnight.tm_mon = month - 1;
            midnight.tm_mday = 1;
            const std::time_t start = timegm(&midnight);
            for (std::time_t when = start - 60; when <= start + 60; ++when)
                instants.push_back(when);
        }
    }
    return instants;
}

int shown_second(std::time_t when)
{
    std::tm local{};
    return localtime_r(&when, &local) ? local.tm_sec : -1;
}

// Times far off and at the edges of what DOS can show: the years clamped,
// the limits of time_t, negative times, local 1980 and 2108 coming in.
std::vector<std::time_t> far_off_instants()
{
    constexpr std::time_t limit = std::numeric_limits<std::time_t>::max();
    std::vector<std::time_t> instants{std::numeric_limits<std::time_t>::min(), limit, -limit / 2, limit / 2,
                                      -62135596800, 253402300799, -1000000000000000, 1000000000000000,
                                      -2147483648, -2147483647, -86401, -86400, -86399, -3600, -2, -1, 0, 1,
                                      2147483647, 2147483648, 4294967295, 4294967296, 951782400, 4107456000,
                                      4102444800, year_2110, year_2108 * 2};
    for (const std::time_t edge : {local_time(1980, 1, 1, 0, 0, 0), local_time(2108, 1, 1, 0, 0, 0), year_1980,
                                   year_2108}) {
        for (std::time_t when = edge - 3; when <= edge + 3; ++when)
            instants.push_back(when);
    }
    for (std::time_t day = -3; day < 5; ++day)
        instants.push_back(day * day_seconds - 1);
    return instants;
}

// Both sides of every UTC midnight from 1969-12-30 to 2108-01-05.
std::vector<std::time_t> around_utc_midnights()
{
    std::vector<std::time_t> instants;
    for (std::time_t midnight = -2 * day_seconds; midnight < year_2108 + 5 * day_seconds; midnight += day_seconds) {
        instants.push_back(midnight - 1);
        instants.push_back(midnight);
    }
    return instants;
}

std::vector<std::time_t> random_instants(std::size_t count, std::time_t from, std::time_t to, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::time_t> pick(from, to - 1);
    std::vector<std::time_t> instants(count);
    for (std::time_t& when : instants)
        when = pick(random);
    return instants;
}

struct Zone {
    const char* label;
    const char* tz;  // nullptr: TZ unset
    bool needs_file;
};

const Zone zones[] = {
    {"NewYork", "America/New_York", true},
    {"Berlin", "Europe/Berlin", true},
    {"LordHowe", "Australia/Lord_Howe", true},        // half an hour of summer time
    {"Kathmandu", "Asia/Kathmandu", true},            // +05:45
    {"Apia", "Pacific/Apia", true},                   // skipped 2011-12-30
    {"Casablanca", "Africa/Casablanca", true},        // an hour back every Ramadan
    {"Gaza", "Asia/Gaza", true},                      // changes a week apart
    {"SaoPaulo", "America/Sao_Paulo", true},          // summer time over the new year, ended 2019
    {"Utc", "UTC", true},
    {"PosixRule", "EST5EDT,M3.2.0,M11.1.0", false},   // no file: the rule itself
    {"Leap", "right/America/Danmarkshavn", true},     // leap seconds, and a new offset the day after one
    {"EtcLocaltime", nullptr, false},
};

class InZone : public ::testing::TestWithParam<Zone> {
protected:
    void SetUp() override
    {
        const Zone& zone = GetParam();
        if (zone.needs_file && !std::filesystem::exists(zone_file(zone.tz)))
            GTEST_SKIP() << "no zone file " << zone_file(zone.tz) << " (package tzdata)";
        setting_.emplace(zone.tz);
    }
    void TearDown() override { setting_.reset(); }

    std::optional<ZoneSetting> setting_;
};

TEST_P(InZone, EverySecondAroundEachChangeOfOffsetIsAsLocaltimeGivesIt)
{
    const std::vector<std::time_t> changes = offset_changes();
    if (GetParam().tz != nullptr && std::string(GetParam().tz) != "UTC") {
        EXPECT_FALSE(changes.empty()) << "a zone that never changes its offset here tests nothing of changes";
    }
    EXPECT_EQ(differences(around_offset_changes(changes)), std::vector<std::time_t>{});
}

TEST_P(InZone, EverySecondAroundTheDatesOfLeapSecondsIsAsLocaltimeGivesIt)
{
    EXPECT_EQ(differences(around_leap_seconds()), std::vector<std::time_t>{});
}

TEST_P(InZone, FarOffYearsAndNegativeTimesAreAsLocaltimeGivesThem)
{
    EXPECT_EQ(differences(far_off_instants()), std::vector<std::time_t>{});
}

TEST_P(InZone, BothSidesOfEveryUtcMidnightAreAsLocaltimeGivesThem)
{
    EXPECT_EQ(differences(around_utc_midnights()), std::vector<std::time_t>{});
}

TEST_P(InZone, RandomTimesFrom1970To2110AreAsLocaltimeGivesThem)
{
    EXPECT_EQ(differences(random_instants(300000, year_1970, year_2110, 13)), std::vector<std::time_t>{});
    // The same again, now that their days are known.
    EXPECT_EQ(differences(random_instants(300000, year_1970, year_2110, 13)), std::vector<std::time_t>{});
    EXPECT_EQ(differences(random_instants(100000, -year_2110, 0, 14)), std::vector<std::time_t>{});
}

INSTANTIATE_TEST_SUITE_P(Zones, InZone, ::testing::ValuesIn(zones),
                         [](const ::testing::TestParamInfo<Zone>& info) { return std::string(info.param.label); });

struct KnownStamp {
    const char* zone;
    std::time_t when;
    std::uint16_t time;
    std::uint16_t date;
};

// Worked out by hand: DOS time hour << 11 | minute << 5 | second / 2, date
// (year - 1980) << 9 | month << 5 | day.
const KnownStamp known_stamps[] = {
    {"UTC", 0, 0, 0x0021},                         // 1970: 1980-01-01 00:00:00
    {"UTC", year_1980 - 1, 0, 0x0021},             // 1979-12-31 23:59:59
    {"UTC", year_1980 + 3, 0x0001, 0x0021},        // 1980-01-01 00:00:03
    {"UTC", year_2108 - 1, 0xBF7D, 0xFF9F},        // 2107-12-31 23:59:59
    {"UTC", year_2108, 0xBF7D, 0xFF9F},            // 2108: 2107-12-31 23:59:58
    {"UTC", std::numeric_limits<std::time_t>::max(), 0xBF7D, 0xFF9F},  // beyond localtime_r
    {"UTC", std::numeric_limits<std::time_t>::min(), 0, 0x0021},
    {"America/New_York", 1710053999, 0x0F7D, 0x586A},  // 2024-03-10 01:59:59 EST
    {"America/New_York", 1710054000, 0x1800, 0x586A},  // 2024-03-10 03:00:00 EDT
    {"Asia/Kathmandu", 1710054000, 0x65A0, 0x586A},    // 2024-03-10 12:45:00
    {"Pacific/Apia", 1325239199, 0xBF7D, 0x3F9D},      // 2011-12-29 23:59:59
    {"Pacific/Apia", 1325239200, 0x0000, 0x3F9F},      // 2011-12-31 00:00:00
};

TEST(DosTime, KnownInstantsGiveTheirDosTimeAndDateBothWays)
{
    for (const KnownStamp& known : known_stamps) {
        if (!std::filesystem::exists(zone_file(known.zone))) {
            std::cout << "skipped " << known.zone << ": no zone file (package tzdata)\n";
            continue;
        }
        const ZoneSetting setting(known.zone);
        const Stamp expected{known.time, known.date};
        EXPECT_EQ(converted(known.when), expected) << known.zone << " " << known.when;
        EXPECT_EQ(library_converted(known.when), expected) << known.zone << " " << known.when;
    }
}

// Times of a few thousand days, so that threads meet on days nobody has
// learnt yet.
std::vector<std::time_t> clustered_instants()
{
    const std::vector<std::time_t> days = random_instants(3000, year_1970 / day_seconds, year_2110 / day_seconds, 21);
    const std::vector<std::time_t> picks = random_instants(200000, 0, static_cast<std::time_t>(days.size()), 22);
    const std::vector<std::time_t> seconds = random_instants(picks.size(), 0, day_seconds, 23);
    std::vector<std::time_t> instants;
    for (std::size_t i = 0; i < picks.size(); ++i)
        instants.push_back(days[static_cast<std::size_t>(picks[i])] * day_seconds + seconds[i]);
    return instants;
}

TEST(DosTime, LeapSecondsShownAsSecond60AreAsLocaltimeGivesThem)
{
    const char* zone = "right/America/Danmarkshavn";
    if (!std::filesystem::exists(zone_file(zone)))
        GTEST_SKIP() << "no zone file " << zone_file(zone) << " (package tzdata)";
    const ZoneSetting setting(zone);
    const std::vector<std::time_t> instants = around_leap_seconds();
    const auto leap_seconds = std::count_if(instants.begin(), instants.end(),
                                            [](std::time_t when) { return shown_second(when) == 60; });
    EXPECT_EQ(leap_seconds, 27);
    EXPECT_EQ(differences(instants), std::vector<std::time_t>{});
}

TEST(DosTime, ThreadsConvertingAtOnceGiveTheAnswersOfLocaltime)
{
    const ZoneSetting setting("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::vector<std::time_t> instants = clustered_instants();
    std::vector<Stamp> expected;
    for (const std::time_t when : instants)
        expected.push_back(library_converted(when));
    constexpr std::size_t thread_count = 15;
    std::vector<std::size_t> wrong(thread_count, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            DosClock clock;
            for (std::size_t i = 0; i < instants.size(); ++i) {
                const std::size_t at = (i + t * instants.size() / thread_count) % instants.size();
                Stamp stamp{};
                clock.convert(instants[at], stamp.time, stamp.date);
                wrong[t] += stamp == expected[at] ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<std::size_t>(thread_count, 0));
    EXPECT_EQ(differences(instants), std::vector<std::time_t>{});
}

TEST(DosTime, ReadingANewZoneForgetsTheOldOne)
{
    const std::time_t summer = 1720000000;  // 2024-07-03 09:46:40 UTC
    const ZoneSetting utc("UTC");
    EXPECT_EQ(converted(summer), library_converted(summer));
    const ZoneSetting berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(converted(summer), (Stamp{11 << 11 | 46 << 5 | 20, 44 << 9 | 7 << 5 | 3}));
    EXPECT_EQ(differences(random_instants(10000, year_1970, year_2110, 31)), std::vector<std::time_t>{});
}

}  // namespace
