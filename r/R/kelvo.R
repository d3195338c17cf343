# Kelvo Association in R: the batch command's engine called in memory. A data frame of
# fixes in; matrices and data frames equal value for value to the command's files out.

.study_columns <- c("id", "date", "x", "y")

# The data frame's columns by their names in lower case; two of one name are refused.
.columns_by_name <- function(fixes) {
  if (!is.data.frame(fixes)) stop("the fixes are not a data frame", call. = FALSE)
  lower <- tolower(names(fixes))
  twice <- lower[duplicated(lower)]
  if (length(twice) > 0) {
    stop(sprintf("the data frame has two columns named '%s'", twice[1]), call. = FALSE)
  }
  missing <- setdiff(.study_columns, lower)
  if (length(missing) > 0) {
    stop(sprintf(paste("the data frame has no column '%s': a study needs the columns id, date, x and y",
                       "(and time for a time window); it has %s"),
                 missing[1], paste(names(fixes), collapse = ", ")), call. = FALSE)
  }
  stats::setNames(names(fixes), lower)
}

# integer64 values (package bit64) keep their 64 bits in a double vector: without bit64's
# methods as.double() and format() would read those bits as a double, so they are refused.
.needs_bit64 <- function(values, what) {
  if (inherits(values, "integer64") && !requireNamespace("bit64", quietly = TRUE)) {
    stop(sprintf(paste("%s holds integer64 values (package bit64), which cannot be read without bit64:",
                       "install it (Debian: r-cran-bit64) or give plain numbers"), what), call. = FALSE)
  }
}

# integer64 values as their exact decimal texts; other values as they are.
.integer64_as_text <- function(values, what) {
  if (!inherits(values, "integer64")) return(values)
  .needs_bit64(values, what)
  as.character(values)
}

# A column as doubles: integer and double columns only, so that no text is read as a number
# by accident; NA stays NA (the engine names its row).
.number_column <- function(values, name) {
  if (inherits(values, "integer64")) {
    .needs_bit64(values, paste("column", name))
    # Exact up to 2^53, and far beyond the 32-bit range the engine refuses.
    return(suppressWarnings(as.double(values)))
  }
  if (is.factor(values) || is.character(values) || is.logical(values) || !is.numeric(values) || is.object(values)) {
    stop(sprintf("column %s holds %s values: numbers are needed", name, class(values)[1]), call. = FALSE)
  }
  if (is.double(values)) values else as.double(values)
}

# Instants as POSIXct seconds; text (the Time column of a study file read with read.csv)
# is read as such instants.
.time_column <- function(values) {
  if (is.character(values)) {
    # Read as the batch command reads a study file's Time column: ISO 8601 with an offset,
    # or without one in UTC.
    parsed <- .kelvo_instants(values)
    bad <- which(is.na(parsed) & !is.na(values))
    if (length(bad) > 0) {
      .stop_with(sprintf("column time, row %d: \"%s\" is not an instant (such as 2016-11-01T02:30:54Z)", bad[1],
                         values[bad[1]]))
    }
    return(parsed)
  }
  if (!inherits(values, "POSIXct")) {
    stop(sprintf("column time holds %s values: date-times (POSIXct, or text such as 2016-11-01T02:30:54Z) are needed",
                 class(values)[1]), call. = FALSE)
  }
  as.double(values)
}

.threshold_text <- function(value, which) {
  value <- .integer64_as_text(value, sprintf("the %s threshold", which))
  if (length(value) != 1 || !(is.numeric(value) || is.character(value)) || is.na(value)) {
    stop(sprintf("the %s threshold is not a number", which), call. = FALSE)
  }
  if (is.numeric(value)) format(value, digits = 15, scientific = FALSE, trim = TRUE) else value
}

# A whole number as text, for the counts and seeds R's doubles cannot all hold.
.whole_text <- function(value, what) {
  value <- .integer64_as_text(value, what)
  if (length(value) != 1 || is.na(value) || !(is.numeric(value) || is.character(value))) {
    stop(sprintf("%s is not a whole number", what), call. = FALSE)
  }
  if (is.character(value)) return(value)
  if (value != floor(value)) stop(sprintf("%s %s is not a whole number", what, format(value)), call. = FALSE)
  format(value, scientific = FALSE, trim = TRUE)
}

