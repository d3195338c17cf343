"""The package's results equal the batch command's files, value for value."""

import datetime
import io
import tempfile
import warnings

import numpy as np
import pandas as pd
import pytest

import kelvo
from conftest import DATA, SAMPLE


def studies():
    found = [pytest.param(SAMPLE, "200", "50", id="sample")]
    if DATA is not None and DATA.is_dir():
        for name, spatial in (("caribou.csv", "50"), ("buffalo.csv", "500"), ("elk2010.csv", "500")):
            if (DATA / name).exists():
                found.append(pytest.param(DATA / name, spatial, "50", id=name))
    return found


def matrix_file(path):
    """A result matrix file as numbers: its lines after the header without their first item
    (the label)."""
    rows = []
    for line in path.read_text().splitlines()[1:]:
        if line.strip():
            rows.append([float(item) for item in line.split(",")[1:]])
    return np.array(rows)


def file_table(path, names=()):
    return pd.read_csv(path, dtype={n: str for n in names}, keep_default_na=False, float_precision="round_trip")


@pytest.mark.parametrize("study,spatial,temporal", studies())
def test_run_equals_the_batch_command(cli, study, spatial, temporal):
    out = cli("--input", study, "--spatial", spatial, "--temporal", temporal, "--quiet", "--edges", "edges.csv",
              "--nodes", "nodes.csv", "--herd-list", "herd-list.csv")
    result = kelvo.run(pd.read_csv(study), spatial=float(spatial), temporal=int(temporal), progress=False)

    counts = matrix_file(out / "Kelvo1.csv")
    assert counts.shape == result.counts.shape
    np.testing.assert_array_equal(result.counts, counts)
    np.testing.assert_array_equal(result.percent, matrix_file(out / "PERCENT.csv"))
    np.testing.assert_array_equal(result.similar, matrix_file(out / "SIMILAR.csv"))
    pd.testing.assert_frame_equal(result.edges, file_table(out / "edges.csv", ("name1", "name2")))
    pd.testing.assert_frame_equal(result.nodes, file_table(out / "nodes.csv", ("name", "herds")))
    pd.testing.assert_frame_equal(result.herds, file_table(out / "herd-list.csv", ("templates", "members", "names")))


def test_written_files_are_the_batch_commands_bytes(cli, tmp_path):
    out = cli("--input", SAMPLE, "--quiet", "--edges", "Kelvo1_edges.csv", "--nodes", "Kelvo1_nodes.csv",
              "--graphml", "Kelvo1.graphml", "--herd-list", "Kelvo1_herds.csv")
    result = kelvo.run(pd.read_csv(SAMPLE), progress=False)
    mine = tmp_path / "mine"
    kelvo.write(result, mine)
    for name in ("Kelvo1.csv", "PERCENT.csv", "SIMILAR.csv", "HERDS.csv", "Kelvo1_edges.csv", "Kelvo1_nodes.csv",
                 "Kelvo1.graphml", "Kelvo1_herds.csv"):
        assert (mine / name).read_bytes() == (out / name).read_bytes(), name


def test_write_keeps_earlier_files_unless_asked_to_replace(tmp_path):
    result = kelvo.run(pd.read_csv(SAMPLE), progress=False)
    other = kelvo.run(pd.read_csv(SAMPLE), spatial=100, progress=False)
    kelvo.write(result, tmp_path)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    with pytest.raises(kelvo.Error, match="exists already"):
        kelvo.write(other, tmp_path)
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
    kelvo.write(other, tmp_path, replace=True)
    assert (tmp_path / "Kelvo1.csv").read_bytes() != before["Kelvo1.csv"]
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(before)


def test_names_from_a_dict_match_a_names_file(cli, tmp_path):
    study = pd.read_csv(SAMPLE)
    ids = sorted(study["ID"].unique())
    names = {int(i): f"animal, {i}" for i in ids[:3]}
    names_file = tmp_path / "names.csv"
    names_file.write_text("ID,name\n" + "".join(f'{i},"{n}"\n' for i, n in names.items()))
    out = cli("--input", SAMPLE, "--quiet", "--names", names_file, "--edges", "edges.csv", "--nodes", "nodes.csv",
              "--herd-list", "herd-list.csv")
    for given in (names, names_file, pd.DataFrame({"ID": list(names), "name": list(names.values())})):
        result = kelvo.run(study, names=given, progress=False)
        pd.testing.assert_frame_equal(result.nodes, file_table(out / "nodes.csv", ("name", "herds")))
        pd.testing.assert_frame_equal(result.edges, file_table(out / "edges.csv", ("name1", "name2")))
        pd.testing.assert_frame_equal(result.herds, file_table(out / "herd-list.csv", ("templates", "members", "names")))


