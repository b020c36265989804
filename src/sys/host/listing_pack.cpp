#include "sys/host/listing_pack.h"

#include <cstring>
#include <new>
#include <vector>

// Each entry packs as:
//   a byte: its attribute (its search bits when its details are not known)
//     in the low six bits, and its state in the top two;
//   a byte: how many bytes its DOS form shares with the one before from the
//     front (high four bits) and from the back (low four), then the bytes
//     between;
//   when its details are known: time and date (two bytes each), and its
//     size, seven bits a byte, the lowest first;
//   when they are not: the length of its host name, a byte, and the name.
namespace {

constexpr std::uint8_t attribute_bits = 0x3F;
constexpr std::uint8_t search_bit_mask = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
constexpr int state_shift = 6;
constexpr std::size_t form_size = std::tuple_size<NameForm>::value;
// The most an entry takes, besides an unknown one's host name.
constexpr std::size_t entry_most = 2 + form_size + 4 + 10;

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) noexcept : out_(out) {}
    void byte(std::uint8_t value) { out_.push_back(value); }
    void bytes(const void* data, std::size_t size)
    {
        const auto* from = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), from, from + size);
    }
    void half(std::uint16_t value)
    {
        byte(static_cast<std::uint8_t>(value));
        byte(static_cast<std::uint8_t>(value >> 8));
    }
    void number(std::uint64_t value)
    {
        for (; value >= 0x80; value >>= 7)
            byte(static_cast<std::uint8_t>(value | 0x80));
        byte(static_cast<std::uint8_t>(value));
    }

private:
    std::vector<std::uint8_t>& out_;
};

class Reader {
public:
    explicit Reader(const std::uint8_t* at) noexcept : at_(at) {}
    std::uint8_t byte() noexcept { return *at_++; }
    const std::uint8_t* take(std::size_t size) noexcept
    {
        const std::uint8_t* from = at_;
        at_ += size;
        return from;
    }
    std::uint16_t half() noexcept
    {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }
    std::uint64_t number() noexcept
    {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t next = byte();
            value |= std::uint64_t{next & 0x7Fu} << shift;
            if ((next & 0x80) == 0)
                return value;
        }
    }

private:
    const std::uint8_t* at_;
};

void pack_form(const NameForm& form, const NameForm& before, Writer& out)
{
    std::size_t front = 0;
    while (front < form_size && form[front] == before[front])
        ++front;
    std::size_t back = 0;
    while (back < form_size - front && form[form_size - 1 - back] == before[form_size - 1 - back])
        ++back;
    out.byte(static_cast<std::uint8_t>(front << 4 | back));
    out.bytes(form.data() + front, form_size - front - back);
}

void unpack_form(Reader& in, const NameForm& before, NameForm& form) noexcept
{
    const std::uint8_t shared = in.byte();
    const std::size_t front = shared >> 4;
    const std::size_t back = shared & 0x0F;
    form = before;
    const std::size_t between = form_size - front - back;
    std::memcpy(form.data() + front, in.take(between), between);
}

void pack_entry(const Listing& listing, const HostEntry& entry, const NameForm& before, Writer& out)
{
    const bool known = entry.state == DetailState::known;
    const std::uint8_t bits = known ? entry.attribute : entry.search_bits;
    out.byte(static_cast<std::uint8_t>((bits & attribute_bits) | static_cast<unsigned>(entry.state) << state_shift));
    pack_form(entry.form, before, out);
    if (known) {
        out.half(entry.time);
        out.half(entry.date);
        out.number(size_of(entry));
    } else if (entry.state == DetailState::unknown) {
        const char* name = listing.host_name(entry);
        const std::size_t length = std::strlen(name);  // at most 255 bytes on the host
        out.byte(static_cast<std::uint8_t>(length));
        out.bytes(name, length);
    }
}

// Appends the next entry packed to `draft`; `form` is the one before, and
// becomes the entry's. Throws std::bad_alloc.
void unpack_entry(Reader& in, NameForm& form, ListingDraft& draft)
{
    HostEntry entry{};
    const std::uint8_t first = in.byte();
    entry.state = static_cast<DetailState>(first >> state_shift);
    const std::uint8_t bits = first & attribute_bits;
    unpack_form(in, form, entry.form);
    form = entry.form;
    const char* name = "";
    std::size_t length = 0;
    if (entry.state == DetailState::known) {
        entry.attribute = bits;
        entry.search_bits = bits & search_bit_mask;
        entry.time = in.half();
        entry.date = in.half();
        const std::uint64_t size = in.number();
        entry.size_low = static_cast<std::uint32_t>(size);
        entry.size_high = static_cast<std::uint32_t>(size >> 32);
    } else {
        entry.search_bits = bits;
        if (entry.state == DetailState::unknown) {
            length = in.byte();
            name = reinterpret_cast<const char*>(in.take(length));
        }
    }
    draft.add(entry, name, length);
}

// The scratch outside the budget stays no larger than the packs of most
// directories need: one of a huge directory's gives its memory back.
void let_large_scratch_go(std::vector<std::uint8_t>& scratch) noexcept
{
    constexpr std::size_t kept_most = 256 * 1024;
    if (scratch.capacity() > kept_most)
        std::vector<std::uint8_t>().swap(scratch);
}

}  // namespace

std::unique_ptr<ListingPack> ListingPack::pack(const Listing& listing, ListingMemory& memory,
                                                std::vector<std::uint8_t>& scratch) noexcept
{
    ListingMemory::KeptBytes kept;
    try {
        scratch.clear();
        scratch.reserve(listing.count * entry_most / 2);
        Writer out(scratch);
        NameForm before{};
        for (std::uint32_t i = 0; i < listing.count; ++i) {
            pack_entry(listing, listing.entries[i], before, out);
            before = listing.entries[i].form;
        }
        kept = memory.keep(scratch.data(), scratch.size());
        let_large_scratch_go(scratch);
        if (kept.data == nullptr)
            return nullptr;
        return std::unique_ptr<ListingPack>(new ListingPack(memory, kept, listing.count, listing.time, listing.date));
    } catch (const std::bad_alloc&) {
        memory.release(kept);
        let_large_scratch_go(scratch);
        return nullptr;
    }
}

bool ListingPack::unpack(ListingDraft& draft) const noexcept
{
    draft.clear();
    try {
        Reader in(kept_.data);
        NameForm form{};
        for (std::uint32_t i = 0; i < count_; ++i)
            unpack_entry(in, form, draft);
        return true;
    } catch (const std::bad_alloc&) {
        draft.clear();
        return false;
    }
}
