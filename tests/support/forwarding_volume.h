// A volume that hands every call to another, for tests that watch or change
// what one call or another does: they override those and leave the rest.
#pragma once

#include "sys/volume.h"

#include <memory>
#include <utility>

class ForwardingVolume : public Volume {
public:
    explicit ForwardingVolume(std::unique_ptr<Volume> inner) : inner_(std::move(inner)) {}

    DirId root() const override { return inner_->root(); }
    DirId parent(DirId dir) override { return inner_->parent(dir); }
    bool find_subdirectory(DirId dir, std::string_view name, DirId& child) override
    {
        return inner_->find_subdirectory(dir, name, child);
    }
    using Volume::find_subdirectory;
    bool entry_name(DirId dir, std::uint32_t index, EntryName& entry) override
    {
        return inner_->entry_name(dir, index, entry);
    }
    bool entry_details(DirId dir, std::uint32_t index, EntryDetails& details) override
    {
        return inner_->entry_details(dir, index, details);
    }
    EntryDetails directory_details(DirId dir) override { return inner_->directory_details(dir); }
    bool listable(DirId dir) override { return inner_->listable(dir); }
    bool exists(DirId dir) override { return inner_->exists(dir); }
    std::string_view failure() override { return inner_->failure(); }

protected:
    Volume& inner() noexcept { return *inner_; }

private:
    std::unique_ptr<Volume> inner_;
};
