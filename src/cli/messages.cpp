// The help, the version and the messages: their texts, the quoting of names
// and the one checked way they are written.

#include "cli/messages.h"

#include "cli/version.h"
#include "io/output.h"
#include "sizes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unistd.h>

namespace {

// Text leaves through this buffer: whatever fits in it in one write, which a
// pipe keeps whole among other processes' writes (PIPE_BUF); a longer text
// in several writes, never cut.
constexpr std::size_t text_buffer_bytes = 4096;

struct text_writer {
    int fd;
    std::size_t used;
    int write_errno; // 0 until a write fails; then nothing more is written
    char bytes[text_buffer_bytes];
};

// One text is written at a time.
text_writer text;

void text_begin(text_writer* out, int fd) {
    out->fd = fd;
    out->used = 0;
    out->write_errno = 0;
}

void text_flush(text_writer* out) {
    if (out->write_errno == 0 && !write_all(out->fd, out->bytes, out->used)) {
        out->write_errno = errno;
    }
    out->used = 0;
}

// Writes what is left; false when a write failed, errno telling why.
bool text_end(text_writer* out) {
    text_flush(out);
    errno = out->write_errno;
    return out->write_errno == 0;
}

void put(text_writer* out, std::string_view bytes) {
    while (!bytes.empty()) {
        if (out->used == sizeof out->bytes) {
            text_flush(out);
        }
        const std::size_t taken = std::min(bytes.size(), sizeof out->bytes - out->used);
        std::memcpy(out->bytes + out->used, bytes.data(), taken);
        out->used += taken;
        bytes.remove_prefix(taken);
    }
}

void put_number(text_writer* out, std::size_t number) {
    char digits[20];
    std::size_t first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    put(out, {digits + first, sizeof digits - first});
}

// The length, 2 to 4, and least value of the UTF-8 sequence a lead byte begins; else 0.
struct utf8_lead {
    std::size_t length;
    std::uint32_t smallest;
};

utf8_lead utf8_lead_of(unsigned char lead) {
    if (lead >= 0xc2 && lead <= 0xdf) {
        return {2, 0x80};
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return {3, 0x800};
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        return {4, 0x10000};
    }
    return {0, 0};
}

// The length of the readable character that `bytes` begins with in UTF-8,
// 2 to 4 bytes: the shortest encoding of a scalar value (no surrogate,
// nothing past U+10FFFF) that is neither a C1 control nor a line or
// paragraph separator.  0 when it begins with anything else, ASCII too.
std::size_t readable_utf8_length(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const utf8_lead sequence = utf8_lead_of(lead);
    const std::size_t length = sequence.length;
    const std::uint32_t smallest = sequence.smallest;
    if (length == 0 || bytes.size() < length) {
        return 0;
    }
    std::uint32_t code = lead & (0x7fU >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        if ((next & 0xc0U) != 0x80U) {
            return 0;
        }
        code = code << 6U | (next & 0x3fU);
    }
    const bool well_formed =
        code >= smallest && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    const bool readable = code >= 0xa0 && code != 0x2028 && code != 0x2029;
    return well_formed && readable ? length : 0;
}

bool is_printable_ascii(char byte) { return byte >= ' ' && byte <= '~'; }

// Whether a name goes between double quotes as it is, as coreutils writes a
// name that holds a single quote and nothing a shell or C would read
// differently there: letters, digits, "%+,-./:@]_", blanks, "#" and "~"
// first, readable UTF-8.
bool fits_double_quotes(std::string_view name) {
    constexpr std::string_view plain_punctuation = "%+,-./:@]_ '";
    bool holds_single_quote = false;
    for (std::size_t k = 0; k < name.size();) {
        const std::size_t character = readable_utf8_length(name.substr(k));
        if (character > 0) {
            k += character;
            continue;
        }
        const char byte = name[k];
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') ||
                           plain_punctuation.find(byte) != std::string_view::npos ||
                           (k == 0 && (byte == '#' || byte == '~'));
        if (!plain) {
            return false;
        }
        holds_single_quote = holds_single_quote || byte == '\'';
        ++k;
    }
    return holds_single_quote;
}

// A byte inside $'...': its C escape where it has one, else three octal
// digits.
void put_escaped(text_writer* out, unsigned char byte) {
    constexpr std::string_view controls = "\a\b\t\n\v\f\r";
    constexpr std::string_view letters = "abtnvfr";
    const std::size_t control = controls.find(static_cast<char>(byte));
    if (control != std::string_view::npos) {
        const char escape[] = {'\\', letters[control]};
        put(out, {escape, sizeof escape});
        return;
    }
    const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6U)),
                           static_cast<char>('0' + (byte >> 3U & 7U)),
                           static_cast<char>('0' + (byte & 7U))};
    put(out, {escape, sizeof escape});
}

