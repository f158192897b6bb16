/* SPDX-License-Identifier: MIT */
/* Store files (save, load, map and verify a store with its index), under
 * the name they had before they moved up beside the index they carry: this
 * header only includes files/list_file.h, which declares them. New code
 * includes that one. */
#ifndef TARNWICK_LISTS_LIST_FILE_H
#define TARNWICK_LISTS_LIST_FILE_H

#include "files/list_file.h"

#endif
