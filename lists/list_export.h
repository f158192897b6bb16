/* SPDX-License-Identifier: MIT */
/* How the library's public declarations are exported.
 *
 * Built as a shared library, the library hides every symbol but those
 * marked TARNWICK_LISTS_API. On Windows the mark also tells a DLL from a
 * static library: TARNWICK_LISTS_STATIC, which the CMake package sets for a
 * static build, keeps it empty. */
#ifndef TARNWICK_LISTS_LIST_EXPORT_H
#define TARNWICK_LISTS_LIST_EXPORT_H

#if defined(_WIN32) && !defined(TARNWICK_LISTS_STATIC)
#ifdef TARNWICK_LISTS_BUILDING
#define TARNWICK_LISTS_API __declspec(dllexport)
#else
#define TARNWICK_LISTS_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TARNWICK_LISTS_API __attribute__((visibility("default")))
#else
#define TARNWICK_LISTS_API
#endif

#endif