// The name between single quotes; a single quote as '\'', and every run of
// bytes that are not readable as one $'...' of escapes.
void put_quoted(text_writer* out, std::string_view name) {
    if (fits_double_quotes(name)) {
        put(out, "\"");
        put(out, name);
        put(out, "\"");
        return;
    }
    put(out, "'");
    bool escaping = false; // inside $'...'
    for (std::size_t k = 0; k < name.size();) {
        const char byte = name[k];
        const std::size_t character =
            is_printable_ascii(byte) ? 1 : readable_utf8_length(name.substr(k));
        if (character == 0) {
            if (!escaping) {
                put(out, "'$'");
                escaping = true;
            }
            put_escaped(out, static_cast<unsigned char>(byte));
            ++k;
        } else if (byte == '\'') {
            put(out, "'\\''");
            escaping = false;
            ++k;
        } else {
            if (escaping) {
                put(out, "''");
                escaping = false;
            }
            put(out, name.substr(k, character));
            k += character;
        }
    }
    put(out, "'");
}

// A part of a message: text as it is, or a name, which is quoted.
struct quoted {
    std::string_view name;
};
struct message_part {
    message_part(const char* plain) : text(plain), is_name(false) {}
    message_part(quoted name) : text(name.name), is_name(true) {}
    std::string_view text;
    bool is_name;
};

// Writes "connfilter: " and the parts as one message on standard error,
// ended by a newline.
void report(std::initializer_list<message_part> parts) {
    text_begin(&text, STDERR_FILENO);
    put(&text, "connfilter: ");
    for (const message_part& part : parts) {
        if (part.is_name) {
            put_quoted(&text, part.text);
        } else {
            put(&text, part.text);
        }
    }
    put(&text, "\n");
    text_end(&text);
}

constexpr char try_help[] = "\nTry 'connfilter --help' for more information.";

bool is_dash(const char* path) { return std::strcmp(path, "-") == 0; }

quoted input_name(const char* path) {
    return {is_dash(path) ? "standard input" : std::string_view(path)};
}

quoted output_name(const char* path) {
    return {is_dash(path) ? "standard output" : std::string_view(path)};
}

} // namespace

bool print_help() {
    text_begin(&text, STDOUT_FILENO);
    put(&text, "usage: connfilter [OPTION]... [INPUT [OUTPUT]]\n"
               "Write the connection records of INPUT, the lines that begin with \"CONN\",\n"
               "to OUTPUT as rows of a plain text table.  Every other line is ignored.\n"
               "\n"
               "Lines are read in pieces of at most ");
    put_number(&text, piece_max_bytes);
    put(&text, " bytes; a longer line is several\n"
               "pieces, and each is tested on its own.  A record's tokens are separated by\n"
               "blanks, tabs, vertical tabs, form feeds and carriage returns; the first,\n"
               "the keyword, is dropped.  A row holds the next seven tokens: three blanks\n"
               "and a tab follow each of the first two always and each of the next two\n"
               "when present; the last three run together.\n"
               "\n"
               "With no INPUT, or when INPUT is '-', read standard input; with no OUTPUT,\n"
               "or when OUTPUT is '-', write standard output.  OUTPUT is overwritten: it\n"
               "is created or emptied before INPUT is read, and it may not be INPUT\n"
               "itself.  A third operand is a usage error, and nothing is opened.\n"
               "Options may come before or after the operands; after '--' every argument\n"
               "is an operand, so a path that begins with '-' follows '--' or is written\n"
               "as './-name'.\n"
               "\n"
               "  -j, --jobs=N   run on N threads; 0: one a CPU this process may run on,\n"
               "                   fewer where a cgroup's CPU quota (cpu.max) gives\n"
               "                   less time, at most ");
    put_number(&text, jobs_every_cpu_max);
    put(&text, "; 1 by default.  A regular INPUT of\n"
               "                   more than one part of ");
    put_number(&text, part_bytes);
    put(&text, " bytes is cut into parts at line\n"
               "                   starts, a thread takes a part at a time, and the\n"
               "                   rows are written in input order: the same bytes as\n"
               "                   one thread.  It pays on large files; any other\n"
               "                   INPUT is read by one thread.\n"
               "      --help     display this help and exit\n"
               "      --version  output version and kernel information and exit\n"
               "\n"
               "Exit status: ");
    put_number(&text, EXIT_SUCCESS);
    put(&text, " on success; ");
    put_number(&text, exit_failure);
    put(&text, " when a file cannot be opened, read or\n"
               "written, INPUT is a directory or is OUTPUT, no descriptor is free to\n"
               "hold a closed standard one, or the CPU cannot run the kernel the program\n"
               "was built for; ");
    put_number(&text, exit_usage);
    put(&text, " for a usage error.\n");
    if (!text_end(&text)) {
        report_write_error("-", errno);
        return false;
    }
    return true;
}

