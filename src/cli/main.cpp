/*
 * Runs the vrk command on the program's arguments with the standard streams, taking its thread and
 * engine settings from VRK_THREADS and VRK_ENGINE.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return vrk::run_command_line(arguments, {stdout, stderr, stdin}, vrk::threads_setting(std::getenv("VRK_THREADS")),
                                 vrk::engine_choice_setting(std::getenv("VRK_ENGINE")));
}