@pytest.fixture(scope="module")
def caribou_import():
    if DATA is None or not (DATA / "caribou_movebank.csv").exists():
        pytest.skip("no caribou export")
    return DATA / "caribou_movebank.csv"


def test_import_and_a_time_window_equal_the_batch_command(cli, caribou_import, tmp_path):
    imported = cli("import", "--from", caribou_import, "--out", "caribou.csv", folder="import")
    study, ids = kelvo.import_telemetry(caribou_import, progress=False)
    on_file = pd.read_csv(imported / "caribou.csv", float_precision="round_trip")
    assert list(study.columns) == ["id", "date", "id2", "x", "y", "time"]
    np.testing.assert_array_equal(study[["id", "date", "id2"]].to_numpy(), on_file[["ID", "Date", "ID2"]].to_numpy())
    np.testing.assert_array_equal(study[["x", "y"]].to_numpy(), on_file[["X", "Y"]].to_numpy())
    assert (study["time"] == pd.to_datetime(on_file["Time"], utc=True)).all()
    pd.testing.assert_frame_equal(
        ids, pd.read_csv(imported / "caribou_ids.csv", dtype={"name": str, "tag": str}, keep_default_na=False))

    out = cli("--input", imported / "caribou.csv", "--spatial", "50", "--time-window", "20m", "--quiet",
              "--names", imported / "caribou_ids.csv", "--edges", "edges.csv", "--nodes", "nodes.csv",
              "--contacts", "contacts.csv", "--fusions", "fusions.csv")
    result = kelvo.run(study, spatial=50, time_window="20m", names=ids, contacts=True, progress=False)
    assert result.time_window == "20m"
    # The study file read as it is: its Time column is text.
    as_file = kelvo.run(pd.read_csv(imported / "caribou.csv", float_precision="round_trip"), spatial=50,
                        time_window="20m", progress=False)
    np.testing.assert_array_equal(as_file.counts, result.counts)
    np.testing.assert_array_equal(result.counts, matrix_file(out / "Kelvo1.csv"))
    edges = file_table(out / "edges.csv", ("name1", "name2"))
    assert {"prox", "ca"} <= set(edges.columns)
    pd.testing.assert_frame_equal(result.edges, edges)
    pd.testing.assert_frame_equal(result.nodes, file_table(out / "nodes.csv", ("name", "herds")))
    pd.testing.assert_frame_equal(result.contacts, file_table(out / "contacts.csv"))
    pd.testing.assert_frame_equal(result.fusions, file_table(out / "fusions.csv"))


@pytest.mark.parametrize(
    "options,flags,notice",
    [
        ({"fusion_gap": "130m", "fusion_min_contacts": 2}, ["--fusion-gap", "130m", "--fusion-min-contacts", "2"],
         None),
        ({"fusion_min_contacts": 3}, ["--fusion-min-contacts", "3"], "Fusion gap 6h: three times the median interval"),
        ({"fusion_gap": "130m", "fusion_min_contacts": 1000}, ["--fusion-gap", "130m", "--fusion-min-contacts", "1000"],
         "The fusion file lists no event: the longest has 56 moments together, fewer than the 1000 asked for"),
    ],
)
def test_fusion_gap_and_least_moments_give_the_batch_commands_fusion_file(cli, caribou_import, options, flags,
                                                                          notice):
    imported = cli("import", "--from", caribou_import, "--time-zone", "America/St_Johns", "--out", "caribou.csv",
                   folder="import")
    out = cli("--input", imported / "caribou.csv", "--spatial", "50", "--time-window", "20m", "--quiet",
              "--fusions", "fusions.csv", *flags)
    study = pd.read_csv(imported / "caribou.csv", float_precision="round_trip")
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        result = kelvo.run(study, spatial=50, time_window="20m", contacts=True, progress=False, **options)
    if notice:
        assert any(str(w.message).startswith(notice) for w in told), [str(w.message) for w in told]
    else:
        assert not any(str(w.message).startswith(("Fusion gap", "The fusion file")) for w in told)
    pd.testing.assert_frame_equal(result.fusions, file_table(out / "fusions.csv"))


