// DOS time and date of host modification times.
#pragma once

#include <cstdint>
#include <ctime>

// The DOS time (hour << 11 | minute << 5 | second / 2) and date
// ((year - 1980) << 9 | month << 5 | day) of `when` in local time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58: what localtime_r gives, but
// without its lock of the whole process once any thread has met the UTC day
// of `when` (see dos_time.cpp).
void dos_time_date(std::time_t when, std::uint16_t& time, std::uint16_t& date) noexcept;

// The same, asked of localtime_r every time.
void library_dos_time_date(std::time_t when, std::uint16_t& time, std::uint16_t& date) noexcept;

// Reads the local time zone again (tzset) and forgets what dos_time_date
// learnt of the one before. Call while no thread converts.
void read_local_time_zone() noexcept;

// Converts modification times to DOS time and date, remembering the last:
// entries made together share their second. One per thread.
class DosClock {
public:
    void convert(std::time_t when, std::uint16_t& time, std::uint16_t& date) noexcept
    {
        if (!known_ || when != when_) {
            dos_time_date(when, time_, date_);
            when_ = when;
            known_ = true;
        }
        time = time_;
        date = date_;
    }

private:
    bool known_ = false;
    std::time_t when_ = 0;
    std::uint16_t time_ = 0;
    std::uint16_t date_ = 0;
};
