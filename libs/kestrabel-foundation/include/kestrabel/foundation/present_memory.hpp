#pragma once

// Fresh memory is faulted in a page at a time when it is first touched,
// which on some machines (virtual ones above all) costs more than filling
// it. A large buffer about to be filled is made present first, by several
// threads at once.

#include <cstddef>
#include <string>
#include <vector>

namespace kestrabel {

// Makes the pages of [data, data + size) present and writable, several
// threads sharing the work. The bytes are left as they are. Below a few MiB,
// or where the system cannot, it does nothing: the first touch then faults
// the pages in as it would have.
void make_present(void* data, std::size_t size);

// A text of `size` zero bytes whose memory was made present before it was
// filled.
std::string present_zeros(std::size_t size);

// Room for at least `size` elements in `out`, made present when it is new.
void reserve_present(std::vector<unsigned char>& out, std::size_t size);

// Gives the whole free pages the heap keeps back to the system, after a large
// structure is let go. Where the system has no such call it does nothing.
void give_back_free_memory();

}  // namespace kestrabel
