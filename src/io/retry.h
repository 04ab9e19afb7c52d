#pragma once

// When a failed read(2) or write(2) is worth trying again.

// Called with errno as the failed call left it.  True after an interruption,
// and on a non-blocking descriptor that was not ready (EAGAIN), once poll(2)
// says it is: `events` is POLLIN for a read, POLLOUT for a write.  False for
// any other error, errno unchanged, or when poll fails (but for EINTR and
// EAGAIN, after which it polls again), errno telling why.
// Out of line: the loop that reads and writes is flattened into each kernel's
// code, and this is its rare path.
[[gnu::cold, gnu::noinline]] bool ready_to_retry(int fd, short events);