# The worker threads: 0 or NULL for one per core, else a whole number of threads, at most
# as many as the Python package takes.
.threads <- function(threads) {
  if (is.null(threads)) return(0L)
  given <- threads <- .integer64_as_text(threads, "threads")
  if (is.character(threads) && length(threads) == 1) threads <- suppressWarnings(as.numeric(threads))
  if (!is.numeric(threads) || length(threads) != 1 || is.na(threads) || threads != floor(threads)) {
    stop(sprintf("threads %s is not a whole number: 0 (one per core) or 1 to 4096",
                 paste(deparse(given), collapse = " ")), call. = FALSE)
  }
  if (threads < 0 || threads > 4096) {
    stop(sprintf("threads %s is outside 0 (one per core) to 4096", format(threads, scientific = FALSE)),
         call. = FALSE)
  }
  as.integer(threads)
}

# A path with a leading ~ put in full. path.expand() would first turn the whole path into
# the session's encoding, which in the C locale mangles every letter outside ASCII.
.expand_path <- function(path) {
  home <- regmatches(path, regexpr("^~[^/]*", path))
  if (length(home) == 0) return(path)
  paste0(path.expand(home), substring(path, nchar(home) + 1))
}

# Names by ID under the rules of a names file (--names): a path, a data frame (ID and name
# columns, as kelvo_import gives) or a named vector of names whose names are the IDs.
.names_table <- function(names) {
  if (is.null(names)) return(list(ID = integer(), name = character()))
  if (is.character(names) && length(names) == 1 && is.null(attr(names, "names"))) {
    return(.kelvo_read_names(.expand_path(names)))
  }
  if (!is.data.frame(names)) names <- data.frame(ID = names(names), name = unname(names), stringsAsFactors = FALSE)
  if (ncol(names) < 2) stop("the names need two columns: the IDs and the names", call. = FALSE)
  lower <- tolower(names(names))
  id <- if ("id" %in% lower) which(lower == "id")[1] else 1
  rest <- setdiff(seq_along(names), id)
  name <- if ("name" %in% lower) which(lower == "name")[1] else rest[1]
  # The texts as a names file would hold them; the engine reads them under its rules.
  text_of <- function(values, what) {
    values <- .integer64_as_text(values, what)
    if (is.numeric(values)) format(values, digits = 15, scientific = FALSE, trim = TRUE) else as.character(values)
  }
  .kelvo_names(text_of(names[[id]], "the names' ID column"), text_of(names[[name]], "the names' name column"))
}

# A CSV text of the engine as the batch command's file would be read.
.read_table <- function(text, text_columns = character()) {
  if (!nzchar(text)) return(NULL)
  header <- strsplit(sub("\n.*", "", text), ",", fixed = TRUE)[[1]]
  classes <- ifelse(header %in% text_columns, "character", NA)
  utils::read.csv(text = text, colClasses = classes, na.strings = character(), check.names = FALSE,
                  stringsAsFactors = FALSE, encoding = "UTF-8")
}

