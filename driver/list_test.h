// SPDX-License-Identifier: MIT
// The fixed script of the list_test program.
#ifndef TARNWICK_DRIVER_LIST_TEST_H
#define TARNWICK_DRIVER_LIST_TEST_H

// Runs the script once: builds the driver's lists and stores, prints them,
// searches the stores and prints the results, 31 lines on standard output.
// Returns 0. When a library call reports kListNoMemory, writes one line
// naming the failed step to standard error and returns 1 at once. Runs once
// per process: the driver's records are module-level and never emptied.
int runListTest();

#endif
