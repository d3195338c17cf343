#!/usr/bin/env python3
"""Loads the network files of a run into pandas and networkx and shows a summary.

    python3 load_network.py FOLDER                        # Kelvo1_edges.csv, Kelvo1_nodes.csv, Kelvo1.graphml
    python3 load_network.py EDGES.csv NODES.csv GRAPH.graphml

Needs pandas and networkx (Debian: python3-pandas python3-networkx).
"""

import sys
from pathlib import Path

import networkx as nx
import pandas as pd

if len(sys.argv) == 2:
    folder = Path(sys.argv[1])
    edges_file, nodes_file, graphml_file = (
        folder / "Kelvo1_edges.csv",
        folder / "Kelvo1_nodes.csv",
        folder / "Kelvo1.graphml",
    )
elif len(sys.argv) == 4:
    edges_file, nodes_file, graphml_file = (Path(name) for name in sys.argv[1:])
else:
    sys.exit(__doc__)

# Names and herd lists are text: read them as such, and keep a name such as "NA" a name
# and an empty herd list empty.
text = {"name": str, "name1": str, "name2": str, "herds": str}
edges = pd.read_csv(edges_file, dtype=text, keep_default_na=False, float_precision="round_trip")
nodes = pd.read_csv(nodes_file, dtype=text, keep_default_na=False)

# The network from the two lists: one node per individual, keyed by its ID, one edge per
# pair seen together, with every column as an attribute.
together = edges[edges["dates_together"] > 0]
graph = nx.from_pandas_edgelist(together, "ID1", "ID2", edge_attr=True)
graph.add_nodes_from(nodes.set_index("ID").to_dict("index").items())

# The same network from the GraphML file; there the nodes are keyed by the ID as text.
from_graphml = nx.read_graphml(graphml_file)

print(f"{graph.number_of_nodes()} individuals, {graph.number_of_edges()} pairs seen together")
print(f"GraphML: {from_graphml.number_of_nodes()} nodes, {from_graphml.number_of_edges()} edges")

print("\nStrongest associations by the simple ratio index:")
strongest = together.sort_values(["sri", "hwi"], ascending=False).head(5)
print(strongest[["ID1", "ID2", "name1", "name2", "dates_together", "sri", "hwi"]].to_string(index=False))

# Node strength: the sum of a node's SRI over its edges.
strength = dict(graph.degree(weight="sri"))
nodes["strength"] = nodes["ID"].map(strength)
print("\nIndividuals by strength (sum of SRI):")
print(nodes.sort_values("strength", ascending=False)[["ID", "name", "dates", "strength"]].head(5).to_string(index=False))

templates = nodes.loc[nodes["template"] == 1, "ID"]
print(f"\n{len(templates)} templates; the herds of the first ones:")
herds = nodes["herds"].str.split(";")
for template in templates.head(5):
    members = nodes.loc[herds.apply(lambda ids: str(template) in ids), "ID"]
    print(f"  template {template}: {len(members)} members: {' '.join(map(str, members))}")
