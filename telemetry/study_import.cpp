#include "telemetry/study_import.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>

#include "analysis/number_text.h"
#include "base/csv_records.h"
#include "base/error.h"
#include "base/file_door.h"
#include "base/run_folder.h"
#include "telemetry/import_choices.h"
#include "telemetry/import_error.h"
#include "telemetry/local_clock.h"
#include "telemetry/message_text.h"
#include "telemetry/time_bins.h"
#include "telemetry/utm_projection.h"

namespace kelvo::telemetry {

namespace fs = std::filesystem;

namespace {

/// A stop request is heard, and progress told, every 8192 fixes.
constexpr std::size_t kFixesBetweenReports = 0x1fff;
/// The bins file lists every bin up to this many bins, and beyond it only the bins that
/// hold fixes: a few fixes years apart would otherwise list millions of empty bins.
constexpr std::int64_t kListedBins = 1000000;
/// A UTM zone serves a study while no fix's point scale is off by more than this: a tenth of
/// a percent, about what the zone's edge gives at the equator.
constexpr double kMostScaleError = 0.001;
/// Fixes further than this from the central meridian are warned about.
constexpr double kWarnDegrees = 3.0;

std::string exportName(const fs::path& path) { return sourceName(path.string()); }

/// Why an existing file stands in the way of an import.
constexpr std::string_view kNotReplaced = "it is not replaced unless asked to";

/// The shares of an import: reading the export's bytes, reading its rows, making the texts;
/// importStudy() gives the last tenth to writing them.
constexpr double kBytesShare = 0.05;
constexpr double kRowsShare = 0.35;
constexpr double kBuildShare = 0.9;
/// The export is read, and the study file written, in pieces of this size, each followed by
/// a look at a stop request and a progress report.
constexpr std::size_t kPiece = std::size_t{1} << 20;

/// A descriptor closed however its holder is left.
class OpenFile {
public:
    explicit OpenFile(int fd) : mFd(fd) {}
    ~OpenFile() { ::close(mFd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return mFd; }

private:
    int mFd;
};

void appendFixed(std::string& out, double value, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, end);
}

/// The shortest text that reads back as `value`: -113.4871.
std::string shortestText(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

std::string fixedText(double value, int decimals) {
    std::string out;
    appendFixed(out, value, decimals);
    return out;
}

/// Memory for an export's bytes, asked of the system in huge pages where it gives them:
/// filling a hundred megabytes of small pages costs tens of thousands of page faults, a
/// quarter of a second of processor time.
class ByteBuffer {
public:
    explicit ByteBuffer(std::size_t capacity) : mCapacity(std::max(capacity, std::size_t{1})) {
        void* memory = ::mmap(nullptr, mCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        mData = static_cast<char*>(memory);
        ::madvise(mData, mCapacity, MADV_HUGEPAGE);
    }
    ~ByteBuffer() { release(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    char* data() const { return mData; }
    std::size_t capacity() const { return mCapacity; }
    /// Doubles the capacity, keeping the bytes.
    void grow() {
        void* moved = ::mremap(mData, mCapacity, mCapacity * 2, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        mData = static_cast<char*>(moved);
        mCapacity *= 2;
        ::madvise(mData, mCapacity, MADV_HUGEPAGE);
    }
    void release() {
        if (mData != nullptr) ::munmap(mData, mCapacity);
        mData = nullptr;
        mCapacity = 0;
    }

private:
    char* mData = nullptr;
    std::size_t mCapacity;
};

/// The bytes of a file, read once; a pipe works too. The file is copied, not mapped: a
/// mapped file cut short by another program kills the process when its lost pages are
/// touched, while a read only comes short. A regular file that changes size while it is
/// read is an error. A folder, device or socket is refused, and a pipe that stays silent
/// for `firstByteSeconds` before its first byte.
class FileBytes {
public:
    FileBytes(const fs::path& path, double firstByteSeconds, const ProgressReport& progress,
              const base::StopRequested& stop)
        : mPath(path) {
        const bool standardInput = path.native() == kStandardInput;
        // Not blocking: opening a named pipe waits for no writer; reads wait in poll().
        int fd = standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                               : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // A socket cannot be opened at all; say what it is rather than the system's word.
            struct stat named {};
            if (::stat(path.c_str(), &named) == 0 && S_ISSOCK(named.st_mode)) {
                failImport("cannot read " + exportName(path) + ": it is a socket, not a file");
            }
            failImport("cannot open " + exportName(path) + ": " + base::systemErrorText(error));
        }
        OpenFile file(fd);
        struct stat status {};
        if (::fstat(fd, &status) != 0) failRead(errno);
        if (S_ISDIR(status.st_mode)) failImport("cannot read " + exportName(path) + ": it is a folder");
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISSOCK(status.st_mode)) {
            failImport("cannot read " + exportName(path) + ": it is " +
                       (S_ISSOCK(status.st_mode) ? "a socket" : "a device") + ", not a file");
        }
        const bool regular = S_ISREG(status.st_mode);
        off_t start = 0;
        if (regular && standardInput) start = std::max<off_t>(0, ::lseek(fd, 0, SEEK_CUR));
        const auto expected = regular ? static_cast<std::size_t>(std::max<off_t>(0, status.st_size - start)) : 0;
        // One byte more than a regular file holds shows that it grew.
        mBytes = std::make_unique<ByteBuffer>(regular ? expected + 1 : std::size_t{1} << 16);
        const auto silentSince = std::chrono::steady_clock::now();
        while (true) {
            if (mSize == mBytes->capacity()) {
                if (regular) break;
                mBytes->grow();
            }
            if (!regular && !waitForBytes(fd, firstByteSeconds, silentSince, stop)) continue;
            ssize_t got = ::read(fd, mBytes->data() + mSize, std::min(mBytes->capacity() - mSize, kPiece));
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0) failRead(errno);
            if (got == 0) break;
            mSize += static_cast<std::size_t>(got);
            stopIfAsked(stop);
            if (progress && regular && mSize <= expected)
                progress(static_cast<double>(mSize) / static_cast<double>(expected));
        }
        if (regular) {
            struct stat after {};
            const bool measured = ::fstat(fd, &after) == 0;
            if (mSize != expected || (measured && after.st_size != status.st_size)) {
                const auto now = measured ? static_cast<std::size_t>(std::max<off_t>(0, after.st_size - start)) : mSize;
                failImport(exportName(path) + " changed size while it was read: " + std::to_string(expected) +
                           " bytes when opened, " + std::to_string(now) +
                           " bytes now; import it again when no other program writes to it");
            }
        }
    }

    std::string_view text() const { return {mBytes->data(), mSize}; }
    void release() {
        mBytes.reset();
        mSize = 0;
    }

private:
    /// Waits a tenth of a second at most for a pipe to have bytes; false when it has none
    /// yet. Fails when nothing has come in `firstByteSeconds`.
    bool waitForBytes(int fd, double firstByteSeconds, std::chrono::steady_clock::time_point silentSince,
                      const base::StopRequested& stop) const {
        stopIfAsked(stop);
        pollfd ready{fd, POLLIN, 0};
        const int events = ::poll(&ready, 1, 100);
        if (events < 0 && errno != EINTR) failRead(errno);
        if (events > 0) return true;
        // A named pipe no program has opened for writing yet reports nothing.
        const std::chrono::duration<double> silent = std::chrono::steady_clock::now() - silentSince;
        if (mSize == 0 && silent.count() >= firstByteSeconds) {
            failImport("nothing arrived from " + std::string(mPath.native() == kStandardInput ? "" : "the export ") +
                       exportName(mPath) + " in " + secondsText(firstByteSeconds) + "; is a program writing into it?");
        }
        return false;
    }

    static std::string secondsText(double seconds) {
        std::string text = fixedText(seconds, seconds == std::floor(seconds) ? 0 : 1);
        return text + (text == "1" ? " second" : " seconds");
    }

    [[noreturn]] void failRead(int error) const {
        failImport("cannot read " + exportName(mPath) + ": " + base::systemErrorText(error));
    }

    fs::path mPath;
    std::unique_ptr<ByteBuffer> mBytes;
    std::size_t mSize = 0;
};

/// A progress report that tells `progress` the share from `from` to `to` of the whole.
ProgressReport partOf(const ProgressReport& progress, double from, double to) {
    if (!progress) return {};
    return [&progress, from, to](double share) { progress(from + (to - from) * share); };
}

/// A coordinate in metres with two decimals. The run rounds X and Y to whole metres, a half
/// to the even neighbour; where the nearest hundredth ends in .50 and that rounding would
/// give another metre than the exact value's, the next hundredth towards the exact value
/// is written instead, so the run sees the metre of the exact position (at most a
/// centimetre off). A position within a micrometre of the half is a tie, as it would be
/// given in metres: the projection is not that exact, so its last digits do not choose
/// the metre, and the run's own rule does.
void appendMetres(std::string& out, double value) {
    constexpr double kTie = 1e-6;
    auto hundredths = std::llround(value * 100.0);
    if (hundredths % 100 == 50 || hundredths % 100 == -50) {
        double whole = std::nearbyint(value);
        double written = static_cast<double>(hundredths) / 100.0;
        if (std::nearbyint(written) != whole && std::fabs(value - written) > kTie) {
            hundredths += whole > written ? 1 : -1;
        }
    }
    if (hundredths < 0) {
        out += '-';
        hundredths = -hundredths;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, hundredths / 100);
    out.append(buf, end);
    out += '.';
    out += static_cast<char>('0' + hundredths % 100 / 10);
    out += static_cast<char>('0' + hundredths % 10);
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

/// Whether a spreadsheet would take a cell of this text for a formula: it begins with "=",
/// or with "+", "-" or "@" followed by more than a plain number ("-5" is a number).
bool looksLikeFormula(std::string_view text) {
    if (text.size() < 2) return false;
    const char first = text.front();
    if (first == '=') return true;
    if (first != '+' && first != '-' && first != '@') return false;
    if (first == '@') return true;
    const std::string_view rest = text.substr(1);
    const std::size_t point = rest.find('.');
    const auto digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const bool number = point == std::string_view::npos
                            ? digits(rest)
                            : digits(rest.substr(0, point)) && digits(rest.substr(point + 1)) && rest.size() > 1;
    return !number;
}

/// A tag's ID-2: the tag itself when it is a whole number of 32 bits, else its place
/// among the export's tags (from 1).
std::vector<std::int64_t> tagNumbers(const std::vector<std::string>& tags) {
    std::vector<std::int64_t> numbers(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        std::int32_t value = 0;
        const std::string& tag = tags[i];
        auto [end, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), value);
        const bool whole = ec == std::errc{} && end == tag.data() + tag.size() && !tag.starts_with('+');
        numbers[i] = whole ? value : static_cast<std::int64_t>(i + 1);
    }
    return numbers;
}

LocalClock studyClock(const ImportSettings& settings) {
    if (!settings.timeZone.empty() && !settings.utcOffset.empty()) {
        failImport("give either a time zone or a UTC offset, not both");
    }
    if (!settings.timeZone.empty()) return LocalClock::zone(settings.timeZone);
    if (!settings.utcOffset.empty()) return LocalClock::fixedOffset(settings.utcOffset);
    return {};
}

std::string dropSummary(const ExportData& data) {
    std::string list;
    for (std::size_t r = 0; r < data.drops.size(); ++r) {
        const DropCount& count = data.drops[r];
        if (count.rows == 0) continue;
        if (!list.empty()) list += ", ";
        list += std::to_string(count.rows) + " " + std::string(dropReasonText(static_cast<DropReason>(r)));
    }
    return list.empty() ? "the export has no rows" : list;
}

/// The grid of the study: zone, the fixes' spread about its central meridian and the
/// greatest scale error.
struct Projection {
    UtmZone zone;
    bool automatic = true;
    bool centred = false;  ///< a transverse Mercator on the median longitude, not a UTM zone
    double centralMeridian = 0;
    double mostWest = 0;  ///< degrees from the central meridian, negative to the west
    double mostEast = 0;
    double greatestScaleError = 0;  ///< |k - 1|
    double scaleAtGreatest = 1;
};

class StudyBuilder {
public:
    StudyBuilder(const ImportSettings& settings, ExportData data, LocalClock clock, BinSpec bins)
        : mSettings(settings), mData(std::move(data)), mClock(std::move(clock)), mBinSpec(bins) {}

    StudyTexts build(const ProgressReport& progress, const base::StopRequested& stop) {
        StudyTexts texts;
        texts.format = mData.format;
        fs::path study = studyPath(mSettings);
        texts.folder = study.parent_path();
        const std::string stem = study.stem().string();
        auto [earliest, latest] = std::minmax_element(mData.fixes.begin(), mData.fixes.end(),
                                                      [](const auto& a, const auto& b) { return a.time < b.time; });
        TimeBins bins(mBinSpec, mClock, earliest->time);
        texts.files.push_back({study.filename().string(), studyText(bins, progress, stop)});
        texts.files.push_back({stem + "_ids.csv", idsText()});
        if (!mData.projected && !mProjection.centred &&
            std::max(0.0 - mProjection.mostWest, mProjection.mostEast) > kWarnDegrees) {
            texts.warnings.push_back(spreadWarning());
        }
        if (!mData.projected && mProjection.centred && mProjection.greatestScaleError > kMostScaleError) {
            texts.warnings.push_back(
                "fixes lie up to " + fixedText(farthest(), 2) + " degrees of longitude from the central meridian (" +
                shortestText(mProjection.centralMeridian) + "); distances there are off by up to " +
                fixedText(mProjection.greatestScaleError * 100, 3) + "%");
        }
        if (auto warning = formulaWarning()) texts.warnings.push_back(*warning);
        texts.files.push_back({stem + "_import.txt", reportText(bins, latest->time, texts.warnings)});
        if (mBinSpec.kind == BinSpec::Kind::Minutes)
            texts.files.push_back({stem + "_bins.csv", binsText(bins, latest->time, stop)});
        texts.summary = std::to_string(mData.fixes.size()) + " fixes of " + std::to_string(mData.individuals.size()) +
                        " individuals" + (mData.projected ? "" : ", " + projectionName()) + ", time zone " +
                        mClock.description();
        return texts;
    }

private:
    std::string projectionName() const {
        if (mProjection.centred)
            return "transverse Mercator on " + shortestText(mProjection.centralMeridian) + " degrees";
        return "UTM zone " + mProjection.zone.text();
    }

    double farthest() const { return std::max(0.0 - mProjection.mostWest, mProjection.mostEast); }

    void chooseZone() {
        if (isCentredZone(mSettings.utmZone)) {
            std::vector<double> values;
            values.reserve(mData.fixes.size());
            for (const auto& fix : mData.fixes) values.push_back(fix.first);
            mProjection.centralMeridian = medianOf(values);
            values.clear();
            for (const auto& fix : mData.fixes) values.push_back(fix.second);
            mProjection.zone = UtmZone{0, medianOf(values) >= 0};
            mProjection.centred = true;
            return;
        }
        if (mSettings.utmZone != "auto" && !mSettings.utmZone.empty()) {
            mProjection.zone = UtmZone::parse(mSettings.utmZone);
            mProjection.automatic = false;
            return;
        }
        std::vector<double> longitudes;
        std::vector<double> latitudes;
        longitudes.reserve(mData.fixes.size());
        latitudes.reserve(mData.fixes.size());
        for (const auto& fix : mData.fixes) {
            longitudes.push_back(fix.first);
            latitudes.push_back(fix.second);
        }
        mProjection.zone = UtmZone::ofMedian(longitudes, latitudes);
    }

    std::string studyText(const TimeBins& bins, const ProgressReport& progress, const base::StopRequested& stop) {
        if (!mData.projected) chooseZone();
        const UtmProjection projection =
            mProjection.centred ? UtmProjection::centredOn(mProjection.centralMeridian, mProjection.zone.north)
                                : UtmProjection(mProjection.zone);
        std::optional<std::size_t> beyond;  // the first fix whose X or Y no study holds
        const std::vector<std::int64_t> tagIds = tagNumbers(mData.tags);
        std::string out;
        out.reserve(mData.fixes.size() * 40 + 32);
        out += mSettings.writeTime ? "ID,Date,ID2,X,Y,Time\r\n" : "ID,Date,ID2,X,Y\r\n";
        for (std::size_t i = 0; i < mData.fixes.size(); ++i) {
            const ExportFix& fix = mData.fixes[i];
            appendInteger(out, fix.individual + 1);
            out += ',';
            appendInteger(out, dateCode(bins, i));
            out += ',';
            appendInteger(out, fix.tag == kNoTag ? std::int64_t{0} : tagIds[fix.tag]);
            out += ',';
            if (mData.projected) {
                out += mData.xTexts[i];
                out += ',';
                out += mData.yTexts[i];
            } else {
                GridPoint point = projection.project(fix.second, fix.first);
                double east = projection.fromCentralMeridian(fix.first);
                mProjection.mostWest = std::min(mProjection.mostWest, east);
                mProjection.mostEast = std::max(mProjection.mostEast, east);
                const double error =
                    std::isfinite(point.scale) ? std::abs(point.scale - 1) : std::numeric_limits<double>::infinity();
                if (error > mProjection.greatestScaleError) {
                    mProjection.greatestScaleError = error;
                    mProjection.scaleAtGreatest = point.scale;
                }
                if (!analysis::roundHalfEven(point.easting) || !analysis::roundHalfEven(point.northing)) {
                    if (!beyond) beyond = i;
                    continue;  // the study fails below, with the reason
                }
                appendMetres(out, point.easting);
                out += ',';
                appendMetres(out, point.northing);
            }
            if (mSettings.writeTime) {
                out += ',';
                out += base::utcInstantText(fix.time);
            }
            out += "\r\n";
            if ((i & kFixesBetweenReports) == 0) {
                stopIfAsked(stop);
                if (progress) progress(static_cast<double>(i) / static_cast<double>(mData.fixes.size()));
            }
        }
        if (!mData.projected) checkProjection(beyond);
        return out;
    }

    /// The Date code of fix `i`; a fix that has none fails naming its line.
    std::int32_t dateCode(const TimeBins& bins, std::size_t i) const {
        try {
            return bins.code(mData.fixes[i].time);
        } catch (const ImportError& e) {
            failImport(fixPlace(i) + ": " + e.what());
        }
    }

    /// "\"export.csv\", line 12".
    std::string fixPlace(std::size_t i) const {
        return exportName(mSettings.from) + ", line " + std::to_string(mData.lines[i]);
    }

    std::string idsText() const {
        const std::size_t count = mData.individuals.size();
        std::vector<std::size_t> fixes(count, 0);
        std::vector<base::Instant> first(count, base::Instant::max());
        std::vector<base::Instant> last(count, base::Instant::min());
        std::vector<std::vector<std::uint32_t>> tags(count);
        for (const auto& fix : mData.fixes) {
            ++fixes[fix.individual];
            first[fix.individual] = std::min(first[fix.individual], fix.time);
            last[fix.individual] = std::max(last[fix.individual], fix.time);
            auto& own = tags[fix.individual];
            if (fix.tag != kNoTag && std::find(own.begin(), own.end(), fix.tag) == own.end()) own.push_back(fix.tag);
        }
        std::string out = "ID,name,tag,fixes,first,last\r\n";
        for (std::size_t i = 0; i < count; ++i) {
            std::string tagList;
            for (auto tag : tags[i]) {
                if (!tagList.empty()) tagList += ';';
                tagList += mData.tags[tag];
            }
            out += std::to_string(i + 1) + ',' + base::csvItem(mData.individuals[i]) + ',' + base::csvItem(tagList) +
                   ',' + std::to_string(fixes[i]) + ',' + base::timestampText(first[i]) + ',' +
                   base::timestampText(last[i]) + "\r\n";
        }
        return out;
    }

    /// Fails when one UTM zone cannot serve the study, or when a fix lies beyond the whole
    /// metres a study file holds.
    void checkProjection(std::optional<std::size_t> beyond) const {
        if (!mProjection.centred && !(mProjection.greatestScaleError <= kMostScaleError)) {
            failSetting(ImportSetting::UtmZone,
                        "fixes lie up to " + fixedText(farthest(), 2) +
                            " degrees of longitude from the central meridian of UTM zone " + mProjection.zone.text() +
                            " (" + fixedText(mProjection.zone.centralMeridian(), 0) + "), where distances are off " +
                            scaleErrorText() + ", more than " + fixedText(kMostScaleError * 100, 1) +
                            "%: one UTM zone cannot serve this study; import it with ",
                        "the zone tm", ", a transverse Mercator centred on the study's median longitude");
        }
        if (beyond) {
            const ExportFix& fix = mData.fixes[*beyond];
            failImport(fixPlace(*beyond) + ": the fix at longitude " + shortestText(fix.first) + ", latitude " +
                       shortestText(fix.second) + " lies beyond the metres a study file holds (X and Y from " +
                       std::to_string(std::numeric_limits<std::int32_t>::min()) + " to " +
                       std::to_string(std::numeric_limits<std::int32_t>::max()) + ") in " + projectionName());
        }
    }

    std::string scaleErrorText() const {
        if (!std::isfinite(mProjection.greatestScaleError)) return "without bound";
        return "by up to " + fixedText(mProjection.greatestScaleError * 100, 3) + "%";
    }

    /// Names and tags that a spreadsheet opening the ids file would take for formulas. They
    /// are written as they are, since programs that read the study take them as data.
    std::optional<std::string> formulaWarning() const {
        constexpr std::size_t kShown = 3;
        std::size_t count = 0;
        std::string shown;
        for (const auto* list : {&mData.individuals, &mData.tags}) {
            for (const std::string& text : *list) {
                if (!looksLikeFormula(text)) continue;
                if (count++ < kShown) shown += (shown.empty() ? "" : ", ") + telemetry::quoted(text);
            }
        }
        if (count == 0) return std::nullopt;
        if (count > kShown) shown += " and " + std::to_string(count - kShown) + " more";
        return std::to_string(count) + (count == 1 ? " name or tag begins" : " names or tags begin") +
               " as a spreadsheet formula does (=, +, - or @): " + shown +
               "; they are written as they are, and a spreadsheet that opens the ids file may run them as formulas";
    }

    std::string spreadWarning() const {
        return "fixes lie up to " + fixedText(std::max(0.0 - mProjection.mostWest, mProjection.mostEast), 2) +
               " degrees of longitude from the central meridian of UTM zone " + mProjection.zone.text() + " (" +
               fixedText(mProjection.zone.centralMeridian(), 0) + "), more than " + fixedText(kWarnDegrees, 0) +
               "; distances there are off by up to " + fixedText(mProjection.greatestScaleError * 100, 3) + "%";
    }

    std::string reportText(const TimeBins& bins, base::Instant latest, const std::vector<std::string>& warnings) const {
        std::string out;
        const auto line = [&](const std::string& text) { out += text + "\r\n"; };
        line("Import of " + exportName(mSettings.from));
        line("Format: " + std::string(formatName(mData.format)));
        line("Rows read: " + std::to_string(mData.rowsRead));
        line("Fixes kept: " + std::to_string(mData.fixes.size()));
        std::size_t dropped = 0;
        for (const auto& count : mData.drops) dropped += count.rows;
        line("Rows dropped: " + std::to_string(dropped));
        for (std::size_t r = 0; r < mData.drops.size(); ++r) {
            const DropCount& count = mData.drops[r];
            std::string text =
                "  " + std::string(dropReasonText(static_cast<DropReason>(r))) + ": " + std::to_string(count.rows);
            if (count.rows > 0) {
                text += count.firstFault.empty() ? " (first: line " + std::to_string(count.firstLine) + ")"
                                                 : " (first: " + count.firstFault + ")";
            }
            line(text);
        }
        line("Individuals: " + std::to_string(mData.individuals.size()));
        if (mData.projected) {
            line("Coordinates: X and Y as given, in the export's projection");
        } else if (mProjection.centred) {
            line(
                "Projection: transverse Mercator centred on the median longitude, scale 1 there, false easting "
                "500000 m" +
                std::string(mProjection.zone.north ? "" : ", false northing 10000000 m") + " (--utm-zone tm)");
            line("Central meridian: " + shortestText(mProjection.centralMeridian) + " degrees");
            line("Longitude spread: " + fixedText(0.0 - mProjection.mostWest, 4) + " degrees west to " +
                 fixedText(mProjection.mostEast, 4) + " degrees east of the central meridian");
            line("Greatest scale error: " + fixedText(mProjection.greatestScaleError * 100, 4) + "% (point scale " +
                 fixedText(mProjection.scaleAtGreatest, 6) + ")");
        } else {
            line("UTM zone: " + mProjection.zone.text() +
                 (mProjection.automatic ? " (the zone of the median longitude, the hemisphere of the median latitude)"
                                        : " (as given)"));
            line("Central meridian: " + fixedText(mProjection.zone.centralMeridian(), 0) + " degrees");
            line("Longitude spread: " + fixedText(0.0 - mProjection.mostWest, 4) + " degrees west to " +
                 fixedText(mProjection.mostEast, 4) + " degrees east of the central meridian");
            line("Greatest scale error: " + fixedText(mProjection.greatestScaleError * 100, 4) + "% (point scale " +
                 fixedText(mProjection.scaleAtGreatest, 6) + ")");
        }
        line("Time zone: " + mClock.description() +
             (mClock.isUtc() ? " (no time zone or UTC offset was given, so dates are UTC dates)" : ""));
        if (!mSettings.timeZone.empty()) {
            // A collar that fixes by this clock is an hour off UTC times of day across a
            // change to or from daylight saving: the trajectory null must move its tracks
            // by local days.
            line("Permutation tests: a trajectory test of this study under a time window takes --time-zone " +
                 mClock.description() + " too, so that day tracks move by local days");
        }
        line("Bins: " + mBinSpec.description());
        if (mBinSpec.kind == BinSpec::Kind::Minutes) {
            line("Bin count: " + std::to_string(bins.binCount(latest)) + ", bin 1 from " +
                 base::localTimestampText(bins.binStart(1), mClock.offsetAt(bins.binStart(1))));
            if (bins.binCount(latest) > kListedBins) {
                line("Bins listed: only those that hold fixes, as there are more than " + std::to_string(kListedBins) +
                     " bins");
            }
        }
        for (const auto& warning : warnings) line("Warning: " + warning);
        return out;
    }

    /// The bins the file lists: every bin up to the last, or when there are more than
    /// kListedBins of them, only those that hold fixes.
    std::vector<std::int32_t> listedBins(const TimeBins& bins, base::Instant latest,
                                         const base::StopRequested& stop) const {
        const std::int64_t count = bins.binCount(latest);
        std::vector<std::int32_t> numbers;
        if (count <= kListedBins) {
            numbers.resize(static_cast<std::size_t>(count));
            std::iota(numbers.begin(), numbers.end(), 1);
            return numbers;
        }
        numbers.reserve(mData.fixes.size());
        for (std::size_t i = 0; i < mData.fixes.size(); ++i) {
            numbers.push_back(bins.code(mData.fixes[i].time));
            if ((i & kFixesBetweenReports) == 0) stopIfAsked(stop);
        }
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        return numbers;
    }

    std::string binsText(const TimeBins& bins, base::Instant latest, const base::StopRequested& stop) const {
        std::string out = "bin,start,end\r\n";
        const std::vector<std::int32_t> numbers = listedBins(bins, latest, stop);
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            base::Instant start = bins.binStart(numbers[k]);
            base::Instant end = start + bins.width();
            out += std::to_string(numbers[k]) + ',' + base::localTimestampText(start, mClock.offsetAt(start)) + ',' +
                   base::localTimestampText(end, mClock.offsetAt(end)) + "\r\n";
            if ((k & kFixesBetweenReports) == 0) stopIfAsked(stop);
        }
        return out;
    }

    const ImportSettings& mSettings;
    ExportData mData;
    LocalClock mClock;
    BinSpec mBinSpec;
    Projection mProjection;
};

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

fs::path studyPath(const ImportSettings& settings) {
    if (!settings.out.empty()) return settings.out;
    fs::path out = settings.from;
    out.replace_filename(settings.from.stem().string() + "_study.csv");
    return out;
}

StudyTexts buildStudy(const ImportSettings& settings, const ProgressReport& progress, const base::StopRequested& stop) {
    LocalClock clock = studyClock(settings);
    BinSpec bins = BinSpec::parse(settings.bin);
    if (settings.utmZone != "auto" && !isCentredZone(settings.utmZone)) UtmZone::parse(settings.utmZone);
    FileBytes bytes(settings.from, settings.firstByteSeconds, partOf(progress, 0, kBytesShare), stop);
    ReadOptions options;
    options.format = settings.format;
    options.columns = settings.columns;
    options.skipBadRows = settings.skipBadRows;
    options.source = settings.from.string();
    options.progress = partOf(progress, kBytesShare, kRowsShare);
    options.stop = stop;
    ExportData data = readExport(bytes.text(), options);
    bytes.release();
    if (data.fixes.empty()) {
        failImport("no fix kept of the " + std::to_string(data.rowsRead) + " rows of " + exportName(settings.from) +
                   ": " + dropSummary(data));
    }
    StudyTexts texts =
        StudyBuilder(settings, std::move(data), std::move(clock), bins).build(partOf(progress, kRowsShare, 1.0), stop);
    stopIfAsked(stop);
    if (progress) progress(1.0);
    return texts;
}

void writeStudy(const StudyTexts& texts, const ImportSettings& settings, const ProgressReport& progress,
                const base::StopRequested& stop) {
    for (const auto& file : texts.files) {
        const fs::path target = texts.folder / file.name;
        if (sameFile(target, settings.from)) {
            failSetting(ImportSetting::StudyFile, base::shownPath(target) + " is the export itself; ",
                        "choose another study file");
        }
    }
    // The files replace earlier ones together, or not at all; without `force` none is
    // replaced.
    base::FileDoor door(settings.calls != nullptr ? *settings.calls : base::systemCalls(), stop);
    door.protectInput(settings.from, "export");
    const fs::path folder = texts.folder.empty() ? fs::path(".") : texts.folder;
    std::vector<std::string> existsTexts;
    for (const auto& file : texts.files) {
        const fs::path target = texts.folder / file.name;
        std::string exists = settings.force ? "" : base::shownPath(target) + " exists; " + std::string(kNotReplaced);
        if (!exists.empty()) existsTexts.push_back(exists);
        door.plan(folder / file.name, "import file", std::move(exists));
    }
    const auto hintingReplace = [&existsTexts](auto&& step) {
        try {
            step();
        } catch (const ImportError&) {
            throw;
        } catch (const base::Error& e) {
            const std::string_view text = e.what();
            if (std::find(existsTexts.begin(), existsTexts.end(), text) == existsTexts.end()) throw;
            throw ImportError(
                std::string(text), e.cause(),
                SettingHint{ImportSetting::Replace, text.size() - kNotReplaced.size(), kNotReplaced.size()});
        }
    };
    hintingReplace([&] { door.check(); });
    std::size_t total = 0;
    for (const auto& file : texts.files) total += file.text.size();
    std::size_t written = 0;
    for (std::size_t k = 0; k < texts.files.size(); ++k) {
        stopIfAsked(stop);
        base::FileDoor::Part part = door.create(k);
        base::OutputFile output(part.folder, std::move(part.file));
        const std::string_view text = texts.files[k].text;
        for (std::size_t at = 0; at < text.size(); at += kPiece) {
            output.write(text.substr(at, kPiece));
            written += std::min(kPiece, text.size() - at);
            stopIfAsked(stop);
            if (progress) progress(0.99 * static_cast<double>(written) / static_cast<double>(total));
        }
        output.close();
    }
    stopIfAsked(stop);
    hintingReplace([&] { door.commit(); });
    if (progress) progress(1.0);
}

ImportOutcome importStudy(const ImportSettings& settings, const ProgressReport& progress,
                          const base::StopRequested& stop) {
    ImportOutcome outcome;
    try {
        outcome.texts = buildStudy(settings, partOf(progress, 0, kBuildShare), stop);
        writeStudy(outcome.texts, settings, partOf(progress, kBuildShare, 1.0), stop);
        outcome.completed = true;
    } catch (const ImportStopped& e) {
        outcome.stopped = true;
        outcome.detail = e.what();
    } catch (const ImportError& e) {
        outcome.detail = e.what();
        outcome.hint = e.hint();
    } catch (const base::Error& e) {
        outcome.stopped = e.cause() == base::Cause::Cancelled;
        outcome.detail = e.what();
    } catch (const std::bad_alloc&) {
        outcome.detail = "not enough memory for the export " + exportName(settings.from);
    }
    return outcome;
}

ImportSettings importSettings(const NamedImportOptions& options) {
    ImportSettings settings;
    settings.from = options.from;
    settings.bin = options.bin;
    settings.timeZone = options.timeZone;
    settings.utcOffset = options.utcOffset;
    settings.utmZone = options.utmZone;
    settings.skipBadRows = options.skipBadRows;
    settings.writeTime = options.writeTime;
    if (!options.format.empty()) {
        settings.format = exportFormatNamed(options.format);
        if (!settings.format) {
            std::string known;
            for (const ExportFormatChoice& choice : exportFormatChoices()) {
                known += known.empty() ? "" : ", ";
                known += choice.name;
            }
            throw ImportError("no export format is named \"" + options.format + "\"; the formats: " + known);
        }
    }
    for (const auto& [key, name] : options.columns) setColumnByKey(settings.columns, key, name);
    return settings;
}

}  // namespace kelvo::telemetry