@pytest.mark.parametrize("null", ["within-date", "trajectory"])
def test_permutations_equal_the_batch_commands_null_file(cli, null):
    out = cli("--input", SAMPLE, "--quiet", "--permute", null, "--iterations", "200", "--seed", "7", "--null",
              "null.csv")
    result = kelvo.run(pd.read_csv(SAMPLE), progress=False)
    test = kelvo.permute(result, null=null, iterations=200, seed=7, progress=False)
    pd.testing.assert_frame_equal(test.pairs, file_table(out / "null.csv"))
    pd.testing.assert_frame_equal(test.summary, file_table(out / "null.summary.csv"))
    assert test.accumulators_text == (out / "null.accumulators").read_text()
    assert test.statistic in ("Coefficient of variation of SRI", "Mean SRI")
    assert 0 <= test.p_greater <= 1


def local_clock_study(path):
    """Six animals fixed every two hours by Edmonton's clock, 2021-03-06 to 2021-03-22,
    across its change to daylight saving on the 14th; 1 and 2 side by side. Written as a
    study file with a Time column in UTC."""
    lines = ["ID,Date,ID2,X,Y,Time"]
    for day in range(6, 23):
        for hour in range(0, 24, 2):
            utc = datetime.datetime(2021, 3, day, hour, 10) + datetime.timedelta(hours=7 if day < 14 else 6)
            for animal in range(1, 7):
                x = 10 * day + animal if animal <= 2 else (animal * 37 + day * 53 + hour * 7) % 120
                lines.append(f"{animal},202103{day:02d},0,{x},{(animal * 11 + hour * 13) % 40},"
                             f"{utc:%Y-%m-%dT%H:%M:%S}Z")
    path.write_text("\n".join(lines) + "\n")
    return path


def test_a_trajectory_test_in_blocks_of_local_days_equals_the_batch_commands(cli, tmp_path):
    study = local_clock_study(tmp_path / "local.csv")
    out = cli("--input", study, "--spatial", "30", "--time-window", "20m", "--quiet", "--permute", "trajectory",
              "--iterations", "60", "--seed", "5", "--seed-block", "1", "--block-days", "7", "--time-zone",
              "America/Edmonton", "--null", "null.csv")
    result = kelvo.run(pd.read_csv(study), spatial=30, time_window="20m", progress=False)
    test = kelvo.permute(result, null="trajectory", iterations=60, seed=5, block=1, block_days=7,
                         time_zone="America/Edmonton", progress=False)
    assert test.accumulators_text == (out / "null.accumulators").read_text()
    assert "\nblock_days,7\ntime_zone,America/Edmonton\n" in test.accumulators_text
    pd.testing.assert_frame_equal(test.pairs, file_table(out / "null.csv"))
    pd.testing.assert_frame_equal(test.summary, file_table(out / "null.summary.csv"))
    by_utc_days = kelvo.permute(result, null="trajectory", iterations=60, seed=5, block=1, block_days=7,
                                progress=False)
    assert "time_zone" not in by_utc_days.accumulators_text


def test_a_trajectory_test_that_calls_a_shared_moving_range_company_says_so():
    """Five animals at one spot that moves 1 km a day: every pair is together every day, and
    a day moved anywhere in the season lands a long way from the others."""
    rows = [(animal, 20210301 + day, 0, 1000 * day + animal, 0) for day in range(20) for animal in range(1, 6)]
    study = pd.DataFrame(rows, columns=["ID", "Date", "ID2", "X", "Y"])
    result = kelvo.run(study, spatial=50, temporal=0, progress=False)
    with pytest.warns(UserWarning, match="block_days"):
        kelvo.permute(result, null="trajectory", iterations=99, progress=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kelvo.permute(result, null="trajectory", iterations=99, block_days=5, progress=False)


def test_to_networkx_holds_the_pairs_together():
    result = kelvo.run(pd.read_csv(SAMPLE), progress=False)
    graph = result.to_networkx()
    assert graph.number_of_nodes() == len(result.ids)
    together = result.edges[result.edges["dates_together"] > 0]
    assert graph.number_of_edges() == len(together)
    first = together.iloc[0]
    assert graph.edges[first["ID1"], first["ID2"]]["sri"] == first["sri"]
    templates = {n for n, template in graph.nodes(data="template") if template}
    assert templates == set(result.templates)


def test_integer_and_float_columns_give_the_same_counts():
    study = pd.read_csv(SAMPLE)
    as_float = kelvo.run(study.astype(float), progress=False)
    narrow = study.copy()
    narrow["ID"] = narrow["ID"].astype(np.uint16)
    narrow["Date"] = narrow["Date"].astype(np.int32)
    narrow[["X", "Y"]] = narrow[["X", "Y"]].round().astype(np.int32)
    np.testing.assert_array_equal(kelvo.run(narrow, progress=False).counts, as_float.counts)


def test_an_export_held_as_a_data_frame_imports_as_its_file(caribou_import, tmp_path, monkeypatch):
    from_file, ids_from_file = kelvo.import_telemetry(caribou_import, progress=False)
    frame = pd.read_csv(caribou_import, dtype=str, keep_default_na=False)
    # The data frame reaches the engine in memory: no temporary folder is needed.
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "no such folder"))
    from_frame, ids_from_frame = kelvo.import_telemetry(frame, progress=False)
    pd.testing.assert_frame_equal(from_frame, from_file)
    pd.testing.assert_frame_equal(ids_from_frame, ids_from_file)


