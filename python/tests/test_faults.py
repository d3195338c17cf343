"""Bad input is refused with the column and the row; work stops on request."""

import _thread
import datetime
import re
import threading

import numpy as np
import pandas as pd
import pytest

import kelvo
from conftest import SAMPLE


def small_study(**changes):
    frame = pd.DataFrame({"id": [1, 1, 2, 2], "date": [5, 5, 5, 5], "x": [0.0, 10.0, 5.0, 400.0],
                          "y": [0.0, 0.0, 0.0, 0.0]})
    for column, value in changes.items():
        frame[column] = value
    return frame


@pytest.mark.parametrize(
    "frame,message",
    [
        (small_study().drop(columns="y"), "has no column 'y'"),
        (small_study().rename(columns={"x": "X", "y": "x"}), "two columns named 'x'"),
        (small_study(x=[0.0, np.nan, 5.0, 1.0]), "column x, row 2 is missing"),
        (small_study(date=[5, 5, 5, None]), "column date, row 4 is missing"),
        (small_study(id=["1", "1", "b", "2"]), "column id, row 3: 'b' is not a number"),
        (small_study(y=[0.0, np.inf, 0.0, 0.0]), "column y, row 2 is not a finite number"),
        (small_study(x=[0.0, 3e9, 0.0, 0.0]), "column x, row 2: 3000000000 rounds to a value outside the 32-bit"),
        (small_study(x=[True, False, True, False]), "column x holds true/false values"),
        (small_study(date=pd.to_datetime(["2020-01-01"] * 4)), "column date holds datetime64"),
        (small_study().iloc[0:0], "the study holds no record"),
        (small_study(id=np.array([1, 1, 2**64 - 5, 2], dtype=np.uint64)), "column id, row 3: .* outside the 32-bit"),
        (small_study(x=np.array([0.0, True, 5.0, 1.0], dtype=object)), "column x, row 2: True is not a number"),
        (small_study(id=[1.5, 1.5, 2.5, 2.5]),
         "column id, row 3: 2.5 and 1.5 of row 1 both round to 2, which would count two animals as one"),
    ],
)
def test_bad_frames_are_refused_with_column_and_row(frame, message):
    with pytest.raises(kelvo.Error, match=message):
        kelvo.run(frame, progress=False)


@pytest.mark.parametrize(
    "options,message",
    [
        ({"spatial": "far"}, 'the spatial threshold "far" is not a number'),
        ({"temporal": 1e12}, "the temporal threshold .* is outside the 32-bit integer range"),
        ({"time_window": "20m"}, "has no Time column"),
        ({"time_window": "3 days"}, "3 days"),
        ({"contacts": True}, "contacts need a time window"),
        ({"fusion_gap": "1h"}, "fusion_gap and fusion_min_contacts need contacts=True"),
        ({"fusion_min_contacts": 2}, "fusion_gap and fusion_min_contacts need contacts=True"),
        ({"contacts": True, "fusion_gap": 90}, "the fusion gap 90 is not a duration such as '130m', '90s' or '2h'"),
        ({"contacts": True, "fusion_gap": ""}, "the fusion gap '' is not a duration"),
        ({"contacts": True, "fusion_min_contacts": 0}, "fusion_min_contacts 0 is outside 1 to"),
        ({"contacts": True, "fusion_min_contacts": 2.5}, "fusion_min_contacts 2.5 is not a whole number"),
    ],
)
def test_bad_options_are_refused(options, message):
    with pytest.raises(kelvo.Error, match=message):
        kelvo.run(small_study(), progress=False, **options)


def test_an_id2_that_is_not_a_number_counts_as_0_as_in_a_study_file():
    frame = pd.read_csv(SAMPLE)
    plain = kelvo.run(frame, progress=False)
    frame["ID2"] = ["hour"] + [None] * (len(frame) - 1)
    np.testing.assert_array_equal(kelvo.run(frame, progress=False).counts, plain.counts)


