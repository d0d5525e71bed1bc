/*
 * Hands the unchanged command line to Quenmarsh_main, whose result becomes the exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return Quenmarsh_main(argc, argv); }
