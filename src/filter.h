#pragma once

#include "output_buffer.h"
#include "piece_reader.h"

// Every piece that is a connection record becomes a row.  False when the
// output failed; a failed read shows in the reader's read_errno.
bool filter_records(piece_reader* pieces, output_buffer* out);