@pytest.mark.parametrize(
    "options,message",
    [
        ({"iterations": 0}, "iterations 0 is outside 1 to 4294967295"),
        ({"iterations": 1.5}, "iterations 1.5 is not a whole number"),
        ({"seed": -1}, "the seed -1 is outside 0 to"),
        ({"seed": 2**64}, "the seed 18446744073709551616 is outside"),
        ({"block": 2**63, "iterations": 4}, "block 9223372036854775808 of 4 permutations lies beyond the end"),
        ({"threads": "two"}, "threads 'two' is not a whole number"),
        ({"null": "shuffle"}, "no null model is named"),
        ({"null": "trajectory", "block_days": -1}, "block_days -1 is outside 0 to 4294967295"),
        ({"null": "trajectory", "block_days": 2.5}, "block_days 2.5 is not a whole number"),
        ({"null": "trajectory", "block_days": 2**32}, "block_days 4294967296 is outside 0 to 4294967295"),
        ({"block_days": 7}, "blocks of days keep day tracks within a part of the study under the trajectory null "
                            "only, not the within-date null"),
        ({"null": "trajectory", "time_zone": "Mars/Olympus"}, 'unknown time zone "Mars/Olympus": expected an IANA'),
        ({"null": "trajectory", "time_zone": ""}, "time_zone '' is not the name of a time zone"),
        ({"null": "trajectory", "time_zone": 7}, "time_zone 7 is not the name of a time zone"),
        ({"null": "within-date-fixes", "time_zone": "America/Edmonton"},
         "a time zone moves day tracks by local calendar days under the trajectory null only, not the "
         "within-date-fixes null"),
    ],
)
def test_bad_permutation_arguments_are_refused(options, message):
    result = kelvo.run(pd.read_csv(SAMPLE), progress=False)
    with pytest.raises(kelvo.Error, match=message):
        kelvo.permute(result, progress=False, **options)


def test_names_follow_the_rules_of_a_names_file():
    study = pd.read_csv(SAMPLE)
    with pytest.raises(kelvo.Error, match=r"the names \(line 2 is their first row\), line 3, field ID: 3 has two names"):
        kelvo.run(study, names=pd.DataFrame({"ID": [3, 3], "name": ["a", "b"]}), progress=False)
    nodes = kelvo.run(study, names={1.7: "two", 3: None, 4: ""}, progress=False).nodes.set_index("ID")["name"]
    assert (nodes[2], nodes[3], nodes[4]) == ("two", "3", "4")  # IDs rounded as in the study; no name: the ID


def test_writing_needs_a_folder_and_refuses_names_differing_in_case(tmp_path):
    result = kelvo.run(pd.read_csv(SAMPLE), progress=False)
    with pytest.raises(kelvo.Error, match="no folder is given"):
        kelvo.write(result, "")
    (tmp_path / "percent.CSV").write_text("mine")
    for replace in (False, True):
        with pytest.raises(kelvo.Error, match="percent.CSV.* differs from .*PERCENT.csv.* only in letter case"):
            kelvo.write(result, tmp_path, replace=replace)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["percent.CSV"]


def test_a_run_without_a_window_has_none():
    result = kelvo.run(pd.read_csv(SAMPLE), progress=False)
    assert result.time_window is None
    with pytest.raises(kelvo.Error, match="not a duration"):
        kelvo.run(pd.read_csv(SAMPLE), time_window=20, progress=False)


def test_small_thresholds_are_written_out_in_full():
    assert kelvo.run(pd.read_csv(SAMPLE), spatial=0.00001, progress=False).spatial == 0


def test_the_error_is_a_value_error_with_the_batch_commands_cause():
    with pytest.raises(ValueError, match="no herd can be formed"):
        kelvo.run(small_study(x=[0.0, 1000.0, 2000.0, 3000.0]), spatial=0, temporal=101, progress=False)


def test_a_time_column_must_hold_date_times():
    with pytest.raises(kelvo.Error, match="column time, row 1: 'a' is not an instant"):
        kelvo.run(small_study(time=["a", "b", "c", "d"]), time_window="1h", progress=False)
    with pytest.raises(kelvo.Error, match="column time holds float64 values"):
        kelvo.run(small_study(time=[1.0, 2.0, 3.0, 4.0]), time_window="1h", progress=False)
    missing = pd.to_datetime(["2020-01-01T00:00Z", None, "2020-01-01T00:10Z", "2020-01-01T00:20Z"], utc=True)
    with pytest.raises(kelvo.Error, match="column time, row 2 is missing"):
        kelvo.run(small_study(time=missing), time_window="1h", progress=False)


@pytest.mark.parametrize(
    "gap,message",
    [("soon", 'the fusion gap "soon" is not a duration such as 90s, 20m or 2h'),
     ("0s", 'the fusion gap "0s" is not more than zero')],
)
def test_a_fusion_gap_must_be_a_duration_of_more_than_zero(gap, message):
    times = pd.to_datetime(["2020-01-01T00:00Z", "2020-01-01T00:10Z", "2020-01-01T00:00Z", "2020-01-01T00:10Z"],
                           utc=True)
    with pytest.raises(kelvo.Error, match=message):
        kelvo.run(small_study(time=times), time_window="1h", contacts=True, fusion_gap=gap, progress=False)


