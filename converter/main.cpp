/*
 * Program entry: hands the arguments to kvtext_run and returns its result.
 */
#include "startup.h"

int main(int c, char** v) { return kvtext_run(c, v); }
