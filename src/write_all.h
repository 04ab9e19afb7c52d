#pragma once

#include <cstddef>

// Writes all `length` bytes to fd, again after an interruption or a short
// write; false on failure, with errno telling why.
bool write_all(int fd, const char* bytes, std::size_t length);
