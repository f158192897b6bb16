#include "driver/list_test.h"

// Arguments are ignored: the script is fixed.
int main() { return runListTest(); }
