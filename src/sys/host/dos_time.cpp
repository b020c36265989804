#include "sys/host/dos_time.h"

void dos_time_date(std::time_t when, std::uint16_t& time, std::uint16_t& date)
{
    std::tm local{};
    const bool known = localtime_r(&when, &local) != nullptr;
    const int year = local.tm_year + 1900;
    if ((!known && when < 0) || (known && year < 1980)) {
        time = 0;
        date = 1 << 5 | 1;
    } else if (!known || year > 2107) {
        time = 23 << 11 | 59 << 5 | 29;
        date = 127 << 9 | 12 << 5 | 31;
    } else {
        time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
        date = static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    }
}
