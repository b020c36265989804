// The rule of which entry keeps a valid 8.3 name that several entries of one
// directory give ("readme.txt" and "README.TXT" both give README.TXT): the
// entry whose host name is that name as it is (no lower-case letter), else
// the first of them in the entry order (entry_order.h). The others get
// aliases. The rule looks at nothing but the entries themselves, so the
// keeper is the same in whatever order the host lists them.
// Promises: the rule, in one place. Called by the kept-name tables of the
// large and the small directory paths (large_directory.cpp,
// small_directory.cpp) when an entry gives a name another has given before
// it; each table keeps its keepers as suits its memory. Owns nothing.
#pragma once

namespace dos_naming {

// Whether an entry giving a kept name takes it from the entry now keeping it.
// `as_is` and `keeper_as_is`: whether each one's host name is the name as it
// is; `comes_earlier()`: whether the entry comes before the keeper in the
// entry order, asked only when that decides.
template <typename ComesEarlier>
bool takes_kept_name(bool as_is, bool keeper_as_is, ComesEarlier comes_earlier)
{
    return as_is != keeper_as_is ? as_is : comes_earlier();
}

}  // namespace dos_naming