#' Runs the association of a study held in a data frame.
kelvo_run <- function(fixes, spatial = 200, temporal = 50, time_window = NULL, names = NULL, all_pairs = FALSE,
                      contacts = FALSE, fusion_gap = NULL, fusion_min_contacts = 1, threads = 0) {
  found <- .columns_by_name(fixes)
  column <- function(name) .number_column(fixes[[found[[name]]]], name)
  # ID-2 is informative only: as in a study file, what is not a number counts as 0.
  id2 <- NULL
  if ("id2" %in% names(found)) {
    id2 <- .integer64_as_text(fixes[[found[["id2"]]]], "column id2")
    id2 <- if (is.numeric(id2)) as.double(id2) else suppressWarnings(as.double(as.character(id2)))
  }
  time <- if ("time" %in% names(found)) .time_column(fixes[[found[["time"]]]]) else NULL
  if (!is.null(time_window) && (!is.character(time_window) || length(time_window) != 1 || is.na(time_window))) {
    stop("the time window is not a duration such as \"20m\", \"90s\" or \"2h\"", call. = FALSE)
  }
  if (!is.null(fusion_gap) && (!is.character(fusion_gap) || length(fusion_gap) != 1 || is.na(fusion_gap) ||
                               !nzchar(trimws(fusion_gap)))) {
    stop(sprintf("the fusion gap %s is not a duration such as \"130m\", \"90s\" or \"2h\"",
                 paste(deparse(fusion_gap), collapse = " ")), call. = FALSE)
  }
  least <- .whole_text(fusion_min_contacts, "fusion_min_contacts")
  if (!isTRUE(contacts) && (!is.null(fusion_gap) || least != "1")) {
    stop("fusion_gap and fusion_min_contacts need contacts = TRUE", call. = FALSE)
  }
  named <- .names_table(names)
  pointer <- .kelvo_analyse(column("id"), column("date"), column("x"), column("y"), id2, time,
                            .threshold_text(spatial, "spatial"), .threshold_text(temporal, "temporal"),
                            if (is.null(time_window)) "" else time_window, .threads(threads),
                            named$ID, named$name, isTRUE(all_pairs), isTRUE(contacts),
                            if (is.null(fusion_gap)) "" else fusion_gap, least)
  tables <- .kelvo_tables(pointer)
  if (nzchar(tables$duplicate_fixes)) .warn_with(tables$duplicate_fixes)
  for (notice in tables$fusion_notices) message(notice)
  result <- list(
    ids = tables$ids,
    counts = tables$counts,
    percent = tables$percent,
    similar = tables$similar,
    templates = tables$templates,
    spatial = tables$spatial,
    temporal = tables$temporal,
    time_window = if (nzchar(tables$time_window)) tables$time_window else NULL,
    fixes = tables$fixes,
    edges = tables$edges,
    nodes = tables$nodes,
    herds = tables$herds,
    contacts = tables$contacts,
    fusions = tables$fusions,
    analysis = pointer
  )
  labels <- as.character(result$ids)
  dimnames(result$counts) <- list(labels, labels)
  dimnames(result$percent) <- list(labels, labels)
  dimnames(result$similar) <- list(labels, labels)
  class(result) <- "kelvo_result"
  result
}

print.kelvo_result <- function(x, ...) {
  window <- if (is.null(x$time_window)) "" else paste0(", time window ", x$time_window)
  cat(sprintf("<kelvo result: %d individuals, %.0f fixes, spatial %d, temporal %d%s, %d herds>\n",
              length(x$ids), x$fixes, x$spatial, x$temporal, window, nrow(x$herds)))
  invisible(x)
}

#' A permutation test of a run's association under a null model. For the trajectory null,
#' block_days moves each day track only among its animal's dates of its own block of that
#' many days (0: among all), and time_zone, the IANA zone of collars that fix by the local
#' clock (as given to kelvo_import), moves it by local calendar days.
kelvo_permute <- function(result, null = "within-date", iterations = 1000, seed = 1, block = 0, threads = 0,
                          block_days = 0, time_zone = NULL) {
  if (!inherits(result, "kelvo_result")) stop("result is not a result of kelvo_run()", call. = FALSE)
  if (!is.null(time_zone) && (!is.character(time_zone) || length(time_zone) != 1 || is.na(time_zone) ||
                              !nzchar(time_zone))) {
    stop(sprintf("time_zone %s is not the name of a time zone, such as \"America/Edmonton\"",
                 paste(deparse(time_zone), collapse = " ")), call. = FALSE)
  }
  raw <- .kelvo_permute(result$analysis, null, .whole_text(iterations, "iterations"), .whole_text(seed, "the seed"),
                        .whole_text(block, "the block"), .threads(threads), .whole_text(block_days, "block_days"),
                        if (is.null(time_zone)) "" else time_zone)
  test <- list(pairs = .read_table(raw$pairs, c("name1", "name2")), summary = .read_table(raw$summary),
               accumulators = raw$accumulators, statistic = raw$statistic, observed = raw$observed,
               null_mean = raw$null_mean, null_sd = raw$null_sd, p_greater = raw$p_greater, p_less = raw$p_less)
  class(test) <- "kelvo_permutation"
  if (nzchar(raw$seasonal_note)) warning(raw$seasonal_note, call. = FALSE)
  test
}

print.kelvo_permutation <- function(x, ...) {
  cat(sprintf("<kelvo permutation test: %s %.6g, p_greater %.4g>\n", x$statistic, x$observed, x$p_greater))
  invisible(x)
}

# Texts as UTF-8: a text of the session's encoding that is UTF-8 already (in the C locale,
# text read from a UTF-8 file) is marked so; the others are converted.
.utf8 <- function(values) {
  if (length(values) == 0) return(values)
  native <- !is.na(values) & Encoding(values) == "unknown" & validUTF8(values)
  Encoding(values)[native] <- "UTF-8"
  enc2utf8(values)
}

