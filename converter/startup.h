// Start-up and command line: the whole program from its arguments to its exit
// status.
#pragma once

// Usage text on stdout.
void syntax();

// The whole program: returns the exit status. Callable again and again.
int kvtext_run(int argc, char** argv);