def test_an_export_of_columns_imports_and_runs_as_with_the_batch_command(cli):
    export = DATA / "spatsoc_DT.csv" if DATA is not None else None
    if export is None or not export.exists():
        pytest.skip("no spatsoc_DT.csv")
    columns = {"id": "ID", "time": "datetime", "x": "X", "y": "Y"}
    imported = cli("import", "--from", export, "--format", "columns", "--id-column", "ID", "--time-column", "datetime",
                   "--x-column", "X", "--y-column", "Y", "--out", "study.csv", folder="import")
    out = cli("--input", imported / "study.csv", "--spatial", "50", "--time-window", "10m", "--quiet", "--names",
              imported / "study_ids.csv", "--edges", "edges.csv", "--nodes", "nodes.csv")
    study, ids = kelvo.import_telemetry(export, format="columns", columns=columns, progress=False)
    result = kelvo.run(study, spatial=50, time_window="10m", names=ids, progress=False)
    np.testing.assert_array_equal(result.counts, matrix_file(out / "Kelvo1.csv"))
    pd.testing.assert_frame_equal(result.edges, file_table(out / "edges.csv", ("name1", "name2")))
    pd.testing.assert_frame_equal(result.nodes, file_table(out / "nodes.csv", ("name", "herds")))


def old_instants():
    """Two animals fixed each ten minutes for two hours in the year 1500, beyond pandas' years:
    1's fixes half a millisecond after the minute (cut to the millisecond before, as a study
    file's fractions are), 2's three minutes before 1's."""
    base = np.datetime64("1500-01-01T00:00:00", "us")
    first = base + np.arange(12) * np.timedelta64(10, "m") + np.timedelta64(500, "us")
    second = base + np.arange(12) * np.timedelta64(10, "m") - np.timedelta64(3, "m")
    return np.concatenate([first, second])


def old_study(time):
    return {"id": [1] * 12 + [2] * 12, "date": [1] * 24, "x": [0.0] * 12 + [5.0] * 12, "y": [0.0] * 24, "time": time}


def as_text(instants, zone=None):
    texts = []
    for instant in instants:
        text = np.datetime_as_string(instant, unit="us")
        if zone is None:
            texts.append(text + "Z")
        else:
            texts.append(np.datetime_as_string(instant + np.timedelta64(1, "h"), unit="us") + zone)
    return texts


def as_datetimes(instants, zone):
    return np.array([instant.astype(datetime.datetime).replace(tzinfo=datetime.timezone.utc).astimezone(zone)
                     for instant in instants], dtype=object)


@pytest.mark.parametrize(
    "time",
    [
        old_instants(),
        np.array(list(old_instants()), dtype=object),
        np.array(as_text(old_instants()), dtype=object),
        np.array(as_text(old_instants(), zone="+01:00"), dtype=object),
        as_datetimes(old_instants(), datetime.timezone(datetime.timedelta(hours=-3, minutes=-30))),
    ],
    ids=["datetime64-us", "numpy-objects", "texts", "texts-with-offset", "datetimes-in-a-zone"],
)
def test_instants_beyond_pandas_years_equal_the_batch_command(cli, tmp_path, time):
    study = tmp_path / "study.csv"
    study.write_text("ID,Date,ID2,X,Y,Time\n" + "".join(
        f"{i},{d},0,{x},{y},{t}\n" for i, d, x, y, t in zip(*old_study(as_text(old_instants())).values())))
    out = cli("--input", study, "--spatial", "10", "--time-window", "3m", "--quiet", "--contacts", "contacts.csv")
    result = kelvo.run(old_study(time), spatial=10, time_window="3m", contacts=True, progress=False)
    expected = file_table(out / "contacts.csv")
    assert len(expected) == 12  # each fix of 1 with the one of 2 three minutes before it
    pd.testing.assert_frame_equal(result.contacts, expected)
    np.testing.assert_array_equal(result.counts, matrix_file(out / "Kelvo1.csv"))


