# Loads the network files of the hand-built study (tests/support/network_fixture.h) with
# igraph and checks what it reads.
#
#   Rscript check_graphml.R FOLDER
#
# Exits with 77 (skipped) when igraph is not installed.

if (!requireNamespace("igraph", quietly = TRUE)) {
  cat("igraph is not installed (Debian: r-cran-igraph)\n")
  quit(status = 77)
}
folder <- commandArgs(trailingOnly = TRUE)[1]
check <- function(ok, what) if (!isTRUE(ok)) stop("not as written: ", what, call. = FALSE)

g <- igraph::read_graph(file.path(folder, "Kelvo1.graphml"), format = "graphml")
check(!igraph::is_directed(g), "undirected")
check(igraph::vcount(g) == 3, "3 nodes")
check(igraph::ecount(g) == 2, "2 edges")

v <- igraph::vertex_attr(g)
check(identical(v$id, c("12", "5", "31")), "node ids")
check(identical(v$ID, c(12, 5, 31)), "ID")
check(identical(v$name, c("Ama, the \"elder\"", "Bo & <Cy>", "31")), "names unescaped")
check(identical(v$template, c(TRUE, TRUE, FALSE)), "template as logical")
check(identical(v$herds, c("5;12", "5;12", "")), "herds")

e <- igraph::edge_attr(g)
ends <- igraph::ends(g, igraph::E(g))
check(identical(v$id[match(ends[, 1], v$name)], c("12", "5")), "edge sources")
check(identical(e$sri, c(0.25, 1 / 3)), "sri")
check(identical(e$hwi, c(1 / 3, 0.5)), "hwi")
check(identical(e$percent_1_with_2, c(23.333334, 9.523809)), "percent_1_with_2")

# The edge file read by read.csv holds the same values.
edges <- read.csv(file.path(folder, "Kelvo1_edges.csv"), colClasses = c(name1 = "character", name2 = "character"))
for (column in names(edges)) {
  check(isTRUE(all.equal(edges[[column]], e[[column]], tolerance = 0)), paste("edge file column", column))
}
nodes <- read.csv(file.path(folder, "Kelvo1_nodes.csv"), colClasses = c(name = "character", herds = "character"))
check(identical(nodes$name, v$name), "node file names")
check(identical(nodes$template == 1, v$template), "node file templates")

cat("igraph", as.character(packageVersion("igraph")), "reads the GraphML file as written\n")