bool print_version(const char* kernel) {
    text_begin(&text, STDOUT_FILENO);
    put(&text, "connfilter " CONNFILTER_VERSION "\nkernel: ");
    put(&text, kernel);
    put(&text, "\n" CONNFILTER_COPYRIGHT "\n"
               "License: MIT <https://opensource.org/licenses/MIT>.\n"
               "This is free software: you are free to change and redistribute it.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n");
    if (!text_end(&text)) {
        report_write_error("-", errno);
        return false;
    }
    return true;
}

void report_unrecognized_option(const char* argument) {
    report({"unrecognized option ", quoted{argument}, try_help});
}

void report_invalid_option(const char* argument) {
    // The letter after the "-", or the whole of its character in UTF-8.
    const std::string_view letters = argument + 1;
    const std::size_t length = std::max<std::size_t>(1, readable_utf8_length(letters));
    report({"invalid option -- ", quoted{letters.substr(0, length)}, try_help});
}

void report_extra_operand(const char* argument) {
    report({"extra operand ", quoted{argument}, try_help});
}

void report_ambiguous_option(const char* argument, const char* const* names) {
    text_begin(&text, STDERR_FILENO);
    put(&text, "connfilter: option ");
    put_quoted(&text, argument);
    put(&text, " is ambiguous; possibilities:");
    // The names are the program's own, plain letters: quoted as they are.
    for (const char* const* name = names; *name != nullptr; ++name) {
        put(&text, " '--");
        put(&text, *name);
        put(&text, "'");
    }
    put(&text, try_help);
    put(&text, "\n");
    text_end(&text);
}

void report_missing_argument(char letter) {
    report({"option requires an argument -- ", quoted{{&letter, 1}}, try_help});
}

// The long options' names are the program's own, plain letters: quoted as
// they are.
void report_missing_long_argument(const char* name) {
    report({"option '--", name, "' requires an argument", try_help});
}

void report_needless_argument(const char* name) {
    report({"option '--", name, "' doesn't allow an argument", try_help});
}

void report_invalid_jobs(const char* value) {
    text_begin(&text, STDERR_FILENO);
    put(&text, "connfilter: invalid number of jobs: ");
    put_quoted(&text, value);
    put(&text, ": not a whole number from 0 to ");
    put_number(&text, jobs_max);
    put(&text, try_help);
    put(&text, "\n");
    text_end(&text);
}

void report_no_placeholder(int closed_fd, int error) {
    constexpr const char* names[] = {"standard input", "standard output", "standard error"};
    report({"cannot make a placeholder for closed ", names[closed_fd], ": ", std::strerror(error)});
}

void report_unavailable_kernel(const char* kernel) {
    report({"this program was built for the ", kernel, " kernel, which this CPU cannot run"});
}

void report_cannot_open_input(const char* path, int error) {
    report({"cannot open ", input_name(path), " for reading: ", std::strerror(error)});
}

void report_cannot_open_output(const char* path, int error) {
    report({"cannot open ", output_name(path), " for writing: ", std::strerror(error)});
}

void report_input_is_directory(const char* path) {
    report({input_name(path), ": ", std::strerror(EISDIR)});
}

void report_output_is_input(const char* path) { report({output_name(path), " is the input file"}); }

void report_read_error(const char* path, int error) {
    report({"error reading ", input_name(path), ": ", std::strerror(error)});
}

void report_no_memory() { report({"memory exhausted"}); }

void report_no_thread(int error) { report({"cannot start a thread: ", std::strerror(error)}); }

void report_write_error(const char* path, int error) {
    report({"error writing ", output_name(path), ": ", std::strerror(error)});
}
