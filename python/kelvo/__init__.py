"""Kelvo Association in Python: association, herds and networks of animal location fixes.

The same engine as the batch command kelvo-cli, called in memory: a data frame of fixes
in, numpy arrays and pandas data frames out, equal value for value to the command's files.

    import kelvo
    result = kelvo.run(fixes, spatial=50, temporal=50)
    result.edges, result.nodes, result.herds, result.counts

Errors raise kelvo.Error (a ValueError) with the cause the batch command gives.
"""

import collections.abc
import contextlib
import csv
import datetime
import io
import operator
import os
import re
import tempfile
import warnings

import numpy as np
import pandas as pd

from . import _kelvo
from ._kelvo import Error

__all__ = ["Error", "Result", "Permutation", "run", "permute", "import_telemetry", "write", "read_names"]

_COLUMNS = ("id", "date", "x", "y")
_OPTIONAL_COLUMNS = ("id2", "time")
_MISSING_INSTANT = np.iinfo(np.int64).min
_EPOCH = datetime.datetime(1970, 1, 1)
_MILLISECOND = datetime.timedelta(milliseconds=1)
_INSTANT_EXAMPLE = "such as 2016-11-01T02:30:54Z"


def _progress_callback(progress, what):
    """A callable (done, total) for the engine, and a function that ends it."""
    if progress is None or progress is False:
        return None, lambda: None
    if callable(progress):
        return progress, lambda: None
    try:
        from tqdm import tqdm
    except ImportError:
        return None, lambda: None
    bar = tqdm(total=0, desc=what, unit="", leave=False)

    def update(done, total):
        bar.total = int(total)
        bar.n = int(done)
        bar.refresh()

    return update, bar.close


def _columns_by_name(frame):
    """The frame's columns by their names in lower case; two of one name are refused."""
    found = {}
    for name in frame.columns:
        key = str(name).lower()
        if key in found:
            raise Error(f"the data frame has two columns named {key!r}: {found[key]!r} and {name!r}")
        found[key] = name
    missing = [c for c in _COLUMNS if c not in found]
    if missing:
        raise Error(
            f"the data frame has no column {missing[0]!r}: a study needs the columns id, date, x and y "
            f"(and time for a time window); it has {', '.join(map(str, frame.columns))}"
        )
    return found


