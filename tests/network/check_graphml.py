"""Loads the network files of the hand-built study (tests/support/network_fixture.h)
with networkx and checks what it reads.

    check_graphml.py FOLDER

Exits with 77 (skipped) when networkx is not installed.
"""

import csv
import sys
from pathlib import Path

try:
    import networkx as nx
except ImportError:
    print("networkx is not installed (Debian: python3-networkx)")
    sys.exit(77)

folder = Path(sys.argv[1])
graph = nx.read_graphml(folder / "Kelvo1.graphml")

assert not graph.is_directed()
assert graph.number_of_nodes() == 3, graph.number_of_nodes()
assert graph.number_of_edges() == 2, graph.number_of_edges()
assert sorted(graph.nodes) == ["12", "31", "5"], sorted(graph.nodes)

# Names come back unescaped, numbers typed, the template flag as a boolean.
assert graph.nodes["12"]["name"] == 'Ama, the "elder"', graph.nodes["12"]["name"]
assert graph.nodes["5"]["name"] == "Bo & <Cy>", graph.nodes["5"]["name"]
assert graph.nodes["5"]["template"] is True
assert graph.nodes["31"]["template"] is False
assert graph.nodes["12"]["herds"] == "5;12"
assert graph.nodes["12"]["fixes"] == 7 and isinstance(graph.nodes["12"]["fixes"], int)
assert graph.edges["12", "5"]["sri"] == 0.25
assert graph.edges["5", "31"]["hwi"] == 0.5
assert not graph.has_edge("12", "31")  # never both present

# Every attribute of every edge equals its item in the edge file, and the same for nodes.
with open(folder / "Kelvo1_edges.csv", newline="", encoding="utf-8") as file:
    rows = list(csv.DictReader(file))
assert len(rows) == graph.number_of_edges()
for row in rows:
    edge = graph.edges[row["ID1"], row["ID2"]]
    assert set(edge) == set(row), (sorted(edge), sorted(row))
    for column, text in row.items():
        assert type(edge[column])(text) == edge[column], (column, text, edge[column])
with open(folder / "Kelvo1_nodes.csv", newline="", encoding="utf-8") as file:
    rows = list(csv.DictReader(file))
assert len(rows) == graph.number_of_nodes()
for row in rows:
    node = graph.nodes[row["ID"]]
    for column, text in row.items():
        if column == "template":
            assert node[column] == (text == "1"), (column, text)
        elif text == "":
            assert node.get(column, "") == "", (column, node.get(column))  # an empty text has no value
        else:
            assert type(node[column])(text) == node[column], (column, text, node[column])

print("networkx", nx.__version__, "reads the GraphML file as written")
