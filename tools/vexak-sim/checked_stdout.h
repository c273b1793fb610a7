// Standard output whose every write is checked, as a program that writes to files and pipes must: a write
// that fails (a full disk, /dev/full, a file-size limit) is said on standard error at the end and fails
// the program, --json or not; a reader that went away early (EPIPE, when SIGPIPE is ignored) fails it
// without a word, as the pipe's own signal would have ended it. Lines go out as they are printed, so a
// signal that ends the program loses none of what it printed before.
#pragma once

namespace checkedstdout {

// Puts the checked stream in place of stdout. Called once, before anything is printed.
void install();

// Flushes and closes standard output: exitCode when every write reached it, else 1 (after the message,
// unless the reader went away). Nothing is printed to stdout afterwards.
int close(int exitCode);

}  // namespace checkedstdout
