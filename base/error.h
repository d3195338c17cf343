#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo::base {

/// What kind of fault ended a run; the detail text says where and why.
enum class Cause {
    BadThreshold,      ///< a threshold text that is not a whole-number value in range
    InputMissing,      ///< the input file cannot be opened or read
    InputMalformed,    ///< the input file breaks the record structure
    FileIo,            ///< a working, result or log file cannot be created, written or removed
    Overflow,          ///< a count passes the 32-bit range
    NoAssociation,     ///< every association frequency is 0, so no herd can be formed
    OutOfMemory,       ///< the tables of the run cannot fit into memory
    Cancelled,         ///< the caller asked the run to stop
    FolderInUse,       ///< another run holds the working folder
    InputWouldBeLost,  ///< the input is one of the files the run writes, replaces or removes
    Internal,          ///< a fault of the program itself
};

/// The one exception type of a run. Stages throw it through fail(); only the
/// run catches it.
class Error : public std::runtime_error {
public:
    Error(Cause cause, std::string detail) : std::runtime_error(std::move(detail)), mCause(cause) {}
    Cause cause() const { return mCause; }

private:
    Cause mCause;
};

[[noreturn]] void fail(Cause cause, std::string detail);

/// The cause of a run its caller stopped.
inline constexpr std::string_view kStoppedText = "the run was stopped";

/// Ends the run because its caller asked it to stop.
[[noreturn]] void failStopped();

/// A text from outside (a path, a name) as it may be shown in a message or a log record:
/// control bytes become "\x0a" and the like, everything else stays as it is.
std::string shownText(std::string_view text);

/// A path for a message: in double quotes, control characters written as \xNN.
std::string shownPath(const std::filesystem::path& path);

/// The system's text for an errno value.
std::string systemErrorText(int error);

/// Quotes a piece of input for an error text: control bytes escaped, long texts shortened.
std::string quoteText(std::string_view text);

}  // namespace kelvo::base
