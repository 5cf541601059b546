// Entry point of the fcreplay program.
#include "cli/cli.h"

int main(int argc, char **argv) { return fcreplay::cli::run(argc, argv); }
