#include "sys/host/listing_pack.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

// Each entry packs as:
//   a byte: its attribute (its search bits when its details are not known)
//     in the low six bits, and its state in the top two;
//   its DOS form, by what it shares with one of the forms of the entries
//     just before it (host order mixes names of many shapes): a byte of how
//     many bytes it shares with the one before from the front (high four
//     bits, at most 11) and from the back (low four), or, to share with
//     the k-th before (k from 2 to 17), a byte 0xF0 | (k - 2) and then
//     that byte; then the bytes between;
//   when its details are known: time and date (two bytes each), and its
//     size, seven bits a byte, the lowest first;
//   when they are not: the length of its host name, a byte, and the name.
namespace {

constexpr std::uint8_t attribute_bits = 0x3F;
constexpr std::uint8_t search_bit_mask = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
constexpr int state_shift = 6;
constexpr std::size_t form_size = std::tuple_size<NameForm>::value;
// The most an entry takes, besides an unknown one's host name.
constexpr std::size_t entry_most = 3 + form_size + 4 + 10;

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

// The forms of the entries packed or unpacked last, the latest first: the
// ones before the first entry are all zero bytes.
class RecentForms {
public:
    static constexpr std::size_t most = 17;
    const NameForm& before(std::size_t k) const noexcept { return forms_[(latest_ + most - (k - 1)) % most]; }
    void add(const NameForm& form) noexcept
    {
        latest_ = (latest_ + 1) % most;
        forms_[latest_] = form;
    }

private:
    std::array<NameForm, most> forms_{};
    std::size_t latest_ = 0;
};

constexpr std::uint8_t further_back = 0xF0;  // no form shares 15 bytes from the front

// How many bytes `a` and `b` share from the front, and then from the back.
void shared_bytes(const NameForm& a, const NameForm& b, std::size_t& front, std::size_t& back) noexcept
{
    front = 0;
    while (front < form_size && a[front] == b[front])
        ++front;
    back = 0;
    while (back < form_size - front && a[form_size - 1 - back] == b[form_size - 1 - back])
        ++back;
}

void pack_form(const NameForm& form, const RecentForms& recent, Writer& out)
{
    std::size_t best_k = 1;
    std::size_t best_front = 0;
    std::size_t best_back = 0;
    std::size_t best_cost = form_size + 2;
    for (std::size_t k = 1; k <= RecentForms::most && best_cost > 1; ++k) {
        std::size_t front = 0;
        std::size_t back = 0;
        shared_bytes(form, recent.before(k), front, back);
        const std::size_t cost = (k == 1 ? 1 : 2) + form_size - front - back;
        if (cost < best_cost) {
            best_cost = cost;
            best_k = k;
            best_front = front;
            best_back = back;
        }
    }
    if (best_k != 1)
        out.byte(static_cast<std::uint8_t>(further_back | (best_k - 2)));
    out.byte(static_cast<std::uint8_t>(best_front << 4 | best_back));
    out.bytes(form.data() + best_front, form_size - best_front - best_back);
}

void unpack_form(Reader& in, const RecentForms& recent, NameForm& form) noexcept
{
    std::uint8_t shared = in.byte();
    std::size_t k = 1;
    if ((shared & further_back) == further_back) {
        k = (shared & 0x0Fu) + 2;
        shared = in.byte();
    }
    const std::size_t front = shared >> 4;
    const std::size_t back = shared & 0x0F;
    form = recent.before(k);
    const std::size_t between = form_size - front - back;
    std::memcpy(form.data() + front, in.take(between), between);
}

void pack_entry(const Listing& listing, const HostEntry& entry, const RecentForms& recent, Writer& out)
{
    const bool known = entry.state == DetailState::known;
    const std::uint8_t bits = known ? entry.attribute : entry.search_bits;
    out.byte(static_cast<std::uint8_t>((bits & attribute_bits) | static_cast<unsigned>(entry.state) << state_shift));
    pack_form(entry.form, recent, out);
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

// Appends the next entry packed to `draft`; `recent` holds the forms
// before it, and takes the entry's. Throws std::bad_alloc.
void unpack_entry(Reader& in, RecentForms& recent, ListingDraft& draft)
{
    HostEntry entry{};
    const std::uint8_t first = in.byte();
    entry.state = static_cast<DetailState>(first >> state_shift);
    const std::uint8_t bits = first & attribute_bits;
    unpack_form(in, recent, entry.form);
    recent.add(entry.form);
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
        RecentForms recent;
        for (std::uint32_t i = 0; i < listing.count; ++i) {
            pack_entry(listing, listing.entries[i], recent, out);
            recent.add(listing.entries[i].form);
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
        RecentForms recent;
        for (std::uint32_t i = 0; i < count_; ++i)
            unpack_entry(in, recent, draft);
        return true;
    } catch (const std::bad_alloc&) {
        draft.clear();
        return false;
    }
}
