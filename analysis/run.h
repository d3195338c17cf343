#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/run_observer.h"
#include "base/error.h"
#include "base/system_calls.h"

namespace kelvo::analysis {

/// The text every failed run reports, followed by its cause.
inline constexpr std::string_view kFailureText = "This file does not appear to use the correct structure";
/// The text a completed run reports.
inline constexpr std::string_view kSuccessText = "Association routines completed successfully...";

/// What a run is given. The threshold texts are taken as the user typed them.
struct RunSettings {
    std::filesystem::path inputPath;
    std::string spatialText = "200";
    std::string temporalText = "50";
    /// Pairs of fixes count only when their instants differ by at most this duration
    /// ("20m"); the study must then have a Time column. Empty: every pair of a date.
    std::string timeWindowText;
    /// Where the working, result and log files are written.
    std::filesystem::path workingFolder = ".";
    /// The decimal separator of the user's locale, for the thresholds and the Date field.
    std::string decimalSeparator = ".";
    /// Threads for reading and for the pair scan; 0 means one per core.
    unsigned threads = 0;
    /// Write files of their own beside the result files, in this order, put in place with
    /// them; none: the result files alone.
    std::vector<std::shared_ptr<RunObserver>> observers;
    /// The file operations of the run; none: the system's own. Tests make them fail.
    base::SystemCalls* systemCalls = nullptr;
    /// Whether a completed run hands back its records, for a permutation test after it.
    bool keepRecords = false;
};

/// How a run talks to whoever started it: the window, the batch command or a test.
/// All calls come from the thread that runs RunAnalysis.
class RunHost {
public:
    virtual ~RunHost() = default;
    /// Whether Verbose mode is on; asked anew before each group of Verbose-only lines.
    virtual bool verbose() = 0;
    /// A line was appended to the message log.
    virtual void messageAppended(std::string_view line) = 0;
    /// The progress line of the pair scan was set; it replaces the previous one.
    virtual void progressShown(std::string_view line) = 0;
    /// The local time of day and date as text, in the user's settings.
    virtual std::string timeText() = 0;
    virtual std::string dateText() = 0;
    /// True when the run should stop as soon as it can (the program is ending).
    virtual bool stopRequested() { return false; }
    /// A passing note of the work under way that the message log does not keep, such as
    /// "Writing "contacts.csv"...": a front end may show it until the next line.
    virtual void stageShown(std::string_view /*note*/) {}
};

struct RunOutcome {
    bool completed = false;
    base::Cause cause = base::Cause::InputMalformed;  ///< when not completed
    std::string detail;                               ///< the precise cause, when not completed
    /// The message log: every line preceded by CR LF.
    std::string messageLog;
    /// With RunSettings::keepRecords, the records the run read and its spatial threshold.
    std::shared_ptr<const RecordTable> records;
    std::int32_t spatialThreshold = 0;
    /// A completed run at a spatial threshold of 1 or more whose every position lies
    /// within -180..180 by -90..90: most likely longitude and latitude typed as X and Y,
    /// which the threshold, in the units of X and Y, cannot measure.
    bool positionsLookLikeDegrees = false;
    /// A completed run of a timed study with fixes repeated at one instant: what to tell
    /// the user of them; empty when there are none.
    std::string duplicateFixesNotice;
};

/// Whether every position of the records lies within -180..180 by -90..90.
bool looksLikeDegrees(const RecordTable& records);

/// What a front end tells the user of a run whose positions look like degrees.
inline constexpr std::string_view kDegreesNotice =
    "Every X lies within -180..180 and every Y within -90..90: if these are longitude and latitude, the spatial "
    "threshold (in the units of X and Y) spans whole degrees and the counts mean little. Project the fixes to "
    "metres first: import the telemetry export (kelvo-cli import, or File > Import telemetry... in the window).";

/// A threshold as the user typed it, rounded to a whole number, an exact half to the even
/// neighbour; fails with Cause::BadThreshold naming `which` ("spatial") and the text.
std::int32_t thresholdValue(const char* which, const std::string& text, std::string_view decimalSeparator);

/// Fails at once with Cause::OutOfMemory when the tables of a run of this many
/// individuals could not fit into this machine's memory.
void checkTableMemory(std::size_t individuals);

/// Fails with Cause::NoAssociation when the run's first template has an association
/// frequency of 0: then no individual reaches the temporal threshold with any other.
void checkHerdsCanForm(const std::vector<std::int32_t>& frequency, const std::vector<std::int32_t>& templates,
                       std::int32_t temporalThreshold);

/// One analysis run: reads the input ("-": standard input) once into "DUP.tmp", writes
/// "Kelvo1.csv", "PERCENT.csv", "SIMILAR.csv" and "HERDS.csv" into the working folder,
/// all four at once when the run completes, together with a record appended to
/// "Kelvo1.log". One run at a time uses a folder. A failed run leaves the result files
/// as they were and the log untouched; "UNIQUE.TMP" and "DUP.tmp" stay as far as the
/// run got.
RunOutcome RunAnalysis(const RunSettings& settings, RunHost& host);

}  // namespace kelvo::analysis
