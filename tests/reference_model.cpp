/*
 * Splits raw input into pieces, keeps those that start with CONN and rebuilds each as an output
 * row from its whitespace-separated tokens. The pieces and tokens are views into the caller's
 * bytes, so that input must stay alive for the whole call; the returned string owns its text.
 */
#include "reference_model.h"

#include <vector>

namespace {

bool is_whitespace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
}

// The pieces a bounded line read of 500 bytes returns: up to and including a
// newline, at most 499 bytes, or what is left at the end.
std::vector<std::string_view> pieces_of(std::string_view input) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = start;
        while (end < input.size() && end - start < 499) {
            ++end;
            if (input[end - 1] == '\n') {
                break;
            }
        }
        // A line of 600 bytes becomes pieces of 499 and 101 bytes, and the second is tested for
        // CONN like a line of its own.
        pieces.push_back(input.substr(start, end - start));
        start = end;
    }
    return pieces;
}

std::string row_of(std::string_view line) {
    // Without a NUL, find gives npos and substr keeps the whole piece.
    line = line.substr(0, line.find('\0'));
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (tokens.size() < 8) {
        while (at < line.size() && is_whitespace(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            break;
        }
        const std::size_t start = at;
        while (at < line.size() && !is_whitespace(line[at])) {
            ++at;
        }
        tokens.push_back(line.substr(start, at - start));
    }
    tokens.resize(8); // missing fields are empty
    const std::string separator = "   \t";
    std::string row;
    // Token 0, the one starting with CONN, is left out. "CONN a b" gives a and b, each followed by
    // the separator, then the newline.
    for (std::size_t field = 1; field <= 7; ++field) {
        const bool always = field <= 2;
        if (!always && tokens[field].empty()) {
            continue;
        }
        row += tokens[field];
        if (field <= 4) {
            row += separator;
        }
    }
    return row + "\n";
}

} // namespace

std::string reference_rows(std::string_view input) {
    std::string rows;
    for (std::string_view piece : pieces_of(input)) {
        if (piece.size() >= 4 && piece.substr(0, 4) == "CONN") {
            rows += row_of(piece);
        }
    }
    return rows;
}
