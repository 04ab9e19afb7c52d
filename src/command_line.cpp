// The arguments, as the usage line reads them.

#include "command_line.h"

#include "messages.h"

#include <cstring>

namespace {

// The long options, "--" and their name.
struct long_option {
    const char* name;
    command_kind kind;
};

constexpr long_option long_options[] = {
    {"help", command_kind::help},
    {"version", command_kind::version},
};

// An argument that the reading of options takes for an option: "-" and a
// letter or more.  "-" alone is an operand.
bool is_option(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

// What an option asks for; a usage error after its message.
command_kind option_kind(const char* argument) {
    if (argument[1] != '-') {
        report_invalid_option(argument);
        return command_kind::usage_error;
    }
    for (const long_option& option : long_options) {
        if (std::strcmp(argument + 2, option.name) == 0) {
            return option.kind;
        }
    }
    report_unrecognized_option(argument);
    return command_kind::usage_error;
}

} // namespace

command_line parse_command_line(int argc, char** argv) {
    constexpr int operands_max = 2;
    const char* operands[operands_max] = {"-", "-"};
    int operand_count = 0;
    const char* extra_operand = nullptr; // the first operand after OUTPUT
    bool options_ended = false;
    for (int k = 1; k < argc; ++k) {
        const char* argument = argv[k];
        if (!options_ended && std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && is_option(argument)) {
            const command_kind kind = option_kind(argument);
            if (kind != command_kind::run) {
                return {kind, nullptr, nullptr};
            }
        } else if (operand_count < operands_max) {
            operands[operand_count++] = argument;
        } else if (extra_operand == nullptr) {
            extra_operand = argument;
        }
    }
    // Checked once every option is read, so that --help after three paths
    // still helps; before anything is opened, so that no file is emptied.
    if (extra_operand != nullptr) {
        report_extra_operand(extra_operand);
        return {command_kind::usage_error, nullptr, nullptr};
    }
    return {command_kind::run, operands[0], operands[1]};
}
