small_study <- function(...) {
  frame <- data.frame(id = c(1, 1, 2, 2), date = c(5, 5, 5, 5), x = c(0, 10, 5, 400), y = c(0, 0, 0, 0))
  changes <- list(...)
  for (name in names(changes)) frame[[name]] <- changes[[name]]
  frame
}

test_that("bad data frames are refused with the column and the row", {
  cases <- list(
    list(small_study()[, c("id", "date", "x")], "has no column 'y'"),
    list(setNames(small_study(), c("id", "date", "X", "x")), "two columns named 'x'"),
    list(small_study(x = c(0, NA, 5, 1)), "column x, row 2 is missing"),
    list(small_study(date = c(5L, 5L, 5L, NA)), "column date, row 4 is missing"),
    list(small_study(id = c("1", "1", "b", "2")), "column id holds character values"),
    list(small_study(id = factor(c("a", "a", "b", "b"))), "column id holds factor values"),
    list(small_study(y = c(0, Inf, 0, 0)), "column y, row 2 is not a finite number"),
    list(small_study(x = c(0, 3e9, 0, 0)), "column x, row 2: 3000000000 rounds to a value outside the 32-bit"),
    list(small_study()[0, ], "the study holds no record"),
    list(small_study(id = c(1.5, 1.5, 2.5, 2.5)),
         "column id, row 3: 2.5 and 1.5 of row 1 both round to 2, which would count two animals as one")
  )
  for (case in cases) expect_error(kelvo_run(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("an ID-2 that is not a number counts as 0, as in a study file", {
  frame <- read_study(sample_study)
  plain <- kelvo_run(frame)
  frame$ID2 <- c("hour", rep(NA, nrow(frame) - 1))
  expect_identical(kelvo_run(frame)$counts, plain$counts)
})

test_that("bad options are refused with the batch command's causes", {
  expect_error(kelvo_run(small_study(), spatial = "far"), 'the spatial threshold "far" is not a number', fixed = TRUE)
  expect_error(kelvo_run(small_study(), time_window = "20m"), "has no Time column")
  expect_error(kelvo_run(small_study(), contacts = TRUE), "contacts need a time window")
  expect_error(kelvo_run(small_study(x = c(0, 1000, 2000, 3000)), spatial = 0, temporal = 101),
               "no herd can be formed")
  expect_error(kelvo_run(small_study(time = c("a", "b", "c", "d")), time_window = "1h"),
               'column time, row 1: "a" is not an instant', fixed = TRUE)
  expect_error(kelvo_run(small_study(time = c(1, 2, 3, 4)), time_window = "1h"), "date-times (POSIXct", fixed = TRUE)
  times <- as.POSIXct(c("2020-01-01 00:00", NA, "2020-01-01 00:10", "2020-01-01 00:20"), tz = "UTC")
  expect_error(kelvo_run(small_study(time = times), time_window = "1h"), "column time, row 2 is missing")
  result <- kelvo_run(read_study(sample_study))
  expect_error(kelvo_permute(result, null = "shuffle", iterations = 10), "no null model is named")
})

test_that("fusion options are checked as the batch command checks them, and need contacts", {
  timed <- small_study(time = as.POSIXct(c("2020-01-01 00:00", "2020-01-01 00:10", "2020-01-01 00:00",
                                           "2020-01-01 00:10"), tz = "UTC"))
  cases <- list(
    list(list(time_window = "1h", fusion_gap = "1h"), "fusion_gap and fusion_min_contacts need contacts = TRUE"),
    list(list(time_window = "1h", fusion_min_contacts = 2), "fusion_gap and fusion_min_contacts need contacts = TRUE"),
    list(list(fusion_gap = 90), 'the fusion gap 90 is not a duration such as "130m", "90s" or "2h"'),
    list(list(fusion_gap = ""), 'the fusion gap "" is not a duration'),
    list(list(fusion_gap = "soon"), 'the fusion gap "soon" is not a duration such as 90s, 20m or 2h'),
    list(list(fusion_gap = "0s"), 'the fusion gap "0s" is not more than zero'),
    list(list(fusion_min_contacts = 0), "fusion_min_contacts 0 is outside 1 to 18446744073709551615"),
    list(list(fusion_min_contacts = 2.5), "fusion_min_contacts 2.5 is not a whole number"))
  for (case in cases) {
    options <- utils::modifyList(list(time_window = "1h", contacts = TRUE), case[[1]])
    if (!is.null(case[[1]]$time_window)) options$contacts <- FALSE
    expect_error(do.call(kelvo_run, c(list(timed), options)), case[[2]], fixed = TRUE)
  }
})

test_that("instants in any zone are taken in UTC", {
  start <- as.POSIXct("2020-01-01 00:00:00", tz = "UTC")
  minutes <- (0:59) * 60
  frame <- data.frame(id = rep(1:2, each = 60), date = 5, x = 0, y = 0)
  firsts <- list()
  for (zone in c("UTC", "America/St_Johns")) {
    frame$time <- c(start + minutes, start + minutes + 7 * 60)
    attr(frame$time, "tzone") <- zone
    result <- kelvo_run(frame, time_window = "3m", contacts = TRUE)
    firsts[[zone]] <- unlist(result$contacts[1, c("time1", "time2")])
  }
  expect_identical(unname(firsts[[1]]), c("2020-01-01T00:04:00Z", "2020-01-01T00:07:00Z"))
  expect_identical(firsts[[1]], firsts[[2]])
})

test_that("an interrupt stops the work, and the engine stays usable", {
  set.seed(3)
  n <- 3e6
  crowded <- data.frame(id = sample(1:400, n, TRUE), date = sample(1:3, n, TRUE), x = runif(n, 0, 1000),
                        y = runif(n, 0, 1000))
  # An elapsed time limit is heard where R looks for Ctrl-C.
  outcome <- tryCatch({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    kelvo_run(crowded, spatial = 500)
    "completed"
  }, interrupt = function(e) "interrupted", error = function(e) conditionMessage(e))
  setTimeLimit()
  expect_identical(outcome, "interrupted")
  expect_s3_class(kelvo_run(read_study(sample_study)), "kelvo_result")
})

test_that("permutation arguments are checked as the batch command checks them", {
  result <- kelvo_run(read_study(sample_study))
  cases <- list(
    list(list(iterations = 0), "iterations 0 is outside 1 to 4294967295"),
    list(list(iterations = 2.7), "iterations 2.7 is not a whole number"),
    list(list(iterations = 1e30), "is outside 1 to 4294967295"),
    list(list(seed = -1), "the seed -1 is not a whole number"),
    list(list(seed = NA), "the seed is not a whole number"),
    list(list(seed = "18446744073709551616"), "the seed 18446744073709551616 is outside"),
    list(list(null = "trajectory", block_days = -1), "block_days -1 is not a whole number"),
    list(list(null = "trajectory", block_days = 2.5), "block_days 2.5 is not a whole number"),
    list(list(null = "trajectory", block_days = 2^32), "block_days 4294967296 is outside 0 to 4294967295"),
    list(list(block_days = 7), paste("blocks of days keep day tracks within a part of the study under the",
                                     "trajectory null only, not the within-date null")),
    list(list(null = "trajectory", time_zone = "Mars/Olympus"), "unknown time zone \"Mars/Olympus\": expected an IANA"),
    list(list(null = "trajectory", time_zone = ""), "time_zone \"\" is not the name of a time zone"),
    list(list(null = "trajectory", time_zone = 7), "time_zone 7 is not the name of a time zone"),
    list(list(null = "trajectory", time_zone = c("UTC", "UTC")), "time_zone c(\"UTC\", \"UTC\") is not the name"),
    list(list(null = "within-date-fixes", time_zone = "America/Edmonton"),
         "a time zone moves day tracks by local calendar days under the trajectory null only")
  )
  for (case in cases) {
    expect_error(do.call(kelvo_permute, c(list(result), case[[1]])), case[[2]], fixed = TRUE)
  }
  big <- kelvo_permute(result, iterations = 5, seed = "18446744073709551615")
  expect_match(big$accumulators, "seed,18446744073709551615", fixed = TRUE)
})

test_that("names follow the rules of a names file", {
  study <- read_study(sample_study)
  expect_error(kelvo_run(study, names = data.frame(ID = c(3, 3), name = c("a", "b"))), "3 has two names")
  nodes <- kelvo_run(study, names = data.frame(ID = factor(c(10, 11)), name = c("ten", NA)))$nodes
  expect_identical(nodes$name[nodes$ID %in% c(1, 10, 11)], c("1", "ten", "11"))
  latin <- iconv("\u00c7\u00e0", "UTF-8", "latin1")
  nodes <- kelvo_run(study, names = stats::setNames(latin, "3"))$nodes
  expect_identical(nodes$name[nodes$ID == 3], "\u00c7\u00e0")
})

test_that("writing needs a folder and refuses names differing in letter case", {
  result <- kelvo_run(read_study(sample_study))
  expect_error(kelvo_write(result, ""), "is not the name of a folder")
  expect_error(kelvo_write(result, NA), "is not the name of a folder")
  folder <- tempfile("case-")
  dir.create(folder)
  writeLines("mine", file.path(folder, "percent.CSV"))
  expect_error(kelvo_write(result, folder, replace = TRUE), "only in letter case")
  expect_identical(list.files(folder), "percent.CSV")
})

test_that("a study file's Time column read as text is taken, and a run without a window has none", {
  frame <- data.frame(id = rep(1:2, each = 12), date = 5, x = 0, y = 0,
                      time = rep(sprintf("2020-01-01T00:%02d:00Z", 0:11), 2))
  timed <- kelvo_run(frame, time_window = "1m")
  expect_identical(timed$time_window, "1m")
  expect_null(kelvo_run(frame)$time_window)
  expect_error(kelvo_run(frame, time_window = 20), "not a duration")
})

test_that("an export held as a data frame keeps round numbers, zones and milliseconds", {
  instants <- as.POSIXct("2020-06-01 12:00:00.250", tz = "UTC") + (0:23) * 1800
  attr(instants, "tzone") <- "America/St_Johns"
  export <- data.frame(id = rep(c("a", "b"), each = 24), time = c(instants, instants),
                       east = c(700000 + (0:23) * 10, 700100 + (0:23) * 10), north = 5500000)
  imported <- kelvo_import(export, format = "columns",
                           columns = list(id = "id", time = "time", x = "east", y = "north"))
  expect_equal(imported$study$x[1:2], c(700000, 700010))
  expect_identical(format(imported$study$time[1], "%Y-%m-%d %H:%M:%OS3", tz = "UTC"), "2020-06-01 12:00:00.250")
})

test_that("integer64 columns are read as their numbers", {
  skip_if_not_installed("bit64")
  frame <- read_study(sample_study)
  plain <- kelvo_run(frame)
  frame$ID <- bit64::as.integer64(frame$ID)
  expect_identical(kelvo_run(frame)$ids, plain$ids)
  frame$ID[1] <- bit64::as.integer64("3000000001")
  expect_error(kelvo_run(frame), "column id, row 1: 3000000001 rounds to a value outside the 32-bit")
})

test_that("threads are 0 or NULL for one per core, or a whole number up to 4096", {
  frame <- read_study(sample_study)
  result <- kelvo_run(frame)
  cases <- list(
    list(-1, "threads -1 is outside 0 (one per core) to 4096"),
    list(1e9, "threads 1000000000 is outside 0 (one per core) to 4096"),
    list(NA, "threads NA is not a whole number"),
    list(NA_integer_, "threads NA_integer_ is not a whole number"),
    list(2.5, "threads 2.5 is not a whole number"),
    list("two", "threads \"two\" is not a whole number"),
    list(c(1, 2), "threads c(1, 2) is not a whole number"),
    list(TRUE, "threads TRUE is not a whole number")
  )
  for (case in cases) {
    expect_error(kelvo_run(frame, threads = case[[1]]), case[[2]], fixed = TRUE)
    expect_error(kelvo_permute(result, iterations = 5, threads = case[[1]]), case[[2]], fixed = TRUE)
  }
  for (threads in list(0, NULL, 1L, 3, "2")) {
    expect_identical(kelvo_run(frame, threads = threads)$counts, result$counts)
    expect_s3_class(kelvo_permute(result, iterations = 5, threads = threads), "kelvo_permutation")
  }
})

test_that("integer64 values stand for their numbers everywhere a number is taken", {
  skip_if_not_installed("bit64")
  study <- read_study(sample_study)
  plain <- kelvo_run(study, names = data.frame(ID = c(3, 4), name = c("c", "d")), threads = 2)
  given <- kelvo_run(study, names = data.frame(ID = bit64::as.integer64(c(3, 4)), name = c("c", "d")),
                     threads = bit64::as.integer64(2), spatial = bit64::as.integer64(200))
  expect_identical(given$nodes, plain$nodes)
  seed <- bit64::as.integer64("9223372036854775807")
  expect_match(kelvo_permute(given, iterations = 5, seed = seed)$accumulators, "seed,9223372036854775807",
               fixed = TRUE)
})

test_that("integer64 values are refused without bit64, naming where they are", {
  # A library of kelvo and what it needs, without bit64, for a session of its own.
  library <- tempfile("library-")
  dir.create(library)
  for (package in c("kelvo", "Rcpp")) file.symlink(find.package(package), file.path(library, package))
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(kelvo)",
    "if (requireNamespace('bit64', quietly = TRUE)) { cat('bit64 is there'); quit() }",
    "wide <- function(x) structure(as.double(x), class = 'integer64')",
    "frame <- data.frame(id = c(1, 1, 2, 2), date = 5, x = c(0, 10, 5, 15), y = 0)",
    "try_it <- function(expr) writeLines(tryCatch({ force(expr); 'no error' }, error = conditionMessage))",
    "try_it(kelvo_run(within(frame, x <- wide(x))))",
    "try_it(kelvo_run(within(frame, id2 <- wide(id))))",
    "names <- data.frame(ID = 1, name = 'a')",
    "names$ID <- wide(1)",
    "try_it(kelvo_run(frame, names = names))",
    "try_it(kelvo_run(frame, threads = wide(1)))"
  ), script)
  output <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE, stderr = TRUE,
                    env = c(paste0("R_LIBS=", library), paste0("R_LIBS_SITE=", library),
                            paste0("R_LIBS_USER=", library)))
  if (identical(output, "bit64 is there")) skip("bit64 is installed with R itself")
  expect_identical(output, paste(c("column x", "column id2", "the names' ID column", "threads"),
                                 "holds integer64 values (package bit64), which cannot be read without bit64:",
                                 "install it (Debian: r-cran-bit64) or give plain numbers"))
})

# An export as Movebank gives it: two animals, a fix every hour from 2020-01-01.
movebank_frame <- function(n = 40) {
  hours <- (seq_len(n) - 1) %% 20
  data.frame(`individual-local-identifier` = rep(c("a", "b"), c(n %/% 2, n - n %/% 2)),
             timestamp = sprintf("2020-01-01 %02d:00:00.000", hours),
             `location-long` = -52.7 + (seq_len(n) - 1) * 1e-4, `location-lat` = 47.5 + (seq_len(n) - 1) * 1e-4,
             check.names = FALSE, stringsAsFactors = FALSE)
}

with_values <- function(frame, column, rows, values) {
  frame[[column]][rows] <- values
  frame
}

test_that("an import's faults name the data frame's row and column, not a temporary file", {
  lines <- with_values(cbind(movebank_frame(), comment = ""), "comment", c(2, 3), c("one\ntwo", "a\nb\nc"))
  cases <- list(
    list(with_values(movebank_frame(), "location-long", 6, "abc"),
         "the data frame, row 6, column \"location-long\": cannot read \"abc\" as a number"),
    list(movebank_frame()[, -4], "the data frame has no column \"location-lat\"; the header has"),
    list(movebank_frame()[0, ], "no fix kept of the 0 rows of the data frame: the export has no rows"),
    list(with_values(movebank_frame(), "timestamp", 6, "yesterday"),
         "the data frame, row 6, column \"timestamp\": cannot read \"yesterday\" as a time"),
    # Texts spanning lines take the file's line count past the row count.
    list(with_values(lines, "timestamp", 6, "yesterday"),
         "the data frame, row 6, column \"timestamp\": cannot read \"yesterday\" as a time")
  )
  for (case in cases) {
    error <- expect_error(kelvo_import(case[[1]]), class = "kelvo_error")
    expect_true(startsWith(conditionMessage(error), case[[2]]), info = conditionMessage(error))
  }
})

test_that("the rows an import drops are told as a warning", {
  frame <- with_values(movebank_frame(), "location-long", c(4, 8, 10), c(NA, 500, NA))
  warnings <- character()
  study <- withCallingHandlers(kelvo_import(frame)$study, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_equal(nrow(study), 37)
  expect_identical(warnings, paste("3 of the 40 rows of the data frame were dropped: no location 2 (first: row 4);",
                                   "location out of range 1 (first: row 8)"))
  export <- tempfile(fileext = ".csv")
  utils::write.csv(frame, export, row.names = FALSE, na = "")
  expect_warning(kelvo_import(export), paste0("3 of the 40 rows of \"", export, "\" were dropped: no location 2 ",
                                              "(first: line 5); location out of range 1 (first: line 9)"), fixed = TRUE)
  unreadable <- with_values(movebank_frame(), "location-lat", 12, "north")
  expect_warning(kelvo_import(unreadable, skip_bad_rows = TRUE),
                 paste("1 of the 40 rows of the data frame were dropped: unreadable 1 (first: the data frame, row 12,",
                       "column \"location-lat\": cannot read \"north\""), fixed = TRUE)
  expect_no_warning <- function(expr) expect_identical(withCallingHandlers(
    { force(expr); "none" }, warning = function(w) stop(conditionMessage(w))), "none")
  expect_no_warning(kelvo_import(movebank_frame()))
})

test_that("texts of a time column are read as the batch command reads a study's Time column", {
  start <- as.POSIXct("2020-01-01 00:00:00", tz = "UTC")
  instants <- c(start + (0:11) * 60, start + (0:11) * 60 + 150.25)
  frame <- data.frame(id = rep(1:2, each = 12), date = 5, x = 0, y = 0)
  expected <- kelvo_run(within(frame, time <- instants), time_window = "2m", contacts = TRUE)$contacts
  expect_gt(nrow(expected), 0)
  utc <- format(instants, "%Y-%m-%dT%H:%M:%OS3", tz = "UTC")
  local <- format(instants, "%Y-%m-%d %H:%M:%OS3", tz = "Etc/GMT+3")  # three hours behind UTC
  for (texts in list(paste0(utc, "Z"), utc, paste0(local, "-03:00"), paste0(local, "-0300"))) {
    result <- kelvo_run(within(frame, time <- texts), time_window = "2m", contacts = TRUE)
    expect_identical(result$contacts, expected, info = texts[1])
  }
  expect_error(kelvo_run(within(frame, time <- rep("2020-01-01", 24)), time_window = "2m"),
               "column time, row 1: \"2020-01-01\" is not an instant", fixed = TRUE)
})

test_that("fixes repeated at one instant are counted and warned of", {
  frame <- data.frame(id = c(7, 8, 7, 8), date = 1, x = c(0, 1, 0, 1), y = 0,
                      time = as.POSIXct("2020-01-01 10:00:00", tz = "UTC"))
  expect_warning(result <- kelvo_run(frame, spatial = 5, temporal = 0, time_window = "20m"),
                 "2 fixes repeat an earlier fix of the same individual at the same instant, the first at record 3",
                 fixed = TRUE)
  expect_identical(result$counts[["7", "8"]], 4L)
})

test_that("under a time window only the trajectory null is taken", {
  frame <- data.frame(id = c(1, 2, 1, 2), date = c(1, 1, 2, 2), x = c(0, 1, 0, 1), y = 0,
                      time = as.POSIXct(c("2020-01-01 10:00:00", "2020-01-01 10:05:00",
                                          "2020-01-02 10:00:00", "2020-01-02 10:05:00"), tz = "UTC"))
  result <- kelvo_run(frame, spatial = 5, temporal = 0, time_window = "20m")
  for (null in c("within-date", "within-date-fixes")) {
    expect_error(kelvo_permute(result, null = null, iterations = 5), "two animals on one collar schedule",
                 class = "kelvo_error")
  }
  expect_s3_class(kelvo_permute(result, null = "trajectory", iterations = 5), "kelvo_permutation")
})
