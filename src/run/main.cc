/*
 * Passes the command line to varo_main; should that return, the status is 0.
 */
#include "run/entry.h"

int main(int argc, char** argv) { run::varo_main(argc, argv); }
