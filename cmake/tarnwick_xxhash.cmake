# SPDX-License-Identifier: MIT
# Finds xxHash (its header and library; Debian's libxxhash-dev) and gives it
# as the imported target tarnwick::xxhash, global so that a parent project
# taking the library in by add_subdirectory links it too. Used by the build,
# and by the installed package for users of the static library, who link it.
if(NOT TARGET tarnwick::xxhash)
  find_path(TARNWICK_XXHASH_INCLUDE_DIR xxhash.h)
  find_library(TARNWICK_XXHASH_LIBRARY NAMES xxhash)
  if(TARNWICK_XXHASH_INCLUDE_DIR AND TARNWICK_XXHASH_LIBRARY)
    add_library(tarnwick::xxhash UNKNOWN IMPORTED GLOBAL)
    set_target_properties(tarnwick::xxhash PROPERTIES
      IMPORTED_LOCATION "${TARNWICK_XXHASH_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${TARNWICK_XXHASH_INCLUDE_DIR}")
  endif()
endif()
