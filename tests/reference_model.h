#pragma once

#include <string>
#include <string_view>

// The rows connfilter writes for an input, computed the plain way, one byte
// at a time and with no code of the program's own: the oracle of the
// differential tests.
std::string reference_rows(std::string_view input);