def test_instants_in_a_zone_are_taken_in_utc():
    # Two animals with a fix each minute for an hour; 2's fixes lie 7 minutes later.
    start = pd.Timestamp("2020-01-01T00:00Z")
    minutes = pd.to_timedelta(np.arange(60), unit="min")
    frame = pd.DataFrame({"id": [1] * 60 + [2] * 60, "date": 5, "x": 0.0, "y": 0.0})
    utc = pd.Series(list(start + minutes) + list(start + minutes + pd.Timedelta("7min")))
    firsts = []
    for time in (utc, utc.dt.tz_convert("America/St_Johns"), utc.dt.tz_localize(None)):
        result = kelvo.run(frame.assign(time=time), time_window="3m", contacts=True, progress=False)
        firsts.append(tuple(result.contacts.iloc[0][["time1", "time2"]]))
    assert firsts == [("2020-01-01T00:04:00Z", "2020-01-01T00:07:00Z")] * 3


def crowded_study(n=3_000_000):
    rng = np.random.default_rng(3)
    return pd.DataFrame({"id": rng.integers(1, 400, n), "date": rng.integers(1, 4, n),
                         "x": rng.uniform(0, 1000, n), "y": rng.uniform(0, 1000, n)})


def test_progress_is_reported_and_a_failing_callback_stops_the_work():
    heard = []

    def progress(done, total):
        heard.append((done, total))
        if len(heard) == 2:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        kelvo.run(crowded_study(), spatial=500, progress=progress)
    assert heard[0][1] == 3_000_000


