#pragma once

// Opening the input and the output, each failure reported once on standard
// error, and every refusal made before anything is truncated.

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes their place.  A closed one gets a placeholder, one end of a new pipe
// the wrong way round (the write end as standard input, the read end as the
// others), so that using it fails as using a closed descriptor would.
// False after a message when a placeholder cannot be made (no descriptor
// is free): the program must then stop before it opens anything.
bool reserve_standard_descriptors();

// The input's descriptor ("-": standard input), or -1 after a message.  A
// path that reaches a placeholder is refused as the closed descriptor
// (EBADF), here and for the output.  A directory is refused: it can never
// be read.
int open_input(const char* path);

// The output's descriptor ("-": standard output), or -1 after a message.
// The output is created when absent.  It is refused when it is the input
// (the same file, FIFO or device, by any path), before it is opened when
// the path shows it and before it is truncated in any case; a character
// device such as /dev/null and a socket, whose reading and writing are
// apart, may be both.  A regular file is then emptied.
int open_output(const char* path, int input_fd);
