/*
 * Runs a program through the shell inside a folder, sends its output and errors to two files
 * there, reads both back and removes them before returning.
 */
#include "tests/support/command_runner.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/test_support.h"

using namespace kelvo;

namespace kelvo::testing_support {

CommandResult runCommand(const std::filesystem::path& folder, const std::string& program,
                         const std::string& arguments) {
    const std::string command =
        "cd '" + folder.string() + "' && '" + program + "' " + arguments + " >command.out 2>command.err </dev/null";
    const int raw = std::system(command.c_str());
    // Anything other than a normal exit, such as ending by a signal, gives status -1.
    CommandResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(folder / "command.out"),
                         readFile(folder / "command.err")};
    std::filesystem::remove(folder / "command.out");
    std::filesystem::remove(folder / "command.err");
    return result;
}

}  // namespace kelvo::testing_support
