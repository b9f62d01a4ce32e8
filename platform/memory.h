// Memory hints to the operating system.
#pragma once
#include <cstddef>

// Asks for huge pages behind the whole pages of [p, p + bytes): the large
// tables are read at random positions every bit, and huge pages spare most of
// their TLB misses. Only a hint; it never changes what the block holds.
void advise_huge_pages(void* p, size_t bytes);
