"""Names, paths and messages outside ASCII, in any locale (the suite also runs with LANG=C),
and paths the engine cannot take."""

import os
import re

import pandas as pd
import pytest

import kelvo
from conftest import SAMPLE

ACCENTED = "\u00c7\u00e0"


@pytest.fixture(scope="module")
def result():
    return kelvo.run(pd.read_csv(SAMPLE), progress=False)


@pytest.mark.parametrize("name", [f"dossier-{ACCENTED}", os.fsdecode(b"caf\xe9")], ids=["accented", "not-utf-8"])
def test_a_folder_of_any_name_is_written_where_it_is_named(tmp_path, result, name):
    kelvo.write(result, tmp_path / name)
    assert os.listdir(tmp_path) == [name]
    assert "Kelvo1.csv" in os.listdir(tmp_path / name)
    with pytest.raises(kelvo.Error, match="exists already"):
        kelvo.write(result, tmp_path / name)


@pytest.mark.parametrize(
    "name,shown",
    [(f"fichier-{ACCENTED}", f"fichier-{ACCENTED}"), (os.fsdecode(b"caf\xe9"), "caf\\xe9")],
    ids=["accented", "not-utf-8"],
)
def test_messages_name_paths_of_any_name(tmp_path, result, name, shown):
    (tmp_path / name).write_text("a file")
    with pytest.raises(kelvo.Error) as raised:
        kelvo.write(result, tmp_path / name / "out")
    assert str(raised.value).startswith(f"cannot make the folder {tmp_path}/{shown}/out")
    with pytest.raises(kelvo.Error, match=re.escape(f'cannot read the names file "{tmp_path}/{shown}/names.csv"')):
        kelvo.read_names(tmp_path / name / "names.csv")


@pytest.mark.parametrize(
    "call",
    [
        lambda result, path: kelvo.write(result, path),
        lambda result, path: kelvo.read_names(path),
        lambda result, path: kelvo.run(pd.read_csv(SAMPLE), names=path, progress=False),
        lambda result, path: kelvo.import_telemetry(path, progress=False),
    ],
    ids=["write", "read_names", "run-names", "import"],
)
def test_a_path_with_a_nul_is_refused_naming_it(tmp_path, result, call):
    path = str(tmp_path / "out\0put")
    with pytest.raises(kelvo.Error, match=r"'.*/out\\x00put' holds a NUL character"):
        call(result, path)
    assert os.listdir(tmp_path) == []


def test_names_outside_ascii_come_back_as_given(tmp_path):
    study = pd.read_csv(SAMPLE)
    names_file = tmp_path / f"noms-{ACCENTED}.csv"
    names_file.write_bytes(f"ID,name\n3,{ACCENTED}\n4,\u00e9t\u00e9\n".encode())
    assert kelvo.read_names(names_file) == {3: ACCENTED, 4: "\u00e9t\u00e9"}
    for names in (names_file, {3: ACCENTED, 4: "\u00e9t\u00e9"}):
        nodes = kelvo.run(study, names=names, progress=False).nodes.set_index("ID")["name"]
        assert (nodes[3], nodes[4]) == (ACCENTED, "\u00e9t\u00e9")
    with pytest.raises(kelvo.Error, match=f'3 has two names, "{ACCENTED}" on line 2 and "b" here'):
        kelvo.run(study, names=pd.DataFrame({"ID": [3, 3], "name": [ACCENTED, "b"]}), progress=False)


def test_a_names_file_that_is_not_utf8_is_refused_with_its_bytes_shown(tmp_path):
    names_file = tmp_path / "names.csv"
    names_file.write_bytes(f"ID,name\n3,{ACCENTED}\n".encode("latin-1"))
    with pytest.raises(kelvo.Error) as raised:
        kelvo.read_names(names_file)
    assert str(raised.value) == f'names file {names_file}, line 2, field name: "\\xc7\\xe0" is not UTF-8 text; save the file as UTF-8'


def test_an_export_outside_ascii_imports_and_names_itself_in_faults(tmp_path):
    rows = [f"{animal},2020-06-01T{hour:02d}:00:00Z,{700000 + 10 * hour + offset},5500000"
            for animal, offset in ((ACCENTED, 0), ("\u00e9t\u00e9", 50)) for hour in range(12)]
    export = tmp_path / f"suivi-{ACCENTED}.csv"
    export.write_bytes(("identit\u00e9,instant,east,north\n" + "\n".join(rows) + "\n").encode())
    columns = {"id": "identit\u00e9", "time": "instant", "x": "east", "y": "north"}
    study, ids = kelvo.import_telemetry(export, format="columns", columns=columns, progress=False)
    assert list(ids["name"]) == [ACCENTED, "\u00e9t\u00e9"]
    assert len(study) == 24
    with pytest.raises(kelvo.Error, match=f'"{export}" has no column "nom"; the header has "identit\u00e9"'):
        kelvo.import_telemetry(export, format="columns", columns={**columns, "id": "nom"}, progress=False)
