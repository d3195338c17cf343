#!/usr/bin/env Rscript
# Loads the network files of a run into R and igraph and shows a summary.
#
#   Rscript load_network.R FOLDER              # Kelvo1_edges.csv, Kelvo1_nodes.csv, Kelvo1.graphml
#   Rscript load_network.R EDGES.csv NODES.csv GRAPH.graphml
#
# Needs igraph (Debian: r-cran-igraph; elsewhere install.packages("igraph")).

suppressPackageStartupMessages(library(igraph))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 1) {
  files <- file.path(args, c("Kelvo1_edges.csv", "Kelvo1_nodes.csv", "Kelvo1.graphml"))
} else if (length(args) == 3) {
  files <- args
} else {
  stop("usage: Rscript load_network.R FOLDER | EDGES.csv NODES.csv GRAPH.graphml", call. = FALSE)
}

# Names and herd lists are text; a name such as "NA" stays a name.
edges <- read.csv(files[1], colClasses = c(name1 = "character", name2 = "character"), na.strings = character(0))
nodes <- read.csv(files[2], colClasses = c(name = "character", herds = "character"), na.strings = character(0))

# igraph keeps the vertex names in the attribute "name": there it gets the IDs (the first
# column), and the animals' names become the labels plots show.
vertices <- nodes
names(vertices)[names(vertices) == "name"] <- "label"
together <- edges[edges$dates_together > 0, ]
g <- graph_from_data_frame(together, directed = FALSE, vertices = vertices)

# The same network from the GraphML file; there "name" holds the animals' names and "id"
# the IDs.
from_graphml <- read_graph(files[3], format = "graphml")

cat(vcount(g), "individuals,", ecount(g), "pairs seen together\n")
cat("GraphML:", vcount(from_graphml), "nodes,", ecount(from_graphml), "edges\n")

cat("\nStrongest associations by the simple ratio index:\n")
strongest <- together[order(-together$sri, -together$hwi), c("ID1", "ID2", "name1", "name2", "dates_together", "sri", "hwi")]
print(head(strongest, 5), row.names = FALSE)

# Node strength: the sum of a node's SRI over its edges.
V(g)$strength <- strength(g, weights = E(g)$sri)
cat("\nIndividuals by strength (sum of SRI):\n")
by_strength <- order(-V(g)$strength)
print(head(data.frame(ID = V(g)$name, label = V(g)$label, strength = V(g)$strength)[by_strength, ], 5), row.names = FALSE)

templates <- nodes$ID[nodes$template == 1]
cat("\n", length(templates), " templates; the herds of the first ones:\n", sep = "")
herds <- strsplit(nodes$herds, ";", fixed = TRUE)
for (template in head(templates, 5)) {
  members <- nodes$ID[vapply(herds, function(ids) as.character(template) %in% ids, logical(1))]
  cat("  template ", template, ": ", length(members), " members: ", paste(members, collapse = " "), "\n", sep = "")
}
