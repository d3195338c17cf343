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
    list(small_study()[0, ], "the study holds no record")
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
  expect_error(kelvo_run(small_study(), time_window = "20m"), "has no time column")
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
    list(list(seed = "18446744073709551616"), "the seed 18446744073709551616 is outside")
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