# The lines of a data frame as a CSV export in UTF-8, as the export's own file would hold
# them: numbers in full (never 7e+05), instants in UTC with their milliseconds, texts
# quoted, nothing for NA; they are to be written byte for byte (write.csv() would pass each
# text through the session's encoding, which in the C locale holds nothing outside ASCII).
# Gives them with the line each row starts on: a row spans one line more for each line end
# inside its texts.
.export_lines <- function(export) {
  line_ends <- function(values) ifelse(is.na(values), 0, nchar(gsub("[^\n]", "", values)))
  breaks <- numeric(nrow(export))
  quoted <- function(values) ifelse(is.na(values), "", paste0("\"", gsub("\"", "\"\"", values, fixed = TRUE), "\""))
  plain <- function(values) ifelse(is.na(values), "", values)
  items <- lapply(names(export), function(column) {
    values <- .integer64_as_text(export[[column]], paste("column", column))
    if (inherits(values, "POSIXt")) {
      plain(format(as.POSIXct(values), "%Y-%m-%dT%H:%M:%OS3Z", tz = "UTC"))
    } else if (is.double(values)) {
      plain(ifelse(is.na(values), NA, format(values, digits = 17, scientific = FALSE, trim = TRUE)))
    } else if (is.numeric(values) || is.logical(values)) {
      plain(as.character(values))
    } else {
      values <- .utf8(as.character(values))
      breaks <<- breaks + line_ends(values)
      quoted(values)
    }
  })
  header <- .utf8(names(export))
  lines <- paste(quoted(header), collapse = ",")
  if (length(items) > 0 && nrow(export) > 0) lines <- c(lines, do.call(paste, c(items, sep = ",")))
  list(lines = lines,
       starts = 1 + sum(line_ends(header)) + seq_len(nrow(export)) + c(0, cumsum(breaks))[seq_len(nrow(export))])
}

# A data frame as an export file for the import: held in memory (a file of no folder, read
# by the path /proc/self/fd/N) where the system has such files, else a temporary file. Gives
# its path and the line each row starts on; `cleanup` is called once the import is done.
.export_file <- function(export) {
  written <- .export_lines(export)
  held <- .kelvo_memory_file(written$lines)
  if (!is.null(held)) {
    return(list(path = held$path, starts = written$starts, cleanup = function() .kelvo_close_memory_file(held$file)))
  }
  folder <- tempfile("kelvo-")
  dir.create(folder)
  path <- file.path(folder, "export.csv")
  connection <- file(path, "wb")
  writeLines(written$lines, connection, sep = "\n", useBytes = TRUE)
  close(connection)
  list(path = path, starts = written$starts, cleanup = function() unlink(folder, recursive = TRUE))
}

# An error or a warning whose message keeps its encoding: stop() and warning() given a
# text would turn it into the session's.
.stop_with <- function(message) {
  stop(structure(class = c("kelvo_error", "error", "condition"), list(message = message, call = NULL)))
}
.warn_with <- function(message) {
  warning(structure(class = c("simpleWarning", "warning", "condition"), list(message = message, call = NULL)))
}

# The engine's words about the file a data frame was written to, in the data frame's terms:
# its rows (counted from 1) for the file's lines, and "the data frame" for the file.
.frame_words <- function(text, path, starts) {
  # A control character stands for the file: the engine shows none in its messages.
  text <- gsub(paste0("\"", path, "\""), "\001", text, fixed = TRUE)
  for (pattern in c("\001, line ([0-9]+)", "\\(first: line ([0-9]+)\\)")) {
    repeat {
      found <- regexec(pattern, text)[[1]]
      if (found[1] < 0) break
      lengths <- attr(found, "match.length")
      row <- findInterval(as.numeric(substr(text, found[2], found[2] + lengths[2] - 1)), starts)
      words <- if (startsWith(pattern, "\001")) sprintf("\001, row %d", row) else sprintf("(first: row %d)", row)
      text <- paste0(substr(text, 1, found[1] - 1), words, substr(text, found[1] + lengths[1], nchar(text)))
    }
  }
  gsub("\001", "the data frame", text, fixed = TRUE)
}

