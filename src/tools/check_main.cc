/*
 * Hands the command line to check_main and returns its status.
 */
#include "tools/check_command.h"

int main(int argc, char** argv) { return tools::check_main(argc, argv); }
