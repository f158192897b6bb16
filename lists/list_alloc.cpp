// SPDX-License-Identifier: MIT
#include "lists/list_alloc.h"

#include <cstdlib>

namespace tarnwick {

// Forwards each request unchanged to the C allocator, whose rules for overflow, zero sizes and
// failure apply.
void* listCalloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

void* listRealloc(void* block, std::size_t bytes) { return std::realloc(block, bytes); }

void listFree(void* block) { std::free(block); }

}  // namespace tarnwick
