// Internal: the scratch records the searches keep between calls. Exposed to
// the tests, which check what a search leaves in them; callers never touch
// them.
#ifndef TARNWICK_SEARCH_SEARCH_SCRATCH_H
#define TARNWICK_SEARCH_SEARCH_SCRATCH_H

#include "lists/element_list.h"

extern IntList intSearchKey;         // owned, sorted copy of the latest int key
extern IntList intSearchView;        // view of the int sub-list last examined
extern DoubleList doubleSearchKey;   // owned, sorted copy of the latest double key
extern DoubleList doubleSearchView;  // view of the double sub-list last examined

#endif