def _number_array(series, name):
    """The column as a float64, int64 or int32 array, converted at most once."""
    values = series.to_numpy()
    kind = values.dtype.kind
    if kind in "iu":
        if values.dtype in (np.int64, np.int32):
            return np.ascontiguousarray(values)
        # uint64 may pass int64's range: as doubles it is refused as out of range instead.
        return values.astype(np.float64 if values.dtype == np.uint64 else np.int64)
    if kind == "f":
        return np.ascontiguousarray(values, dtype=np.float64)
    if kind == "b":
        raise Error(f"column {name} holds true/false values: numbers are needed")
    if kind not in "OSU":
        raise Error(f"column {name} holds {values.dtype} values: numbers are needed")
    for row, value in enumerate(values):
        if isinstance(value, (bool, np.bool_)):
            raise Error(f"column {name}, row {row + 1}: {value!r} is not a number")
    numbers = pd.to_numeric(series, errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    bad = np.flatnonzero(np.isnan(numbers) & ~pd.isna(series).to_numpy())
    if bad.size:
        row = int(bad[0])
        raise Error(f"column {name}, row {row + 1}: {series.iloc[row]!r} is not a number")
    return numbers


def _path(value, what):
    """A path for the engine, as the bytes Python's own file functions would name it by."""
    try:
        path = os.fspath(value)
    except TypeError:
        raise Error(f"{what} {value!r} is not a path") from None
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise Error(f"{what} {path!r} holds a NUL character, which no file name can hold")
    return encoded


def _datetime64_milliseconds(values):
    """Milliseconds since 1970 of a datetime64 array of any unit, down to the millisecond
    before (as a study file's fractions are cut); NaT stays missing."""
    unit, count = np.datetime_data(values.dtype)
    if unit == "generic":
        return np.full(values.shape, _MISSING_INSTANT, dtype=np.int64)
    if count != 1:
        values = values.astype(f"datetime64[{unit}]")
    raw = values.view(np.int64)
    missing = raw == _MISSING_INSTANT
    finer = {"us": 10**3, "ns": 10**6, "ps": 10**9, "fs": 10**12, "as": 10**15}
    if unit in finer:
        out = raw // finer[unit]
    else:
        # Coarser units are made milliseconds by numpy, which would wrap round past the
        # int64 range: years beyond any the engine takes are first held at its edges, which
        # keeps them outside the years it takes.
        low, high = np.array(["-20000-01-01", "20000-01-01"], dtype="datetime64[D]").astype(values.dtype).view(np.int64)
        out = np.clip(raw, low, high).view(values.dtype).astype("datetime64[ms]").view(np.int64)
    return np.where(missing, _MISSING_INSTANT, out)


def _missing(value):
    return (
        value is None
        or value is pd.NaT
        or (isinstance(value, (float, np.floating)) and np.isnan(value))
        or (isinstance(value, np.datetime64) and np.isnat(value))
    )


def _object_milliseconds(value):
    """Milliseconds since 1970 UTC of a date-time object; a time without a zone is UTC."""
    if isinstance(value, np.datetime64):
        return int(_datetime64_milliseconds(np.array([value]))[0])
    if isinstance(value, pd.Timestamp):
        if value.tzinfo is not None:
            value = value.tz_convert("UTC").tz_localize(None)
        return value.value // 1_000_000
    offset = value.utcoffset() or datetime.timedelta(0)
    return ((value.replace(tzinfo=None) - _EPOCH) - offset) // _MILLISECOND


def _instant_array(values):
    """Milliseconds since 1970 UTC of a time column: datetime64 of any unit, or objects such
    as datetime.datetime, pandas Timestamps, numpy datetime64 values and texts, read as the
    batch command reads a study file's Time column (2016-11-01T02:30:54Z). A date-time
    without a zone is taken as UTC; a missing one stays missing (the engine names its row),
    as do the years the engine does not take."""
    if isinstance(values, pd.Series) and isinstance(values.dtype, pd.DatetimeTZDtype):
        values = values.dt.tz_convert("UTC").dt.tz_localize(None)
    values = values.to_numpy() if isinstance(values, pd.Series) else np.asarray(values)
    if values.dtype.kind == "M":
        return _datetime64_milliseconds(values)
    if values.dtype.kind not in "OSU":
        raise Error(
            f"column time holds {values.dtype} values: date-times (datetime64, datetime, or text "
            f"{_INSTANT_EXAMPLE}) are needed"
        )
    values = values.astype(object)
    instants = np.full(len(values), _MISSING_INSTANT, dtype=np.int64)
    text_rows = []
    first_bad = None
    if pd.api.types.infer_dtype(values, skipna=True) in ("string", "empty"):
        present = ~pd.isna(values)
        if present.all():
            # All texts: handed over as one list, with no row picked out in Python.
            instants = _kelvo.instants_of_texts(values.tolist())
            unread = np.flatnonzero(instants == _MISSING_INSTANT)
            if unread.size:
                first_bad = int(unread[0])
                raise Error(
                    f"column time, row {first_bad + 1}: {values[first_bad]!r} is not an instant ({_INSTANT_EXAMPLE})"
                )
            return instants
        text_rows = np.flatnonzero(present).tolist()
    else:
        for row, value in enumerate(values):
            if isinstance(value, str):
                text_rows.append(row)
            elif _missing(value):
                continue
            elif isinstance(value, (datetime.datetime, np.datetime64)):
                instants[row] = _object_milliseconds(value)
            else:
                first_bad = row
                break
    if text_rows:
        parsed = _kelvo.instants_of_texts([values[row] for row in text_rows])
        unread = np.flatnonzero(parsed == _MISSING_INSTANT)
        if unread.size and (first_bad is None or text_rows[unread[0]] < first_bad):
            first_bad = text_rows[unread[0]]
        instants[text_rows] = parsed
    if first_bad is not None:
        raise Error(f"column time, row {first_bad + 1}: {values[first_bad]!r} is not an instant ({_INSTANT_EXAMPLE})")
    return instants


def _names_table(names):
    """Names by ID, under the rules of a names file (--names): given as a path, a data
    frame (ID and name columns, as import_telemetry gives) or a mapping of ID to name."""
    if names is None:
        return {}
    if isinstance(names, (str, bytes, os.PathLike)):
        return _kelvo.read_names(_path(names, "the names file"))
    if isinstance(names, pd.DataFrame):
        frame = names
    else:
        items = list(dict(names).items())
        frame = pd.DataFrame({"ID": [i for i, _ in items], "name": [n for _, n in items]}, dtype=object)
    columns = {str(c).lower(): c for c in frame.columns}
    if len(frame.columns) < 2:
        raise Error("the names need two columns: the IDs and the names")
    id_column = columns.get("id", frame.columns[0])
    name_column = columns.get("name", next(c for c in frame.columns if c != id_column))
    text = pd.DataFrame({"ID": frame[id_column].astype(object), "name": frame[name_column].astype(object)})
    text = text.where(pd.notna(text), "")
    # Quoted, so that blanks at either end of a name stay in it.
    return _kelvo.read_names_text(text.to_csv(index=False, quoting=csv.QUOTE_ALL),
                                  "the names (line 2 is their first row)")


def _threshold_text(value, which):
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise Error(f"the {which} threshold {value!r} is not a number")
    if isinstance(value, (float, np.floating)) and np.isfinite(value):
        return np.format_float_positional(value, trim="-")
    return str(value)


def _whole(value, what, low, high):
    """A whole number in low..high, for the counts and seeds of the calls."""
    if isinstance(value, (bool, np.bool_)):
        raise Error(f"{what} {value!r} is not a whole number")
    if isinstance(value, (float, np.floating)) and np.isfinite(value) and float(value).is_integer():
        value = int(value)
    try:
        number = operator.index(value)
    except TypeError:
        raise Error(f"{what} {value!r} is not a whole number") from None
    if not low <= number <= high:
        raise Error(f"{what} {number} is outside {low} to {high}")
    return number


def _window_text(time_window):
    if time_window is None:
        return ""
    if not isinstance(time_window, str):
        raise Error(f"the time window {time_window!r} is not a duration such as '20m', '90s' or '2h'")
    return time_window


def _table(columns):
    """A table of the engine, given as (name, values) pairs in its file's order, as a data
    frame equal to the batch command's file read with pandas; None for a table not made."""
    if columns is None:
        return None
    # pandas reads a file of no rows with an index of objects.
    index = None if len(columns[0][1]) else pd.Index([], dtype=object)
    # The arrays are the frame's own: taken as they are, not copied into blocks of a dtype.
    return pd.DataFrame(dict(columns), columns=[name for name, _ in columns], index=index, copy=False)


def _read_table(text, names=()):
    """A CSV text of the engine as the batch command's file would be read."""
    if not text:
        return pd.DataFrame()
    dtypes = {name: str for name in names}
    return pd.read_csv(io.StringIO(text), dtype=dtypes, keep_default_na=False, float_precision="round_trip")


class Result:
    """What a run gives: the tables of the four result files and the network's lists.

    counts   numpy int32 array: row r, column c of "Kelvo1.csv" (individuals in the order of ids)
    percent  numpy float64 array: "PERCENT.csv" as written, cut to one decimal (the edges
             hold the percentages uncut)
    similar  numpy uint8 array: the 0/1 patterns of "SIMILAR.csv"
    ids      the individuals' IDs in the order of their first fix
    templates the IDs of the templates
    edges, nodes, herds  data frames with the columns of the edge list, the node list and
             the herd list (--edges, --nodes, --herd-list)
    contacts, fusions    with contacts=True: the contact and fission-fusion lists
    """

    def __init__(self, analysis):
        self._analysis = analysis
        self.ids = np.asarray(analysis.ids, dtype=np.int64)
        self.templates = list(analysis.templates)
        self.spatial = analysis.spatial_threshold
        self.temporal = analysis.temporal_threshold
        self.time_window = analysis.time_window or None
        self.fixes = analysis.fixes
        self.counts = analysis.counts
        self.percent = analysis.percent
        self.similar = analysis.similar
        self.edges = _table(analysis.edges)
        self.nodes = _table(analysis.nodes)
        self.herds = _table(analysis.herds)
        # The engine hands the contacts and events over rather than keep a second copy.
        taken = analysis.take_contact_tables()
        self.contacts, self.fusions = (None, None) if taken is None else (_table(taken[0]), _table(taken[1]))

    def __repr__(self):
        window = f", time window {self.time_window}" if self.time_window else ""
        return (
            f"<kelvo.Result: {len(self.ids)} individuals, {self.fixes} fixes, spatial {self.spatial}, "
            f"temporal {self.temporal}{window}, {len(self.herds)} herds>"
        )

    def to_networkx(self):
        """The association network as a networkx Graph, as the GraphML file gives it: a node
        per individual, an edge per pair together on at least one date, with the columns of
        the node and edge lists as attributes."""
        import networkx as nx

        graph = nx.Graph()
        for row in self.nodes.to_dict("records"):
            node = row.pop("ID")
            row["template"] = bool(row["template"])
            graph.add_node(node, **row)
        together = self.edges[self.edges["dates_together"] > 0]
        for row in together.to_dict("records"):
            graph.add_edge(row.pop("ID1"), row.pop("ID2"), **row)
        return graph


class Permutation:
    """A permutation test's results: `pairs` (the null file), `summary` (its summary file)
    and the study-level test: `statistic`, `observed`, `null_mean`, `null_sd`, `p_greater`,
    `p_less`."""

    def __init__(self, raw):
        self.pairs = _read_table(raw["pairs_text"], ("name1", "name2"))
        self.summary = _read_table(raw["summary_text"])
        self.accumulators_text = raw["accumulators_text"]
        for key in ("statistic", "observed", "null_mean", "null_sd", "p_greater", "p_less"):
            setattr(self, key, raw[key])

    def __repr__(self):
        return f"<kelvo.Permutation: {self.statistic} {self.observed:.6g}, p_greater {self.p_greater:.4g}>"


def _frame_of(fixes):
    """A data frame of columns given otherwise. pandas may hold datetime64 values only from
    1677 to 2262: a column of other instants is kept as numpy's own values."""
    try:
        return pd.DataFrame(fixes)
    except pd.errors.OutOfBoundsDatetime:
        if not isinstance(fixes, collections.abc.Mapping):
            raise
    columns = {}
    for name, values in fixes.items():
        if isinstance(values, np.ndarray) and values.dtype.kind == "M":
            held = np.empty(len(values), dtype=object)
            held[:] = list(values)
            values = pd.Series(held, dtype=object)
        columns[name] = values
    return pd.DataFrame(columns)


def run(
    fixes,
    *,
    spatial=200,
    temporal=50,
    time_window=None,
    names=None,
    all_pairs=False,
    contacts=False,
    fusion_gap=None,
    fusion_min_contacts=1,
    threads=0,
    progress=True,
):
    """Runs the association of a study held in a data frame.

    fixes        a pandas DataFrame with the columns id, date, x and y (any letter case;
                 id2 is taken when there), and time (datetime64) for a time window
    spatial      the spatial threshold, in the units of x and y (--spatial)
    temporal     the temporal threshold in percent (--temporal)
    time_window  "20m", "1h", ...: fixes count only this close in time (--time-window)
    names        names of the individuals: a dict of ID to name, a data frame with
                 columns ID and name (such as import_telemetry gives) or a names file
    all_pairs    every pair in the edges, not only those ever together (--all-pairs)
    contacts     also the contacts and fission-fusion events (needs a time window)
    fusion_gap   with contacts: the longest time between two moments together of one
                 event, a duration such as "130m" (--fusion-gap); None: three times the
                 study's median interval between fixes, at least the window, told as a warning
    fusion_min_contacts  with contacts: events of fewer moments together are left out
                 (--fusion-min-contacts)
    threads      0: one per core
    progress     True: a tqdm bar when tqdm is installed; a callable (done, total); False
    """
    if not isinstance(fixes, pd.DataFrame):
        fixes = _frame_of(fixes)
    found = _columns_by_name(fixes)
    arrays = {c: _number_array(fixes[found[c]], c) for c in _COLUMNS}
    # ID-2 is informative only: as in a study file, what is not a number counts as 0.
    id2 = None
    if "id2" in found:
        id2 = pd.to_numeric(fixes[found["id2"]], errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    time = _instant_array(fixes[found["time"]]) if "time" in found else None
    if fusion_gap is not None and (not isinstance(fusion_gap, str) or not fusion_gap.strip()):
        raise Error(f"the fusion gap {fusion_gap!r} is not a duration such as '130m', '90s' or '2h'")
    least = _whole(fusion_min_contacts, "fusion_min_contacts", 1, 2**63 - 1)
    if not contacts and (fusion_gap is not None or least != 1):
        raise Error("fusion_gap and fusion_min_contacts need contacts=True")
    callback, finish = _progress_callback(progress, "pairs")
    try:
        analysis = _kelvo.analyse(
            arrays["id"],
            arrays["date"],
            arrays["x"],
            arrays["y"],
            id2,
            time,
            _threshold_text(spatial, "spatial"),
            _threshold_text(temporal, "temporal"),
            _window_text(time_window),
            _whole(threads, "threads", 0, 4096),
            _names_table(names),
            bool(all_pairs),
            bool(contacts),
            "" if fusion_gap is None else fusion_gap,
            least,
            callback,
        )
    finally:
        finish()
    if analysis.duplicate_fixes_notice:
        warnings.warn(analysis.duplicate_fixes_notice, stacklevel=2)
    for notice in analysis.fusion_notices:
        warnings.warn(notice, stacklevel=2)
    return Result(analysis)


def permute(
    result,
    *,
    null="within-date",
    iterations=1000,
    seed=1,
    block=0,
    threads=0,
    block_days=0,
    time_zone=None,
    progress=True,
):
    """A permutation test of a run's association under a null model ("within-date",
    "trajectory" or "within-date-fixes"), at the run's threshold and time window. Block k
    runs permutations k*iterations .. (k+1)*iterations-1 of the seed's sequence, as
    --seed-block does; the result does not depend on threads. For the trajectory null,
    block_days moves each day track only among its animal's dates of its own block of that
    many days (--block-days; 0: among all), and time_zone, the IANA zone of collars that
    fix by the local clock ("America/Edmonton", as given to import_telemetry), moves it by
    local calendar days, keeping its local times of day (--time-zone)."""
    if time_zone is not None and (not isinstance(time_zone, str) or not time_zone):
        raise Error(f"time_zone {time_zone!r} is not the name of a time zone, such as 'America/Edmonton'")
    callback, finish = _progress_callback(progress, "permutations")
    try:
        raw = _kelvo.permute(
            result._analysis,
            str(null),
            _whole(iterations, "iterations", 1, 2**32 - 1),
            _whole(seed, "the seed", 0, 2**64 - 1),
            _whole(block, "the block", 0, 2**64 - 1),
            _whole(threads, "threads", 0, 4096),
            _whole(block_days, "block_days", 0, 2**32 - 1),
            time_zone or "",
            callback,
        )
    finally:
        finish()
    if raw["seasonal_note"]:
        warnings.warn(raw["seasonal_note"], stacklevel=2)
    return Permutation(raw)


def import_telemetry(
    export,
    *,
    bin="day",
    time_zone=None,
    utc_offset=None,
    utm_zone="auto",
    skip_bad_rows=False,
    time=True,
    format=None,
    columns=None,
    progress=True,
):
    """Turns a telemetry export (a Movebank CSV, or columns of id, time and position) into
    a study, as `kelvo-cli import` does, without writing a file. `export` is a path or a
    data frame. Returns (study, ids): the study as a data frame with the columns id, date,
    id2, x, y and time (UTC), ready for run(), and the ids table (ID, name, tag, fixes,
    first, last). Warnings of the import, and the rows it drops (no position, a position
    out of range, a repeated time, ...), are given as Python warnings; faults and warnings
    name a data frame's rows counted from 1. Times outside the years pandas holds
    (1677-2262) are kept as text, which run() reads."""
    with contextlib.ExitStack() as held:
        if isinstance(export, pd.DataFrame):
            source = held.enter_context(_ExportFrame(export))
            path = source.path
        else:
            path = _path(export, "the export")
            source = None
        callback, finish = _progress_callback(progress, "import")
        try:
            raw = _kelvo.import_telemetry(
                path,
                bin,
                time_zone or "",
                "" if utc_offset is None else str(utc_offset),
                utm_zone,
                bool(skip_bad_rows),
                bool(time),
                format or "",
                dict(columns or {}),
                callback,
            )
        except Error as error:
            if source is None:
                raise
            raise Error(source.shown(str(error))) from None
        finally:
            finish()
    texts = raw["files"]
    for warning in raw["warnings"]:
        warnings.warn(warning if source is None else source.shown(warning), stacklevel=2)
    report = next((text for name, text in texts if name.endswith("_import.txt")), "")
    dropped = _dropped_rows(report, "the data frame" if source is not None else repr(os.fsdecode(path)))
    if dropped:
        warnings.warn(dropped if source is None else source.shown(dropped), stacklevel=2)
    study = pd.read_csv(io.StringIO(texts[0][1]), float_precision="round_trip")
    study.columns = [str(c).lower() for c in study.columns]
    if "time" in study.columns:
        try:
            study["time"] = pd.to_datetime(study["time"], utc=True)
        except pd.errors.OutOfBoundsDatetime:
            pass
    ids_text = next(text for name, text in texts if name.endswith("_ids.csv"))
    ids = pd.read_csv(io.StringIO(ids_text), dtype={"name": str, "tag": str}, keep_default_na=False)
    return study, ids


def _dropped_rows(report, source):
    """One line on the rows an import dropped, from its report; empty when it dropped none."""
    found = re.search(r"^Rows read: (\d+)\r?$.*^Rows dropped: (\d+)\r?$", report, re.MULTILINE | re.DOTALL)
    if not found or found.group(2) == "0":
        return ""
    reasons = []
    for line in report[found.end() :].lstrip("\r\n").splitlines():
        reason = re.match(r"^  (.+): (\d+)(?: \(first: (.*)\))?$", line)
        if not reason:
            break
        if reason.group(2) != "0":
            reasons.append(f"{reason.group(1)} {reason.group(2)} (first: {reason.group(3)})")
    return f"{found.group(2)} of the {found.group(1)} rows of {source} were dropped: {'; '.join(reasons)}"


class _ExportFrame:
    """A data frame written as an export file for the engine, held in memory (a file of
    no folder, which the engine reads by the path /proc/self/fd/N; where the system has
    none, a temporary file), and the engine's words about that file put in the data frame's
    terms: its rows, counted from 1, for the file's lines."""

    def __init__(self, frame):
        if hasattr(os, "memfd_create"):
            self._folder = None
            self._file = open(os.memfd_create("export.csv"), "w", encoding="utf-8", newline="")
            self.path = f"/proc/self/fd/{self._file.fileno()}"
        else:
            self._folder = tempfile.TemporaryDirectory(prefix="kelvo-")
            self.path = os.path.join(self._folder.name, "export.csv")
            self._file = open(self.path, "w", encoding="utf-8", newline="")
        frame.to_csv(self._file, index=False, lineterminator="\n")
        self._file.flush()
        self._shown = '"' + self.path + '"'
        # A row starts on the line after the header's and the rows' before it, each of which
        # spans one line more for each line end inside its texts.
        breaks = np.zeros(len(frame), dtype=np.int64)
        for column in frame.columns:
            try:
                counts = frame[column].str.count("\n")
            except AttributeError:
                continue
            breaks += counts.fillna(0).to_numpy(dtype=np.int64)
        header = 1 + sum(str(c).count("\n") for c in frame.columns)
        before = np.concatenate(([0], np.cumsum(breaks)[:-1])) if len(frame) else breaks
        self._starts = header + 1 + np.arange(len(frame)) + before

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._file.close()
        if self._folder is not None:
            self._folder.cleanup()

    def row(self, line):
        return int(np.searchsorted(self._starts, line, side="right"))

    def shown(self, text):
        text = re.sub(re.escape(self._shown) + r", line (\d+)", lambda m: f"the data frame, row {self.row(int(m[1]))}",
                      text)
        text = re.sub(r"\(first: line (\d+)\)", lambda m: f"(first: row {self.row(int(m[1]))})", text)
        return text.replace(self._shown, "the data frame")


def write(result, folder, *, replace=False):
    """Writes the files of the batch command for a run into `folder`, all or none: the four
    result files, Kelvo1_edges.csv, Kelvo1_nodes.csv, Kelvo1.graphml, Kelvo1_herds.csv and,
    with contacts, Kelvo1_contacts.csv and Kelvo1_fusions.csv. Existing files are replaced
    only with replace=True."""
    _kelvo.write(result._analysis, _path(folder, "the folder"), bool(replace))


def read_names(path):
    """The names file's names by ID, read as the batch command reads --names."""
    return _kelvo.read_names(_path(path, "the names file"))
