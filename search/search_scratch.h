// SPDX-License-Identifier: MIT
// Internal: the scratch records the searches keep between calls. Exposed to
// the tests, which check what a search leaves in them; callers never touch
// them.
#ifndef TARNWICK_SEARCH_SEARCH_SCRATCH_H
#define TARNWICK_SEARCH_SEARCH_SCRATCH_H

#include "lists/element_list.h"

// In the project's namespace, so that they can clash with no program's own
// globals; the using-declarations keep their names in the code.
namespace tarnwick {
extern IntList intSearchKey;         // owned, sorted copy of the latest int key
extern IntList intSearchView;        // view of the int sub-list last examined
extern DoubleList doubleSearchKey;   // owned, sorted copy of the latest double key
extern DoubleList doubleSearchView;  // view of the double sub-list last examined
}  // namespace tarnwick

using tarnwick::doubleSearchKey;
using tarnwick::doubleSearchView;
using tarnwick::intSearchKey;
using tarnwick::intSearchView;

#endif
