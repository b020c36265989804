// The DOS name a volume lists for an entry: its text, or, where the volume
// gives only the form, the form's text.
#pragma once

#include "sys/dos_pattern.h"
#include "sys/volume.h"

#include <string>

inline std::string listed_name(const EntryName& entry)
{
    if (!entry.name.empty() || entry.form == nullptr)
        return std::string(entry.name);
    char text[NAME_TEXT_MAX + 1];
    return std::string(text, form_text(*entry.form, text));
}
