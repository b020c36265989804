#include "support/sanitizers.h"

#include <cstdlib>
#include <string>

void leak_checks_off_for_tracing()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string(options ? options : "") + (options ? ":" : "") + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
}
