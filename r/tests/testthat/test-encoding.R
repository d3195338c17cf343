# Texts outside ASCII in and out of the engine, in any locale: the suite also runs in the C
# locale, where R's own file functions cannot name "\u00c7" and a string R makes from the
# engine's bytes without their encoding shows them as "<c3><87>".

accented <- "\u00c7\u00e0"

# The same bytes as a string of the session's encoding, which R's file functions take as
# they are in any locale.
as_bytes <- function(text) rawToChar(charToRaw(text))

# Names of files as the UTF-8 they are on the disk.
listed <- function(folder) {
  names <- list.files(as_bytes(folder))
  Encoding(names) <- "UTF-8"
  names
}

write_utf8 <- function(lines, path) {
  connection <- file(as_bytes(path), "wb")
  on.exit(close(connection))
  writeLines(lines, connection, useBytes = TRUE)
}

test_that("a folder named outside ASCII is written and named in errors", {
  result <- kelvo_run(read_study(sample_study))
  parent <- tempfile("encoding-")
  dir.create(parent)
  folder <- file.path(parent, paste0("dossier-", accented))
  kelvo_write(result, folder)
  expect_identical(listed(parent), paste0("dossier-", accented))
  expect_true("Kelvo1.csv" %in% listed(folder))
  expect_error(kelvo_write(result, folder), "exists already", class = "kelvo_error")
  blocked <- file.path(parent, paste0("fichier-", accented))
  write_utf8("a file", blocked)
  error <- expect_error(kelvo_write(result, file.path(blocked, "out")), class = "kelvo_error")
  expect_identical(Encoding(conditionMessage(error)), "UTF-8")
  expect_match(conditionMessage(error), paste0("cannot make the folder ", blocked, "/out"), fixed = TRUE)
})

test_that("names outside ASCII come back as they were given, from every source", {
  study <- read_study(sample_study)
  folder <- tempfile("names-")
  dir.create(folder)
  path <- file.path(folder, paste0("noms-", accented, ".csv"))
  write_utf8(c("ID,name", paste0("3,", accented), "4,\u00e9t\u00e9"), path)
  native <- as_bytes(accented)  # as read.csv() gives a UTF-8 file's text in the C locale
  latin1 <- iconv(accented, "UTF-8", "latin1")
  for (names in list(path, stats::setNames(c(accented, "\u00e9t\u00e9"), c("3", "4")),
                     data.frame(ID = c(3, 4), name = c(native, "\u00e9t\u00e9")),
                     data.frame(ID = c(3, 4), name = c(latin1, "\u00e9t\u00e9")))) {
    result <- kelvo_run(study, names = names)
    expect_identical(result$nodes$name[result$nodes$ID %in% c(3, 4)], c(accented, "\u00e9t\u00e9"))
    expect_identical(unique(Encoding(grep(accented, result$herds$names, fixed = TRUE, value = TRUE))), "UTF-8")
  }
  expect_identical(kelvo_read_names(path)$name, c(accented, "\u00e9t\u00e9"))
  expect_error(kelvo_run(study, names = data.frame(ID = c(3, 3), name = c(accented, "b"))),
               paste0("3 has two names, \"", accented, "\" on line 2"), fixed = TRUE)
  expect_error(kelvo_read_names(file.path(folder, paste0("absent-", accented, ".csv"))),
               paste0("absent-", accented, ".csv"), fixed = TRUE)
})

test_that("an export with texts outside ASCII imports from a data frame and from its file", {
  times <- as.POSIXct("2020-06-01 00:00:00", tz = "UTC") + (0:11) * 3600
  export <- data.frame(animal = rep(c(accented, "\u00e9t\u00e9"), each = 12), instant = c(times, times),
                       east = c(700000 + (0:11) * 10, 700050 + (0:11) * 10), north = 5500000)
  names(export)[1] <- "identit\u00e9"
  columns <- list(id = "identit\u00e9", time = "instant", x = "east", y = "north")
  from_frame <- kelvo_import(export, format = "columns", columns = columns)
  expect_identical(from_frame$ids$name, c(accented, "\u00e9t\u00e9"))

  folder <- tempfile("export-")
  dir.create(folder)
  path <- file.path(folder, paste0("suivi-", accented, ".csv"))
  write_utf8(c(paste0("identit\u00e9,instant,east,north"),
               paste0(export[[1]], ",", format(export$instant, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC"), ",",
                      format(export$east, scientific = FALSE), ",", format(export$north, scientific = FALSE))), path)
  from_file <- kelvo_import(path, format = "columns", columns = columns)
  expect_identical(from_file$ids, from_frame$ids)
  lines <- readLines(as_bytes(path), encoding = "UTF-8")
  write_utf8(c(lines, paste0(accented, ",2020-06-01T13:00:00Z,,5500000")), path)
  expect_warning(kelvo_import(path, format = "columns", columns = columns),
                 paste0("1 of the 25 rows of \"", path, "\" were dropped: no location 1 (first: line 26)"),
                 fixed = TRUE)
  expect_error(kelvo_import(path, format = "columns", columns = list(id = "nom", time = "instant", x = "east", y = "north")),
               paste0("suivi-", accented, ".csv\" has no column \"nom\"; the header has \"identit\u00e9\""),
               fixed = TRUE)
})
