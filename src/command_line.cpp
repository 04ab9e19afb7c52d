// The arguments, as the usage line reads them.

#include "command_line.h"

#include "messages.h"

#include <cstring>

namespace {

// An argument that the reading of options takes for an option: "-" and a
// letter or more.  "-" alone is an operand.
bool is_option(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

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

// Reads the option at argv[*k] into `command`, and its value, which may be
// the next argument: *k is left at the last argument taken.  The kind is
// help, version or, after a message, usage_error when that ends the reading.
void read_option(int argc, char** argv, int* k, command_line* command) {
    const char* argument = argv[*k];
    const char* value = nullptr; // of -j or --jobs
    if (argument[1] != '-') {
        if (argument[1] != 'j') {
            report_invalid_option(argument);
            command->kind = command_kind::usage_error;
            return;
        }
        value = argument[2] != '\0' ? argument + 2 : nullptr;
    } else {
        const char* name = argument + 2;
        if (std::strcmp(name, "help") == 0) {
            command->kind = command_kind::help;
            return;
        }
        if (std::strcmp(name, "version") == 0) {
            command->kind = command_kind::version;
            return;
        }
        if (std::strncmp(name, "jobs", 4) != 0 || (name[4] != '\0' && name[4] != '=')) {
            report_unrecognized_option(argument);
            command->kind = command_kind::usage_error;
            return;
        }
        value = name[4] == '=' ? name + 5 : nullptr;
    }
    if (value == nullptr) {
        if (*k + 1 == argc) {
            report_missing_value(argument);
            command->kind = command_kind::usage_error;
            return;
        }
        value = argv[++*k];
    }
    if (!read_jobs(value, &command->jobs)) {
        command->kind = command_kind::usage_error;
    }
}

} // namespace

command_line parse_command_line(int argc, char** argv) {
    command_line command{command_kind::run, "-", "-", 1};
    constexpr int operands_max = 2;
    int operand_count = 0;
    const char* extra_operand = nullptr; // the first operand after OUTPUT
    bool options_ended = false;
    for (int k = 1; k < argc; ++k) {
        const char* argument = argv[k];
        if (!options_ended && std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && is_option(argument)) {
            read_option(argc, argv, &k, &command);
            if (command.kind != command_kind::run) {
                return command;
            }
        } else if (operand_count < operands_max) {
            (operand_count++ == 0 ? command.input_path : command.output_path) = argument;
        } else if (extra_operand == nullptr) {
            extra_operand = argument;
        }
    }
    // Checked once every option is read, so that --help after three paths
    // still helps; before anything is opened, so that no file is emptied.
    if (extra_operand != nullptr) {
        report_extra_operand(extra_operand);
        command.kind = command_kind::usage_error;
    }
    return command;
}
