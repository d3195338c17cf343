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
