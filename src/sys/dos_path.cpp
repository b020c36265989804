#include "sys/dos_path.h"

#include "sys/dos_pattern.h"

#include <algorithm>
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

// Takes note of a walk's plain steps in a walk memory, as they are taken.
class StepNotes {
public:
    StepNotes(WalkMemory& memory, std::string_view path, std::size_t path_at) noexcept
        : memory_(memory), path_(path), path_at_(path_at)
    {
    }
    // The walk went by the component ending at `end` of the walked text,
    // named `name`, to `dir`. A step of "." or ".." ends the notes.
    void took(std::size_t end, std::string_view name, DirId dir) noexcept
    {
        const std::size_t given_end = path_at_ + end;
        const std::size_t named_at = memory_.known == 0 ? 0 : memory_.steps[memory_.known - 1].named_end + std::size_t{1};
        if (!noting_ || memory_.known == WalkMemory::steps_most || given_end > memory_.given.size() ||
            named_at + name.size() > memory_.named.size()) {
            noting_ = false;
            return;
        }
        // From the end of the last step on, with the backslash between.
        const std::size_t given_at = memory_.known == 0 ? 0 : memory_.steps[memory_.known - 1].given_end;
        path_.copy(memory_.given.data() + given_at, given_end - given_at, given_at);
        if (named_at != 0)
            memory_.named[named_at - 1] = '\\';
        name.copy(memory_.named.data() + named_at, name.size());
        memory_.steps[memory_.known++] = WalkMemory::Step{static_cast<std::uint16_t>(given_end),
                                                          static_cast<std::uint16_t>(named_at + name.size()), dir};
    }
    void stop() noexcept { noting_ = false; }

private:
    WalkMemory& memory_;
    std::string_view path_;  // the whole path from the root
    std::size_t path_at_;    // where the walked text begins in it
    bool noting_ = true;
};

// One step of the walk from `dir` by the component `name`, which ends at
// `end` of the walked text.
bool step(Volume& volume, std::string_view name, std::size_t end, DirId& dir, std::string* text, StepNotes* notes)
{
    if (name == "." || name == "..") {
        if (notes)
            notes->stop();
        if (name == "..") {
            dir = volume.parent(dir);
            if (text)
                text_up(*text);
        }
        return true;
    }
    NameForm form;
    DirId child = 0;
    if (!build_name_form(name, false, form) || !volume.find_subdirectory(dir, form, child))
        return false;
    dir = child;
    if (!text && !notes)
        return true;
    char canonical[NAME_TEXT_MAX + 1];
    const std::string_view named(canonical, form_text(form, canonical));
    if (text)
        text_down(*text, named);
    if (notes)
        notes->took(end, named, dir);
    return true;
}

// Walks every component of `path`, which is not empty. A doubled or trailing
// backslash gives an empty component, which is no valid name and so fails.
bool walk_components(Volume& volume, std::string_view path, DirId& dir, std::string* text, StepNotes* notes)
{
    for (std::size_t at = 0;;) {
        const std::size_t cut = path.find('\\', at);
        const std::size_t end = cut == std::string_view::npos ? path.size() : cut;
        if (!step(volume, path.substr(at, end - at), end, dir, text, notes))
            return false;
        if (cut == std::string_view::npos)
            return true;
        at = cut + 1;
    }
}

// How many steps of the remembered walk `path` (from the root) begins with.
std::size_t steps_taken_before(const WalkMemory& memory, std::string_view path) noexcept
{
    const std::size_t same =
        static_cast<std::size_t>(std::mismatch(path.begin(), path.end(), memory.given.begin(),
                                               memory.given.begin() + std::min(path.size(), memory.given.size()))
                                     .first -
                                 path.begin());
    std::size_t taken = 0;
    while (taken < memory.known) {
        const std::size_t end = memory.steps[taken].given_end;
        if (end > same || (end < path.size() && path[end] != '\\'))
            break;
        ++taken;
    }
    return taken;
}

// Walks `path`, below the root, taking the steps it shares with the walk
// `memory` holds from there, and leaves its own steps there.
bool walk_remembered(Volume& volume, std::string_view path, DirId& dir, std::string* text, WalkMemory& memory)
{
    memory.known = steps_taken_before(memory, path);
    const WalkMemory::Step* last = memory.known != 0 ? &memory.steps[memory.known - 1] : nullptr;
    dir = last ? last->to : volume.root();
    if (text && last)
        text->assign(memory.named.data(), last->named_end);
    const std::size_t rest = last ? last->given_end + std::size_t{1} : 0;
    if (rest > path.size() || path.empty())
        return true;
    StepNotes notes(memory, path, rest);
    return walk_components(volume, path.substr(rest), dir, text, &notes);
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
    bool walked_well = true;
    if (!path.empty() && path.front() == '\\' && memory) {
        walked_well = walk_remembered(volume, path.substr(1), walked, text ? &walked_text : nullptr, *memory);
    } else {
        if (!path.empty() && path.front() == '\\') {
            walked = volume.root();
            path.remove_prefix(1);
        } else if (text) {
            walked_text = *text;
        }
        walked_well = path.empty() || walk_components(volume, path, walked, text ? &walked_text : nullptr, nullptr);
    }
    if (!walked_well)
        return false;
    dir = walked;
    if (text)
        *text = std::move(walked_text);
    return true;
}