# One line on the rows an import dropped, from its report; NULL when it dropped none.
.dropped_rows <- function(report, source) {
  lines <- strsplit(report, "\r?\n")[[1]]
  read <- sub("^Rows read: ", "", grep("^Rows read: ", lines, value = TRUE)[1])
  at <- grep("^Rows dropped: ", lines)[1]
  if (is.na(at) || lines[at] == "Rows dropped: 0") return(NULL)
  reasons <- character()
  for (line in lines[-seq_len(at)]) {
    found <- regmatches(line, regexec("^  (.+): ([0-9]+)( \\(first: (.*)\\))?$", line))[[1]]
    if (length(found) == 0) break
    if (found[3] != "0") reasons <- c(reasons, sprintf("%s %s (first: %s)", found[2], found[3], found[5]))
  }
  sprintf("%s of the %s rows of %s were dropped: %s", sub("^Rows dropped: ", "", lines[at]), read, source,
          paste(reasons, collapse = "; "))
}

#' Turns a telemetry export into a study, as kelvo-cli import does, without writing a file.
kelvo_import <- function(export, bin = "day", time_zone = NULL, utc_offset = NULL, utm_zone = "auto",
                         skip_bad_rows = FALSE, time = TRUE, format = NULL, columns = NULL) {
  starts <- NULL
  if (is.data.frame(export)) {
    held <- .export_file(export)
    on.exit(held$cleanup(), add = TRUE)
    path <- held$path
    starts <- held$starts
  } else {
    path <- .expand_path(export)
  }
  # Faults and warnings of a data frame's import name its rows, not the file it was written to.
  words <- function(text) if (is.null(starts)) text else .frame_words(text, path, starts)
  columns <- if (is.null(columns)) character() else unlist(columns)
  raw <- tryCatch(
    .kelvo_import(path, bin, if (is.null(time_zone)) "" else time_zone,
                  if (is.null(utc_offset)) "" else as.character(utc_offset), utm_zone, isTRUE(skip_bad_rows),
                  isTRUE(time), if (is.null(format)) "" else format,
                  if (length(columns)) names(columns) else character(), unname(as.character(columns))),
    kelvo_error = function(e) .stop_with(words(conditionMessage(e))))
  for (w in raw$warnings) .warn_with(words(w))
  report <- raw$files[grep("_import\\.txt$", names(raw$files))]
  dropped <- .dropped_rows(if (length(report)) report[[1]] else "",
                           if (is.null(starts)) paste0("\"", path, "\"") else "the data frame")
  if (!is.null(dropped)) .warn_with(words(dropped))
  study <- utils::read.csv(text = raw$files[[1]], check.names = FALSE)
  names(study) <- tolower(names(study))
  if ("time" %in% names(study)) {
    study$time <- as.POSIXct(study$time, format = "%Y-%m-%dT%H:%M:%OSZ", tz = "UTC")
  }
  ids_text <- raw$files[[grep("_ids\\.csv$", names(raw$files))[1]]]
  ids <- utils::read.csv(text = ids_text, colClasses = c(name = "character", tag = "character"),
                         na.strings = character(), check.names = FALSE, encoding = "UTF-8")
  list(study = study, ids = ids)
}

#' Writes the files of the batch command for a run into a folder, all or none.
kelvo_write <- function(result, folder, replace = FALSE) {
  if (!inherits(result, "kelvo_result")) stop("result is not a result of kelvo_run()", call. = FALSE)
  if (!is.character(folder) || length(folder) != 1 || is.na(folder) || !nzchar(folder)) {
    stop("folder is not the name of a folder (\".\": the current one)", call. = FALSE)
  }
  .kelvo_write(result$analysis, .expand_path(folder), isTRUE(replace))
  invisible(folder)
}

#' The names of a names file by ID, read as the batch command reads --names.
kelvo_read_names <- function(path) {
  named <- .kelvo_read_names(.expand_path(path))
  data.frame(ID = named$ID, name = named$name, stringsAsFactors = FALSE)
}

#' The association network as an igraph graph, as the GraphML file gives it; the vertex
#' attribute name holds the IDs (igraph's vertex names), label the animals' names.
as_igraph <- function(result) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop("as_igraph() needs the igraph package (Debian: r-cran-igraph)", call. = FALSE)
  }
  together <- result$edges[result$edges$dates_together > 0, , drop = FALSE]
  vertices <- result$nodes
  vertices$template <- vertices$template == 1
  names(vertices)[names(vertices) == "name"] <- "label"
  igraph::graph_from_data_frame(together, directed = FALSE, vertices = vertices)
}
