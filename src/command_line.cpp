// The arguments, as the usage line reads them.

#include "command_line.h"

#include "messages.h"

#include <cstring>

command_line parse_command_line(int argc, char** argv) {
    if (argc == 2) {
        const char* argument = argv[1];
        if (std::strcmp(argument, "--help") == 0) {
            return {command_kind::help, nullptr, nullptr};
        }
        if (std::strcmp(argument, "--version") == 0) {
            return {command_kind::version, nullptr, nullptr};
        }
        if (std::strncmp(argument, "--", 2) == 0 && argument[2] != '\0') {
            report_unrecognized_option(argument);
            return {command_kind::usage_error, nullptr, nullptr};
        }
        if (argument[0] == '-' && argument[1] != '\0' && argument[1] != '-') {
            report_invalid_option(argument);
            return {command_kind::usage_error, nullptr, nullptr};
        }
    }
    int first = 1;
    if (argc > first && std::strcmp(argv[first], "--") == 0) {
        ++first;
    }
    const char* input_path = argc > first ? argv[first] : "-";
    const char* output_path = argc > first + 1 ? argv[first + 1] : "-";
    return {command_kind::run, input_path, output_path};
}
