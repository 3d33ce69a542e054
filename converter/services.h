// The services every part of the converter uses: fatal errors, the retrying
// opener, existence tests, removal, the directory maker, the lock of the
// output directory, checked writes and closes, the console pause.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"

// Thrown by the two fatal-error routines below and by nothing else;
// kvtext_run catches it, closes every file, frees every record and returns
// the status.
struct KvExit {
    int status;
};

// Holds back memory for the end of a run that runs out of it (every fatal
// error gives it back) and makes operator new use it; once per run, before
// anything else. Where not even that memory could be had, a fatal error
// ends the process through last_resort(status) in place of the exception.
void Memory_reserve(void (*last_resort)(int status));

// Closes the three global files, prints the message of the code with text in
// place of its "%s" and ends the run with the code as status.
[[noreturn]] void shut_down(int code, const char* text);

// The same for a fatal error that has its own message (a printf format and
// its values) rather than one of the numbered table.
[[noreturn]] void kv_exit(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Opens with the standard mode ("x" after it: create exclusively); a failing
// open is retried until Kv_options.Retry_seconds whole seconds have passed,
// except when the name is taken (EEXIST) or is a link (ELOOP): those answers
// are final. A mode that writes never follows a link at the file's name, nor
// any link on the way below the output path.
FILE* fopen_kv(const char* path, const char* mode);

// True for an error of an exclusive fopen_kv ("x") that says the name is
// taken: an entry, or a link, at it. Such an open is not retried.
bool name_taken(int error);

// The identity of an open file; false when it cannot be had.
bool file_id(FILE* file, FileId* id);

// Opens again, with the mode but never creating, a file the run made: never
// through a link, and only when it is still that file (else nullptr with
// errno ESTALE). A file lost (made_file_lost) is not waited for.
FILE* fopen_made(const char* path, const char* mode, const FileId& id);

// True for an error of fopen_made that says the file is lost for good: gone,
// a link, a directory or another file at its name.
bool made_file_lost(int error);

// True when the path exists (links followed).
bool fexist(const char* path);

// Opens a unit's log or QC file for appending ("a+b"); fatal error 20 when
// it cannot or when it is the input itself (whose identity is taken once a
// run).
FILE* open_file(const char* name);

// True when the path names any directory entry, a dangling link included.
bool entry_exists(const char* path);

// Removes a file; below the output path without following a link on the way.
int remove_kv(const char* path);

// Gives the file from its name the name to, in the same directory, unless
// to is taken; 0 when done, else -1 with errno (EEXIST: to is taken).
int rename_new(const char* from, const char* to);

// True when the path (not followed if a link) names the file of the id.
bool is_made_file(const char* path, const FileId& id);

// Gives the file from (in the same directory) the name to in place of the
// file of the id, never in place of another file; 0 when done, else -1 with
// errno (ESTALE: to is gone or another file, which stays as it was; from
// then stays too).
int replace_made(const char* from, const char* to, const FileId& id);

// Creates exclusively ("w+bx") the run's temporary in the directory of the
// path beside it, its name into temp (room bytes): ".kvtext-<pid>.tmp", or
// ".kvtext-<pid>-<number>.tmp" for a number above 0 (several at once), a
// dot name without the extension, so that no reader takes a file cut by a
// signal for a trace or gathered file; shorter than any of their names.
// Leftovers of either form of runs that are gone go first. nullptr (errno
// set) when it cannot be made; status 23 when its name does not fit.
FILE* fopen_temp(const char* beside, char* temp, size_t room, unsigned number = 0);

// Takes the lock of the output directory, waiting (with one console line)
// while another run holds it. Runs at once into one output path thus leave
// what runs one after another leave. Where flock is refused, a lock file in
// the directory takes its place (one whose run is gone is taken over); where
// that cannot be made either, the
// console says so (Cvt.Unlocked). Status 20 when the directory cannot be
// opened.
void Dir_out_lock();
inline constexpr const char Unlocked_note[] =
    "WARNING: no lock can be held; runs at once may mix their files in ";
// Closes the output directory, which releases its lock, and every
// directory below it kept open (end of the run).
void Dir_out_unlock();

// A file that a failed write has left with a part of a line at its end is
// cut back to its last whole line.
void cut_at_line_end(int fd);

// A write to the file that failed (its error indicator is set) ends the run
// with status 22 and the name; looked at behind the writer's jobs while any
// is pending, where it ends the run at the next settle_flushes.
void check_written(FILE* file, const char* name);

// Waits until the jobs handed to the writer (fflush_later, and the writes
// made while one is pending) are done; one that failed ends the run with
// status 22 and its name. Every other use of a file or the console, and
// every system call on one, comes after it, so that the files always stand
// as without the writer.
void settle_flushes();

// Hands what was written to the file to the system (none: nothing); false
// when that or an earlier write failed.
bool fflush_ok(FILE* file);

// fflush_ok for a file kept open, leaving it as its close would; a failure
// ends the run with status 22 and the name.
void fflush_written(FILE* file, const char* name);

// fflush_written done by the writer thread, overlapping what the run
// computes until its next settle_flushes (where a failure shows); no other
// use of the file until then.
void fflush_later(FILE* file, const char* name);

// Closes a file (none: nothing) and clears the handle; false when a write,
// flush or close of it failed.
bool fclose_ok(FILE*& file);

// fclose_ok for a file the run has written; a failure ends the run with
// status 22 and the name.
void fclose_written(FILE*& file, const char* name);

// True when the path names the input file itself (also through a link), so
// that writing it would destroy the packets still to be read.
bool is_input_file(const char* path);

// Creates every missing directory of the path up to its last "/". Below the
// output path, a link in place of a directory ends the run with status 20
// and its name. The directories below the locked output directory that a
// run walks stay open in the run's list of open files, so that opening a
// file in one again costs one openat; here they are walked afresh, so that
// a file is made only in the directory at the path now.
void Make_dir(const char* path);

// "Press ENTER/RETURN to continue." on stderr, then one character of stdin
// when it is a terminal and not the input.
int any_key();

namespace kv {
// Closes the input and the global log and QC files where open, without
// looking at errors: the path of a run that is already failing. (The name
// lives in a namespace because glibc's stdio declares ::fcloseall.)
void fcloseall();
}  // namespace kv

// Never called by the conversion.

// Ends the run through shut_down with code 1 ("Program aborted by user").
[[noreturn]] void c_break();
// "!!!ERROR!!! Processing halted." on the console, then kv::fcloseall.
void gen_error();