def test_ctrl_c_stops_the_work_with_keyboard_interrupt():
    study = crowded_study()
    timer = threading.Timer(0.5, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            kelvo.run(study, spatial=500, progress=False)
    finally:
        timer.cancel()
    # The engine is usable after the stop.
    assert kelvo.run(pd.read_csv(SAMPLE), progress=False).counts.shape[0] > 0


def test_ctrl_c_stops_the_contacts_too():
    # 400 animals at one spot, 8 fixes each within a minute: millions of contacts.
    n = 400 * 8
    study = pd.DataFrame({"id": np.repeat(np.arange(1, 401), 8), "date": np.ones(n), "x": np.zeros(n),
                          "y": np.zeros(n),
                          "time": pd.Timestamp("2020-01-01T10:00:00") + pd.to_timedelta(np.tile(np.arange(8) * 7, 400),
                                                                                        unit="s")})
    timer = threading.Timer(1.0, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            kelvo.run(study, spatial=10, time_window="1h", contacts=True, progress=False)
    finally:
        timer.cancel()


def test_fixes_repeated_at_one_instant_are_counted_and_warned_of():
    study = pd.DataFrame({"id": [7, 8, 7, 8], "date": [1, 1, 1, 1], "x": [0.0, 1.0, 0.0, 1.0], "y": [0.0] * 4,
                          "time": pd.to_datetime(["2020-01-01T10:00:00"] * 4)})
    with pytest.warns(UserWarning, match="2 fixes repeat an earlier fix of the same individual at the same instant"):
        result = kelvo.run(study, spatial=5, temporal=0, time_window="20m", progress=False)
    assert result.counts[0, 1] == 4


def test_other_threads_run_while_the_engine_works():
    ticks = []
    working = threading.Event()
    done = threading.Event()

    def tick():
        working.wait()
        while not done.is_set():
            ticks.append(1)
            done.wait(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()

    def progress(done_records, total):
        working.set()

    try:
        kelvo.run(crowded_study(300_000), spatial=60, progress=progress)
    finally:
        done.set()
        ticker.join()
    assert len(ticks) >= 3


def movebank_frame(n=40):
    """An export as Movebank gives it: two animals, a fix every hour from 2020-01-01."""
    hours = [h % 20 for h in range(n)]
    return pd.DataFrame({
        "individual-local-identifier": ["a"] * (n // 2) + ["b"] * (n - n // 2),
        "timestamp": [f"2020-01-{1 + h // 24:02d} {h % 24:02d}:00:00.000" for h in hours],
        "location-long": -52.7 + np.arange(n) * 1e-4,
        "location-lat": 47.5 + np.arange(n) * 1e-4,
    })


def with_values(frame, column, rows, values, dtype=None):
    frame = frame.copy()
    if dtype is not None:
        frame[column] = frame[column].astype(dtype)
    for row, value in zip(rows, values):
        frame.loc[row, column] = value
    return frame


@pytest.mark.parametrize(
    "frame,message",
    [
        (with_values(movebank_frame(), "location-long", [5], ["abc"], object),
         'the data frame, row 6, column "location-long": cannot read "abc" as a number'),
        (movebank_frame().drop(columns="location-lat"), 'the data frame has no column "location-lat"; the header has'),
        (movebank_frame().iloc[0:0], "no fix kept of the 0 rows of the data frame: the export has no rows"),
        (with_values(movebank_frame(), "timestamp", [5], ["yesterday"]),
         'the data frame, row 6, column "timestamp": cannot read "yesterday" as a time'),
        # A text spanning lines takes the file's line count past the row count.
        (with_values(with_values(movebank_frame().assign(comment=""), "comment", [1, 2], ["one\ntwo", "a\nb\nc"]),
                     "timestamp", [5], ["yesterday"]),
         'the data frame, row 6, column "timestamp": cannot read "yesterday" as a time'),
    ],
    ids=["number", "column", "empty", "time", "lines-in-a-text"],
)
def test_import_faults_name_the_data_frames_row_and_column(frame, message):
    with pytest.raises(kelvo.Error) as raised:
        kelvo.import_telemetry(frame, progress=False)
    assert str(raised.value).startswith(message)
    assert "kelvo-" not in str(raised.value)


def test_rows_an_import_drops_are_told_as_a_warning(tmp_path):
    frame = with_values(movebank_frame(), "location-long", [3, 7, 9], [np.nan, 500, np.nan])
    with pytest.warns(UserWarning) as heard:
        study, _ = kelvo.import_telemetry(frame, progress=False)
    assert len(study) == 37
    assert [str(w.message) for w in heard] == [
        "3 of the 40 rows of the data frame were dropped: no location 2 (first: row 4); "
        "location out of range 1 (first: row 8)"
    ]
    export = tmp_path / "export.csv"
    frame.to_csv(export, index=False)
    with pytest.warns(UserWarning) as heard:
        kelvo.import_telemetry(export, progress=False)
    assert [str(w.message) for w in heard] == [
        f"3 of the 40 rows of {str(export)!r} were dropped: no location 2 (first: line 5); "
        "location out of range 1 (first: line 9)"
    ]
    unreadable = with_values(movebank_frame(), "location-lat", [11], ["north"], object)
    with pytest.warns(UserWarning, match=r"1 of the 40 rows of the data frame were dropped: unreadable 1 \(first: "
                                         r'the data frame, row 12, column "location-lat": cannot read "north"'):
        kelvo.import_telemetry(unreadable, skip_bad_rows=True, progress=False)


def test_an_import_that_drops_nothing_warns_of_nothing(recwarn):
    kelvo.import_telemetry(movebank_frame(), progress=False)
    assert [str(w.message) for w in recwarn] == []


@pytest.mark.parametrize(
    "value,shown",
    [(5, "5"), ("2020-01-01", "'2020-01-01'"), (datetime.date(2020, 1, 1), "datetime.date(2020, 1, 1)"),
     ("2020-01-01T00:00:00Zulu", "'2020-01-01T00:00:00Zulu'")],
)
def test_a_time_that_is_no_instant_is_refused_naming_its_row(value, shown):
    times = pd.Series([datetime.datetime(2020, 1, 1), value, "2020-01-01T00:10:00Z", None], dtype=object)
    with pytest.raises(kelvo.Error, match=re.escape(f"column time, row 2: {shown} is not an instant")):
        kelvo.run(small_study(time=times), time_window="1h", progress=False)


def test_under_a_time_window_only_the_trajectory_null_is_taken():
    study = pd.DataFrame({"id": [1, 2, 1, 2], "date": [1, 1, 2, 2], "x": [0.0, 1.0, 0.0, 1.0], "y": [0.0] * 4,
                          "time": pd.to_datetime(["2020-01-01T10:00:00", "2020-01-01T10:05:00",
                                                  "2020-01-02T10:00:00", "2020-01-02T10:05:00"])})
    result = kelvo.run(study, spatial=5, temporal=0, time_window="20m", progress=False)
    for null in ("within-date", "within-date-fixes"):
        with pytest.raises(kelvo.Error, match=f"the {null} null .* two animals on one collar schedule would read"):
            kelvo.permute(result, null=null, iterations=5, progress=False)
    assert kelvo.permute(result, null="trajectory", iterations=5, progress=False).statistic == "Mean SRI"
