/* SPDX-License-Identifier: MIT */
/* A header of the lowest layer that includes one above it, and a
 * forwarding header that does more than forward: tests/check_layers.cmake
 * must refuse both. */
#include "lists/element_list.h"
#include "search/list_index.h"
