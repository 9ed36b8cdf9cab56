/*
 * Hands the command line to preview_main, which ends the process itself.
 */
#include "tools/preview.h"

int main(int argc, char** argv) { tools::preview_main(argc, argv); }
