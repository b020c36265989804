#include "sys/dos_path.h"

#include "sys/dos_pattern.h"

#include <utility>

namespace {

bool is_letter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void text_up(std::string& text)
{
    const std::size_t cut = text.rfind('\\');
    text.erase(cut == std::string::npos ? 0 : cut);
}

void text_down(std::string& text, std::string_view name)
{
    if (!text.empty())
        text += '\\';
    text += name;
}

// The subdirectory `name` of `dir`, from `memory` when the walk took this
// step, its `place`, before; else from the volume, and then remembered.
bool find_step(Volume& volume, const NameForm& name, std::size_t place, DirId& dir, WalkMemory* memory)
{
    const bool remembered = memory != nullptr && place < WalkMemory::steps_most;
    if (remembered && place < memory->known) {
        const WalkMemory::Step& step = memory->steps[place];
        if (step.from == dir && step.name == name) {
            dir = step.to;
            return true;
        }
    }
    DirId child = 0;
    if (!volume.find_subdirectory(dir, name, child))
        return false;
    if (remembered) {
        memory->steps[place] = WalkMemory::Step{dir, name, child};
        memory->known = place + 1;
    }
    dir = child;
    return true;
}

// One step of the walk from `dir` by the component `name`, the walk's
// `place`th.
bool step(Volume& volume, std::string_view name, std::size_t place, DirId& dir, std::string* text,
          WalkMemory* memory)
{
    if (name == ".")
        return true;
    if (name == "..") {
        dir = volume.parent(dir);
        if (text)
            text_up(*text);
        return true;
    }
    NameForm form;
    if (!build_name_form(name, false, form) || !find_step(volume, form, place, dir, memory))
        return false;
    if (text) {
        char canonical[NAME_TEXT_MAX + 1];
        text_down(*text, std::string_view(canonical, form_text(form, canonical)));
    }
    return true;
}

// Walks every component of `path`, which is not empty. A doubled or trailing
// backslash gives an empty component, which is no valid name and so fails.
bool walk_components(Volume& volume, std::string_view path, DirId& dir, std::string* text, WalkMemory* memory)
{
    for (std::size_t place = 0;; ++place) {
        const std::size_t cut = path.find('\\');
        const std::string_view name = path.substr(0, cut);
        if (!step(volume, name, place, dir, text, memory))
            return false;
        if (cut == std::string_view::npos)
            return true;
        path.remove_prefix(cut + 1);
    }
}

}  // namespace

bool split_drive(std::string_view path, int& drive, std::string_view& rest) noexcept
{
    drive = 0;
    rest = path;
    if (path.size() < 2 || path[1] != ':')
        return true;
    if (!is_letter(path[0]))
        return false;
    drive = (path[0] | 0x20) - 'a' + 1;
    rest = path.substr(2);
    return true;
}

bool resolve_directory(Volume& volume, std::string_view path, DirId& dir, std::string* text, WalkMemory* memory)
{
    DirId walked = dir;
    std::string walked_text;
    if (!path.empty() && path.front() == '\\') {
        walked = volume.root();
        path.remove_prefix(1);
    } else if (text) {
        walked_text = *text;
    }
    if (!path.empty() && !walk_components(volume, path, walked, text ? &walked_text : nullptr, memory))
        return false;
    dir = walked;
    if (text)
        *text = std::move(walked_text);
    return true;
}
