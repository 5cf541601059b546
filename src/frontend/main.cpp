// Entry point of the fcreplay program.
#include "frontend/cli.h"

int main(int argc, char **argv) { return fcreplay::cli::run(argc, argv); }
