// Start-up, command line and the services every part of the converter uses:
// fatal errors, the retrying opener, existence test, directory maker, pause.
#pragma once

#include <cstdio>

// Thrown by the fatal-error routines; kvtext_run catches it, closes every
// file, frees every record and returns the status.
struct KvExit {
    int status;
};

// Prints the message of the code with text in place of its "%s" and ends
// the run with the code as status.
[[noreturn]] void shut_down(int code, const char* text);

// Ends the run with the status after the caller printed its own message.
[[noreturn]] void kv_exit(int status);

// Opens with the standard mode; a failing open is retried until
// Kv_options.Retry_seconds whole seconds have passed.
FILE* fopen_kv(const char* path, const char* mode);

bool fexist(const char* path);

// True when the path names the input file itself (also through a link), so
// that writing it would destroy the packets still to be read.
bool is_input_file(const char* path);

// Creates every missing directory of the path up to its last "/".
void Make_dir(const char* path);

// "Press ENTER/RETURN to continue." on stderr, then one character of stdin.
int any_key();

namespace kv {
// Closes the input and the global log and QC files where open. (The name
// lives in a namespace because glibc's stdio declares ::fcloseall.)
void fcloseall();
}

// Usage text on stdout.
void syntax();

// Never called by the conversion.
[[noreturn]] void c_break();
void gen_error();

// The whole program: returns the exit status. Callable again and again.
int kvtext_run(int argc, char** argv);
