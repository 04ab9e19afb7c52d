#pragma once

// The loop from pieces to rows: every piece that is a connection record
// becomes a row.

#include "io/output.h"
#include "kernels/kernels.h"
#include "walk/piece_reader.h"

// Runs the loop compiled for `kernel`, which must run here.  False when the
// output failed; a failed read shows in the reader's read_errno.
bool filter_records(kernel_id kernel, piece_reader* reader, output_buffer* out);
