studies <- function() {
  found <- list(list(path = sample_study, spatial = "200"))
  for (study in list(c("caribou.csv", "50"), c("buffalo.csv", "500"), c("elk2010.csv", "500"))) {
    path <- file.path(data_folder, study[1])
    if (nzchar(data_folder) && file.exists(path)) found[[length(found) + 1]] <- list(path = path, spatial = study[2])
  }
  found
}

test_that("a run equals the batch command's files value for value", {
  for (study in studies()) {
    out <- run_cli("--input", study$path, "--spatial", study$spatial, "--quiet", "--edges", "edges.csv",
                   "--nodes", "nodes.csv", "--herd-list", "herd-list.csv")
    result <- kelvo_run(read_study(study$path), spatial = as.numeric(study$spatial), temporal = 50)
    expect_equal(unname(result$counts), matrix_file(file.path(out, "Kelvo1.csv")), ignore_attr = TRUE,
                 info = study$path)
    expect_identical(unname(result$percent), matrix_file(file.path(out, "PERCENT.csv")), info = study$path)
    expect_equal(unname(result$similar), matrix_file(file.path(out, "SIMILAR.csv")), ignore_attr = TRUE)
    expect_identical(result$edges, file_table(file.path(out, "edges.csv"), c("name1", "name2")))
    expect_identical(result$nodes, file_table(file.path(out, "nodes.csv"), c("name", "herds")))
    expect_identical(result$herds, file_table(file.path(out, "herd-list.csv"), c("templates", "members", "names")))
  }
})

test_that("written files are the batch command's bytes, and kept unless replace is asked for", {
  out <- run_cli("--input", sample_study, "--quiet", "--edges", "Kelvo1_edges.csv", "--nodes", "Kelvo1_nodes.csv",
                 "--graphml", "Kelvo1.graphml", "--herd-list", "Kelvo1_herds.csv")
  result <- kelvo_run(read_study(sample_study))
  mine <- tempfile("mine-")
  kelvo_write(result, mine)
  for (name in c("Kelvo1.csv", "PERCENT.csv", "SIMILAR.csv", "HERDS.csv", "Kelvo1_edges.csv", "Kelvo1_nodes.csv",
                 "Kelvo1.graphml", "Kelvo1_herds.csv")) {
    expect_identical(readBin(file.path(mine, name), "raw", 1e7), readBin(file.path(out, name), "raw", 1e7),
                     info = name)
  }
  other <- kelvo_run(read_study(sample_study), spatial = 100)
  before <- readBin(file.path(mine, "Kelvo1.csv"), "raw", 1e7)
  expect_error(kelvo_write(other, mine), "exists already")
  expect_identical(readBin(file.path(mine, "Kelvo1.csv"), "raw", 1e7), before)
  kelvo_write(other, mine, replace = TRUE)
  expect_false(identical(readBin(file.path(mine, "Kelvo1.csv"), "raw", 1e7), before))
})

