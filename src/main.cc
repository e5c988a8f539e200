/*
 * Hands the command line to cmd::runApp and exits with what it returns.
 */
#include "cmd/app.h"

int main(int argc, char** argv) { return cmd::runApp(argc, argv); }
