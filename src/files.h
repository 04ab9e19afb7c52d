#pragma once

// Opening the input and the output, each failure reported once on standard
// error.

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes their place.  A closed one gets a placeholder, one end of a new pipe
// the wrong way round (the write end as standard input, the read end as the
// others), so that using it fails as using a closed descriptor would.
void reserve_standard_descriptors();

// The input's descriptor ("-": standard input), or -1 after a message.  A
// path that reaches a placeholder is refused as the closed descriptor
// (EBADF), here and for the output.
int open_input(const char* path);

// The output's descriptor ("-": standard output), or -1 after a message.
// The output is created when absent.  A regular file is refused when it is
// the input, before anything is truncated, and is otherwise emptied.
int open_output(const char* path, int input_fd);
