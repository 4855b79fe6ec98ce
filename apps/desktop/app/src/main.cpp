/*
 * Passes the process's arguments to start_program and does nothing else.
 */
#include "run.hpp"

int main(int argc, char** argv) { kestrabel::desktop::start_program(argc, argv); }
