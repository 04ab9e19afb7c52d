// The arguments, as the usage line reads them: the options through libc's
// getopt_long, the operands placed here.

#include "cli/command_line.h"

#include "cli/messages.h"

#include <algorithm>
#include <cstring>
#include <getopt.h>
#include <iterator>

namespace {

// What getopt_long returns for the long options that have no letter.
constexpr int help_option = 0x100;
constexpr int version_option = 0x101;

// getopt_long takes a long option by its whole name or by any beginning of
// it that no other name shares.
constexpr option long_options[] = {
    {"help", no_argument, nullptr, help_option},
    {"version", no_argument, nullptr, version_option},
    {"jobs", required_argument, nullptr, 'j'},
    {nullptr, 0, nullptr, 0},
};

// "-" first: each operand comes back in its turn as an option of value 1,
// so that options may follow the operands however the environment is set
// (POSIXLY_CORRECT, which would end the options at the first operand, is
// read only when the string begins with neither "+" nor "-").  ":" next: a
// missing value comes back as ':', apart from every other error.
constexpr char short_options[] = "-:j:";

// The name of the long option whose value getopt_long returns as `value`.
const char* long_name(int value) {
    const auto* found = std::find_if(std::begin(long_options), std::end(long_options) - 1,
                                     [value](const option& entry) { return entry.val == value; });
    return found->name;
}

// The number of jobs that `text` writes, in decimal digits alone; false
// after a message when it is not one from 0 to jobs_max.
bool read_jobs(const char* text, unsigned* jobs) {
    unsigned value = 0;
    bool valid = text[0] != '\0';
    for (const char* digit = text; valid && *digit != '\0'; ++digit) {
        valid = *digit >= '0' && *digit <= '9';
        value = value * 10 + static_cast<unsigned>(*digit - '0');
        valid = valid && value <= jobs_max;
    }
    if (!valid) {
        report_invalid_jobs(text);
        return false;
    }
    *jobs = value;
    return true;
}

// "--NAME" or "--NAME=VALUE" that names no long option: no name begins
// with NAME, or several do ("--=x": an empty NAME begins them all).
void report_unknown_long_option(const char* argument) {
    const char* const name = argument + 2;
    const std::size_t length = std::strcspn(name, "=");
    const char* matches[std::size(long_options)] = {}; // ended by a null pointer
    std::size_t match_count = 0;
    for (const option& entry : long_options) {
        if (entry.name != nullptr && std::strncmp(entry.name, name, length) == 0) {
            matches[match_count++] = entry.name;
        }
    }
    if (match_count > 1) {
        report_ambiguous_option(argument, matches);
    } else {
        report_unrecognized_option(argument);
    }
}

// The message, in getopt_long's words, for the error it returned (':' or
// '?') on `argument`, with optopt as it left it: the letter or the value of
// the option, or 0 for a long option it does not know.
void report_option_error(int error, const char* argument) {
    const bool is_long = argument[1] == '-';
    if (error == ':') {
        if (is_long) {
            report_missing_long_argument(long_name(optopt));
        } else {
            report_missing_argument(static_cast<char>(optopt));
        }
    } else if (!is_long) {
        report_invalid_option(argument);
    } else if (optopt != 0) {
        report_needless_argument(long_name(optopt));
    } else {
        report_unknown_long_option(argument);
    }
}

// The operands so far: the first is INPUT, the second OUTPUT.
struct operand_list {
    int count;
    const char* extra; // the first operand after OUTPUT
};

void add_operand(const char* operand, command_line* command, operand_list* operands) {
    if (operands->count == 0) {
        command->input_path = operand;
    } else if (operands->count == 1) {
        command->output_path = operand;
    } else if (operands->extra == nullptr) {
        operands->extra = operand;
    }
    ++operands->count;
}

// Takes what getopt_long found, from `argument` on, into the command and
// the operands; false when that ends the reading: help, version or, after
// its message, a usage error.
bool take_option(int found, const char* argument, command_line* command, operand_list* operands) {
    switch (found) {
    case 1:
        add_operand(optarg, command, operands);
        return true;
    case 'j':
        if (read_jobs(optarg, &command->jobs)) {
            return true;
        }
        command->kind = command_kind::usage_error;
        return false;
    case help_option:
        command->kind = command_kind::help;
        return false;
    case version_option:
        command->kind = command_kind::version;
        return false;
    default:
        report_option_error(found, argument);
        command->kind = command_kind::usage_error;
        return false;
    }
}

} // namespace

command_line parse_command_line(int argc, char** argv) {
    command_line command{command_kind::run, "-", "-", 1};
    if (argc < 2) {
        return command; // nothing to read; with no argv[0], nothing getopt_long may read
    }
    operand_list operands{0, nullptr};
    opterr = 0; // the messages are the program's own, in getopt_long's words
    optind = 0; // a whole new reading, however many came before
    bool reading = true;
    while (reading) {
        // Each call reads one whole argument, and the value of -j or --jobs
        // that may follow it: -j takes the rest of its argument, and the
        // reading ends at the first error.
        const char* const argument = argv[std::max(optind, 1)];
        const int found = getopt_long(argc, argv, short_options, long_options, nullptr);
        reading = found != -1 && take_option(found, argument, &command, &operands);
    }
    if (command.kind != command_kind::run) {
        return command;
    }
    // Those after "--", which getopt_long leaves from optind on.
    for (int k = optind; k < argc; ++k) {
        add_operand(argv[k], &command, &operands);
    }
    // Checked once every option is read, so that --help after three paths
    // still helps; before anything is opened, so that no file is emptied.
    if (operands.extra != nullptr) {
        report_extra_operand(operands.extra);
        command.kind = command_kind::usage_error;
    }
    return command;
}
