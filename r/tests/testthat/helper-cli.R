# The batch command and the studies the results are compared with.
cli_path <- Sys.getenv("KELVO_CLI")
sample_study <- Sys.getenv("KELVO_SAMPLE")
data_folder <- Sys.getenv("KELVO_DATA")

# Runs kelvo-cli with `args` in a new folder; returns the folder.
run_cli <- function(...) {
  if (!nzchar(cli_path)) skip("KELVO_CLI names no batch command")
  folder <- tempfile("cli-")
  dir.create(folder)
  old <- setwd(folder)
  on.exit(setwd(old))
  output <- suppressWarnings(system2(cli_path, c(...), stdout = TRUE, stderr = TRUE))
  status <- attr(output, "status")
  if (!is.null(status) && status != 0) stop(paste(output, collapse = "\n"))
  folder
}

# A result matrix file as numbers: its lines after the header without their label.
matrix_file <- function(path) {
  lines <- readLines(path)[-1]
  lines <- lines[nzchar(lines)]
  rows <- lapply(strsplit(lines, ",", fixed = TRUE), function(items) as.numeric(items[-1]))
  unname(do.call(rbind, rows))
}

file_table <- function(path, text_columns = character()) {
  header <- strsplit(readLines(path, n = 1), ",", fixed = TRUE)[[1]]
  classes <- ifelse(header %in% text_columns, "character", NA)
  utils::read.csv(path, colClasses = classes, na.strings = character(), check.names = FALSE,
                  stringsAsFactors = FALSE, encoding = "UTF-8")
}

read_study <- function(path) utils::read.csv(path)