def herd_study(path, *, spread, apart=0):
    """Eight animals fixed every five minutes for six hours on each of three dates, in two
    herds that meet in the afternoon of the second date; each strays `spread` metres from
    its herd's spot, and stands `apart` metres times its ID east of it. Written as a study
    file with a Time column in UTC."""
    rng = np.random.default_rng(3)
    lines = ["ID,Date,ID2,X,Y,Time"]
    for day in (1, 2, 3):
        for step in range(72):
            at = datetime.datetime(2020, 6, day, 10) + datetime.timedelta(minutes=5 * step)
            for animal in range(1, 9):
                herd = 0 if animal <= 4 or (day == 2 and step >= 40) else 1
                # Animal 8 is fixed a little later than the others, and misses a fix now and then.
                if animal == 8 and step % 7 == 3:
                    continue
                fixed = at + datetime.timedelta(seconds=40 if animal == 8 else 0)
                x = 500 * herd + step + apart * animal + rng.normal(0, spread)
                y = 300 * herd + rng.normal(0, spread)
                lines.append(f"{animal},2020060{day},0,{x:.1f},{y:.1f},{fixed:%Y-%m-%dT%H:%M:%S}Z")
    path.write_text("\n".join(lines) + "\n")
    return path


NAMES = {1: "Ana, \"the first\"", 2: " two;three ", 5: "Zoë"}
TABLES = {"edges": ("edges.csv", ("name1", "name2")), "nodes": ("nodes.csv", ("name", "herds")),
          "herds": ("herd-list.csv", ("templates", "members", "names")), "contacts": ("contacts.csv", ()),
          "fusions": ("fusions.csv", ())}


@pytest.mark.parametrize(
    "study,options,flags",
    [
        ("sample", {"spatial": 200}, ["--spatial", "200"]),
        ("herds", {"spatial": 40, "time_window": "1m", "contacts": True},
         ["--spatial", "40", "--time-window", "1m"]),
        ("herds", {"spatial": 40, "time_window": "3m", "contacts": True, "all_pairs": True, "names": NAMES,
                   "fusion_gap": "20m", "fusion_min_contacts": 2},
         ["--spatial", "40", "--time-window", "3m", "--all-pairs", "--names", "names.csv", "--fusion-gap", "20m",
          "--fusion-min-contacts", "2"]),
        # Contacts and events of whole metres: the files' decimals read back as whole numbers.
        ("whole-metres", {"spatial": 40, "time_window": "1m", "contacts": True},
         ["--spatial", "40", "--time-window", "1m"]),
        # No two animals close at one moment: lists of contacts and events without rows.
        ("apart", {"spatial": 40, "time_window": "1m", "contacts": True}, ["--spatial", "40", "--time-window", "1m"]),
    ],
    ids=["sample", "window-contacts", "all-pairs-names-gap", "whole-metres", "no-contacts"],
)
def test_every_frame_equals_the_batch_commands_file(cli, tmp_path, study, options, flags):
    if study == "sample":
        path = SAMPLE
    else:
        path = herd_study(tmp_path / "study.csv", spread=0 if study == "whole-metres" else 12,
                          apart=100 if study == "apart" else 0)
    names_file = tmp_path / "cli" / "names.csv"
    names_file.parent.mkdir(exist_ok=True)
    names_file.write_text("ID,name\n" + "".join(f'{i},"{n.replace(chr(34), 2 * chr(34))}"\n'
                                                  for i, n in NAMES.items()))
    wanted = [name for name in TABLES if options.get("contacts") or name not in ("contacts", "fusions")]
    outputs = []
    for name in wanted:
        outputs += ["--" + {"herds": "herd-list"}.get(name, name), TABLES[name][0]]
    out = cli("--input", path, "--quiet", *flags, *outputs)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = kelvo.run(pd.read_csv(path), progress=False, **options)
    for name in TABLES:
        frame = getattr(result, name)
        if name not in wanted:
            assert frame is None, name
            continue
        expected = file_table(out / TABLES[name][0], TABLES[name][1])
        pd.testing.assert_frame_equal(frame, expected, obj=name)
    if study == "whole-metres":
        assert result.contacts["distance"].dtype == np.int64
    if study == "apart":
        assert len(result.contacts) == 0 and len(result.fusions) == 0
    kelvo.write(result, tmp_path / "mine")
    for name in wanted:
        written = {"edges": "Kelvo1_edges.csv", "nodes": "Kelvo1_nodes.csv", "herds": "Kelvo1_herds.csv",
                   "contacts": "Kelvo1_contacts.csv", "fusions": "Kelvo1_fusions.csv"}[name]
        assert (tmp_path / "mine" / written).read_bytes() == (out / TABLES[name][0]).read_bytes(), name