test_that("an import with a time window, names and contacts equals the batch command", {
  export <- file.path(data_folder, "caribou_movebank.csv")
  if (!nzchar(data_folder) || !file.exists(export)) skip("no caribou export")
  imported <- run_cli("import", "--from", export, "--out", "caribou.csv")
  study <- kelvo_import(export)
  on_file <- utils::read.csv(file.path(imported, "caribou.csv"))
  expect_identical(names(study$study), c("id", "date", "id2", "x", "y", "time"))
  expect_equal(study$study$x, on_file$X)
  expect_equal(format(study$study$time, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC"), on_file$Time)

  out <- run_cli("--input", file.path(imported, "caribou.csv"), "--spatial", "50", "--time-window", "20m", "--quiet",
                 "--names", file.path(imported, "caribou_ids.csv"), "--edges", "edges.csv", "--nodes", "nodes.csv",
                 "--contacts", "contacts.csv", "--fusions", "fusions.csv")
  result <- kelvo_run(study$study, spatial = 50, time_window = "20m", names = study$ids, contacts = TRUE)
  expect_identical(result$time_window, "20m")
  expect_equal(unname(result$counts), matrix_file(file.path(out, "Kelvo1.csv")), ignore_attr = TRUE)
  expect_identical(result$edges, file_table(file.path(out, "edges.csv"), c("name1", "name2")))
  expect_identical(result$nodes, file_table(file.path(out, "nodes.csv"), c("name", "herds")))
  expect_identical(result$contacts, file_table(file.path(out, "contacts.csv")))
  expect_identical(result$fusions, file_table(file.path(out, "fusions.csv")))
})

test_that("a fusion gap and a least count of moments give the batch command's fusion file", {
  export <- file.path(data_folder, "caribou_movebank.csv")
  if (!nzchar(data_folder) || !file.exists(export)) skip("no caribou export")
  imported <- run_cli("import", "--from", export, "--time-zone", "America/St_Johns", "--out", "caribou.csv")
  study <- read_study(file.path(imported, "caribou.csv"))
  cases <- list(
    list(list(fusion_gap = "130m", fusion_min_contacts = 2), c("--fusion-gap", "130m", "--fusion-min-contacts", "2"),
         NA),
    list(list(fusion_min_contacts = 3), c("--fusion-min-contacts", "3"), "Fusion gap 6h: three times the median"),
    list(list(fusion_gap = "130m", fusion_min_contacts = 1000),
         c("--fusion-gap", "130m", "--fusion-min-contacts", "1000"),
         "The fusion file lists no event: the longest has 56 moments together, fewer than the 1000 asked for"))
  for (case in cases) {
    out <- run_cli("--input", file.path(imported, "caribou.csv"), "--spatial", "50", "--time-window", "20m",
                   "--quiet", "--fusions", "fusions.csv", case[[2]])
    told <- character()
    result <- withCallingHandlers(
      do.call(kelvo_run, c(list(study, spatial = 50, time_window = "20m", contacts = TRUE), case[[1]])),
      message = function(m) {
        told <<- c(told, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    if (is.na(case[[3]])) {
      expect_false(any(startsWith(told, "Fusion gap") | startsWith(told, "The fusion file")))
    } else {
      expect_true(any(startsWith(told, case[[3]])), info = paste(told, collapse = "\n"))
    }
    expect_identical(result$fusions, file_table(file.path(out, "fusions.csv")))
  }
})

test_that("permutation tests equal the batch command's null files", {
  for (null in c("within-date", "trajectory")) {
    out <- run_cli("--input", sample_study, "--quiet", "--permute", null, "--iterations", "200", "--seed", "7",
                   "--null", "null.csv")
    result <- kelvo_run(read_study(sample_study))
    test <- kelvo_permute(result, null = null, iterations = 200, seed = 7)
    expect_identical(test$pairs, file_table(file.path(out, "null.csv")), info = null)
    expect_identical(test$summary, file_table(file.path(out, "null.summary.csv")), info = null)
    expect_identical(test$accumulators, paste0(paste(readLines(file.path(out, "null.accumulators")),
                                                     collapse = "\n"), "\n"))
  }
})

# Six animals fixed every two hours by Edmonton's clock, 2021-03-06 to 2021-03-22, across
# its change to daylight saving on the 14th; 1 and 2 side by side. A study file with a Time
# column in UTC.
local_clock_study <- function(path) {
  lines <- "ID,Date,ID2,X,Y,Time"
  for (day in 6:22) {
    for (hour in seq(0, 22, by = 2)) {
      utc <- as.POSIXct(sprintf("2021-03-%02d %02d:10:00", day, hour), tz = "UTC") + (if (day < 14) 7 else 6) * 3600
      for (animal in 1:6) {
        x <- if (animal <= 2) 10 * day + animal else (animal * 37 + day * 53 + hour * 7) %% 120
        lines <- c(lines, sprintf("%d,202103%02d,0,%d,%d,%s", animal, day, x, (animal * 11 + hour * 13) %% 40,
                                  format(utc, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")))
      }
    }
  }
  writeLines(lines, path)
  path
}

test_that("a trajectory test in blocks of local days equals the batch command's", {
  study <- local_clock_study(tempfile("local-", fileext = ".csv"))
  out <- run_cli("--input", study, "--spatial", "30", "--time-window", "20m", "--quiet", "--permute", "trajectory",
                 "--iterations", "60", "--seed", "5", "--seed-block", "1", "--block-days", "7", "--time-zone",
                 "America/Edmonton", "--null", "null.csv")
  result <- kelvo_run(read_study(study), spatial = 30, time_window = "20m")
  test <- kelvo_permute(result, null = "trajectory", iterations = 60, seed = 5, block = 1, block_days = 7,
                        time_zone = "America/Edmonton")
  expect_identical(test$accumulators, paste0(paste(readLines(file.path(out, "null.accumulators")),
                                                   collapse = "\n"), "\n"))
  expect_match(test$accumulators, "\nblock_days,7\ntime_zone,America/Edmonton\n", fixed = TRUE)
  expect_identical(test$pairs, file_table(file.path(out, "null.csv")))
  expect_identical(test$summary, file_table(file.path(out, "null.summary.csv")))
  by_utc_days <- kelvo_permute(result, null = "trajectory", iterations = 60, seed = 5, block = 1, block_days = 7)
  expect_false(grepl("time_zone", by_utc_days$accumulators, fixed = TRUE))
})

test_that("as_igraph holds the pairs together and the templates", {
  skip_if_not_installed("igraph")
  result <- kelvo_run(read_study(sample_study))
  graph <- as_igraph(result)
  expect_equal(igraph::vcount(graph), length(result$ids))
  expect_equal(igraph::ecount(graph), sum(result$edges$dates_together > 0))
  expect_setequal(as.integer(igraph::V(graph)$name[igraph::V(graph)$template]), result$templates)
})

test_that("an export held as a data frame imports as its file", {
  export <- file.path(data_folder, "caribou_movebank.csv")
  if (!nzchar(data_folder) || !file.exists(export)) skip("no caribou export")
  from_file <- kelvo_import(export)
  frame <- utils::read.csv(export, colClasses = "character", check.names = FALSE, na.strings = character())
  from_frame <- kelvo_import(frame)
  expect_identical(from_frame, from_file)
})

test_that("an export of columns imports and runs as with the batch command", {
  export <- file.path(data_folder, "spatsoc_DT.csv")
  if (!nzchar(data_folder) || !file.exists(export)) skip("no spatsoc_DT.csv")
  imported <- run_cli("import", "--from", export, "--format", "columns", "--id-column", "ID", "--time-column",
                      "datetime", "--x-column", "X", "--y-column", "Y", "--out", "study.csv")
  out <- run_cli("--input", file.path(imported, "study.csv"), "--spatial", "50", "--time-window", "10m", "--quiet",
                 "--names", file.path(imported, "study_ids.csv"), "--edges", "edges.csv", "--nodes", "nodes.csv")
  study <- kelvo_import(export, format = "columns", columns = list(id = "ID", time = "datetime", x = "X", y = "Y"))
  result <- kelvo_run(study$study, spatial = 50, time_window = "10m", names = study$ids)
  expect_equal(unname(result$counts), matrix_file(file.path(out, "Kelvo1.csv")), ignore_attr = TRUE)
  expect_identical(result$edges, file_table(file.path(out, "edges.csv"), c("name1", "name2")))
  expect_identical(result$nodes, file_table(file.path(out, "nodes.csv"), c("name", "herds")))
})

test_that("a trajectory test that calls a shared moving range company says so and names block_days", {
  # Five animals at one spot that moves 1 km a day: every pair is together every day.
  grid <- expand.grid(animal = 1:5, day = 0:19)
  study <- data.frame(ID = grid$animal, Date = 20210301 + grid$day, X = 1000 * grid$day + grid$animal, Y = 0)
  result <- kelvo_run(study, spatial = 50, temporal = 0)
  expect_warning(kelvo_permute(result, null = "trajectory", iterations = 99), "block_days")
  expect_no_warning(kelvo_permute(result, null = "trajectory", iterations = 99, block_days = 5))
})

# Eight animals fixed every five minutes for six hours on each of three dates, in two herds
# that meet in the afternoon of the second date; each strays `spread` metres from its herd's
# spot and stands `apart` metres times its ID east of it; 8 is fixed 40 s after the others
# and misses a fix now and then. A study file with a Time column in UTC.
herd_study <- function(path, spread, apart = 0) {
  set.seed(3)
  lines <- "ID,Date,ID2,X,Y,Time"
  for (day in 1:3) {
    for (step in 0:71) {
      at <- as.POSIXct(sprintf("2020-06-0%d 10:00:00", day), tz = "UTC") + 300 * step
      for (animal in 1:8) {
        if (animal == 8 && step %% 7 == 3) next
        herd <- if (animal <= 4 || (day == 2 && step >= 40)) 0 else 1
        fixed <- at + if (animal == 8) 40 else 0
        x <- 500 * herd + step + apart * animal + rnorm(1, 0, spread)
        y <- 300 * herd + rnorm(1, 0, spread)
        lines <- c(lines, sprintf("%d,2020060%d,0,%.1f,%.1f,%s", animal, day, x, y,
                                  format(fixed, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")))
      }
    }
  }
  writeLines(lines, path)
  path
}

test_that("every data frame of a run equals the batch command's file", {
  names <- c("1" = "Ana, \"the first\"", "2" = " two;three ", "5" = "Zo\u00eb")
  names_file <- tempfile(fileext = ".csv")
  writeLines(enc2utf8(c("ID,name", sprintf("%s,\"%s\"", names(names), gsub("\"", "\"\"", names, fixed = TRUE)))),
             names_file, useBytes = TRUE)
  tables <- list(edges = c("edges.csv", "name1", "name2"), nodes = c("nodes.csv", "name", "herds"),
                 herds = c("herd-list.csv", "templates", "members", "names"), contacts = "contacts.csv",
                 fusions = "fusions.csv")
  cases <- list(
    list(study = "sample", options = list(spatial = 200), flags = c("--spatial", "200")),
    list(study = "herds", options = list(spatial = 40, time_window = "1m", contacts = TRUE),
         flags = c("--spatial", "40", "--time-window", "1m")),
    list(study = "herds", options = list(spatial = 40, time_window = "3m", contacts = TRUE, all_pairs = TRUE,
                                         names = names, fusion_gap = "20m", fusion_min_contacts = 2),
         flags = c("--spatial", "40", "--time-window", "3m", "--all-pairs", "--names", names_file, "--fusion-gap",
                   "20m", "--fusion-min-contacts", "2")),
    # Contacts and events of whole metres: the files' decimals read back as whole numbers.
    list(study = "whole-metres", options = list(spatial = 40, time_window = "1m", contacts = TRUE),
         flags = c("--spatial", "40", "--time-window", "1m")),
    # No two animals close at one moment: lists of contacts and events without rows.
    list(study = "apart", options = list(spatial = 40, time_window = "1m", contacts = TRUE),
         flags = c("--spatial", "40", "--time-window", "1m")))
  for (case in cases) {
    path <- switch(case$study, sample = sample_study,
                   herd_study(tempfile(fileext = ".csv"), spread = if (case$study == "whole-metres") 0 else 12,
                              apart = if (case$study == "apart") 100 else 0))
    wanted <- names(tables)
    if (!isTRUE(case$options$contacts)) wanted <- setdiff(wanted, c("contacts", "fusions"))
    outputs <- unlist(lapply(wanted, function(name) c(paste0("--", if (name == "herds") "herd-list" else name),
                                                      tables[[name]][1])))
    out <- run_cli("--input", path, "--quiet", case$flags, outputs)
    result <- suppressMessages(do.call(kelvo_run, c(list(read_study(path)), case$options)))
    info <- paste(case$study, paste(case$flags, collapse = " "))
    for (name in names(tables)) {
      if (!name %in% wanted) {
        expect_null(result[[name]], info = paste(info, name))
        next
      }
      expected <- file_table(file.path(out, tables[[name]][1]), tables[[name]][-1])
      expect_identical(result[[name]], expected, info = paste(info, name))
    }
    if (case$study == "whole-metres") expect_type(result$contacts$distance, "integer")
    if (case$study == "apart") expect_identical(c(nrow(result$contacts), nrow(result$fusions)), c(0L, 0L))
    mine <- tempfile("mine-")
    kelvo_write(result, mine)
    written <- c(edges = "Kelvo1_edges.csv", nodes = "Kelvo1_nodes.csv", herds = "Kelvo1_herds.csv",
                 contacts = "Kelvo1_contacts.csv", fusions = "Kelvo1_fusions.csv")
    for (name in wanted) {
      expect_identical(readBin(file.path(mine, written[[name]]), "raw", 1e7),
                       readBin(file.path(out, tables[[name]][1]), "raw", 1e7), info = paste(info, name))
    }
  }
})
