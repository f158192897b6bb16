/* SPDX-License-Identifier: MIT */
#include "files/list_file.h"
#include "lists/list_store.h"
