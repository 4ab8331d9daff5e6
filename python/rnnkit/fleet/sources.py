"""The three inputs of a fleet (a wide CSV file, a long table, a folder of CSV files) turned
into a list of series, each with the file and column a task reads on its own."""
import csv
import re
from dataclasses import asdict, dataclass, field
from pathlib import Path

from .. import _reader_rules as rules
from ..errors import RnnkitError

# Fleet files beside the model folders; a series never gets one of these names.
FLEET_FOLDER = ".fleet"
SUMMARY_CSV = "fleet-summary.csv"
SUMMARY_PNG = "fleet-summary.png"
RESERVED_NAMES = {FLEET_FOLDER, SUMMARY_CSV, SUMMARY_PNG}

# Folder names stay well under a file name's 255 bytes: the core stages a model in
# `.NAME.new-XXXXXX` beside it, and a long table's series file is `NAME.csv`.
LONGEST_FOLDER_NAME = 100

# Rows of a long table held in memory before they are appended to the per-series files.
_SPLIT_BUFFER_ROWS = 200_000


class FleetInputError(Exception):
    """An input the fleet cannot read (message ready to print)."""


@dataclass(frozen=True)
class SeriesSource:
    """One series: its name, its model folder's name, and what the task reads."""
    name: str
    folder: str
    data: str            # absolute path of the file the task trains on
    column: str | None   # the column of that file (None: the reader's default)
    # Reader settings of a file the fleet wrote (delimiter, date_column), else none.
    reader: dict = field(default_factory=dict)

    def as_dict(self):
        return asdict(self)


class FolderNamer:
    """A folder name for each series name: unsafe characters replaced, never hidden, never
    a fleet file's name, at most LONGEST_FOLDER_NAME characters, and unique even on a
    case-insensitive file system. A name in `known` ({series name: folder}, the fleet's
    map of an earlier run) keeps its folder, so folders never depend on the order of the
    series; `folders` is the map with every name handed out added."""

    def __init__(self, known=None):
        self.folders = dict(known or {})
        self._taken = {folder.lower() for folder in self.folders.values()}

    def folder_for(self, name):
        if name in self.folders:
            return self.folders[name]
        base = re.sub(r"[^A-Za-z0-9._-]", "_", name.strip()) or "series"
        if base.startswith("."):
            base = "_" + base[1:]
        if base in RESERVED_NAMES:
            base += "_"
        folder, count = base[:LONGEST_FOLDER_NAME], 1
        while folder.lower() in self._taken:
            count += 1
            suffix = f"-{count}"
            folder = base[:LONGEST_FOLDER_NAME - len(suffix)] + suffix
        self._taken.add(folder.lower())
        self.folders[name] = folder
        return folder


def folder_names(names):
    namer = FolderNamer()
    return [namer.folder_for(name) for name in names]


def delimiter_of(text):
    """The delimiter character of a --delimiter value, as the program spells them."""
    try:
        return rules.delimiter_of(text)
    except ValueError as error:
        raise FleetInputError(str(error)) from None


def describe(path, delimiter=None):
    """The columns of a delimited file as the series reader sees them (workflow.describe_columns):
    its delimiter, whether it has a header, and each column's name, kind and counts."""
    from .. import workflow  # the forecasting library is loaded only when a file is read
    try:
        return workflow.describe_columns(path, delimiter=delimiter)
    except RnnkitError as error:
        raise FleetInputError(str(error)) from None


def _skipped(line):
    stripped = line.strip()
    return not stripped or stripped.startswith("#")


def stream_rows(path, delimiter, first_line):
    """An iterator of the rows of a delimited file with the given delimiter, read as it goes:
    blank and '#' lines skipped, and every line before first_line (1-based; the header and a
    title above it, as the series reader finds them)."""
    path = Path(path)
    try:
        handle = open(path, encoding="utf-8-sig", newline="")
    except OSError as error:
        raise FleetInputError(f"{path}: cannot read: {error}") from None

    def lines():
        with handle:
            try:
                for number, line in enumerate(handle, start=1):
                    if number >= first_line and not _skipped(line):
                        yield line.rstrip("\r\n")
            except UnicodeDecodeError as error:
                raise FleetInputError(f"{path}: cannot read: {error}") from None

    return ([cell.strip() for cell in row] for row in csv.reader(lines(), delimiter=delimiter))


def _find_column(wanted, header, columns, path):
    """Index of a column given by name (any case) or 1-based number, as the reader finds it."""
    if header:
        for index, name in enumerate(header):
            if name.strip().lower() == wanted.strip().lower():
                return index
    if wanted.strip().isdigit() and 1 <= int(wanted) <= columns:
        return int(wanted) - 1
    known = f" (columns: {', '.join(header)})" if header else " (the file has no header; give a number)"
    raise FleetInputError(f'{path}: no column "{wanted}"{known}')


def wide_sources(data, columns=None, date_column=None, delimiter=None, namer=None):
    """One series per column of a wide file. Without columns: every column whose cells are
    mostly numbers, leaving out dates (and a month beside a year); a column with a few bad
    cells stays in, so the series reader reports them; a table of years by months (or quarters)
    is one series, named after the file. namer: a FolderNamer (default a new one)."""
    path = Path(data).resolve()
    described = describe(path, delimiter)
    if described["rows"] == 0:
        raise FleetInputError(f"{path}: no data rows after the header")
    described_columns = described["columns"]
    header = [column["name"] for column in described_columns] if described["header"] else None
    width = len(described_columns)
    if not columns and described["wide-table"] and not date_column:
        # A table of years by months is one series, read row by row, named after its file.
        namer = namer or FolderNamer()
        return [SeriesSource(path.stem, namer.folder_for(path.stem), str(path), described["wide-table"])]
    if columns:
        indexes = [_find_column(column, header, width, path) for column in columns]
    else:
        skip = set()
        if date_column and date_column.lower() != "none":
            # "year,month": both columns give the dates.
            skip.update(_find_column(name, header, width, path) for name in rules.split_date_columns(date_column))
        for pair in described["date-pairs"]:
            skip.update(number - 1 for number in pair["columns"])
        indexes = []
        for index, column in enumerate(described_columns):
            if index in skip or (date_column is None and column["kind"] == "date"):
                continue
            if column["numbers"] * 2 > described["rows"]:
                indexes.append(index)
        if not indexes:
            raise FleetInputError(f"{path}: no numeric column")
    if header:
        _refuse_names_alike(path, header, indexes)
    if len(set(indexes)) != len(indexes):
        raise FleetInputError(f"{path}: a column is named twice in --columns")
    names = [header[i] if header and header[i] else str(i + 1) for i in indexes]
    namer = namer or FolderNamer()
    # Without a header the reader takes a number; with one, the name (matched first).
    return [SeriesSource(name, namer.folder_for(name), str(path), name) for name in names]


def _refuse_names_alike(path, header, indexes):
    """The reader finds a column by its name in any case, always the first one: a chosen
    column whose name another column shares in some case cannot be read as itself."""
    lowered = [name.strip().lower() for name in header]
    for index in indexes:
        if index < len(header) and lowered[index] and lowered.count(lowered[index]) > 1:
            alike = [header[k].strip() for k, name in enumerate(lowered) if name == lowered[index]]
            raise FleetInputError(f"{path}: columns {', '.join(repr(name) for name in alike)} differ only in case; "
                                  "the series reader cannot tell them apart (rename one)")


def folder_sources(folder, column=None, namer=None):
    """One series per CSV file of a folder (sorted by name), each read with column (default
    the reader's: the last numeric column). namer: a FolderNamer (default a new one)."""
    root = Path(folder).resolve()
    files = sorted(p for p in root.iterdir() if p.is_file() and p.suffix.lower() in (".csv", ".tsv", ".txt"))
    if not files:
        raise FleetInputError(f"{root}: no .csv, .tsv or .txt files")
    by_name = {}
    for file in files:
        if file.stem in by_name:
            raise FleetInputError(f"{root}: {by_name[file.stem].name} and {file.name} would both be the series "
                                  f"{file.stem}; keep one")
        by_name[file.stem] = file
    namer = namer or FolderNamer()
    return [SeriesSource(name, namer.folder_for(name), str(file), column) for name, file in by_name.items()]


def split_long(data, target, id_column, value_column, date_column=None, delimiter=None, namer=None):
    """Splits a long table (one row per series and time) into one small file per series in
    target (named after its folder, split by the table's own delimiter, so a decimal comma
    reads as it did), rows in file order, cells copied as text, in one pass with bounded
    memory. Each file holds the date column (or the year and month pair "YEAR,MONTH") when
    given and the value column under their own names, so a task trains on it exactly as
    `rnnkit train FILE --series --column VALUE` does. namer: a FolderNamer (default a new
    one). Answers the sources in order of first appearance."""
    path = Path(data).resolve()
    described = describe(path, delimiter)
    if not described["header"]:
        raise FleetInputError(f"{path}: a long table needs a header")
    header = [column["name"] for column in described["columns"]]
    delimiter = rules.delimiter_of(described["delimiter"])
    rows = stream_rows(path, delimiter, described["first-data-line"] or float("inf"))
    width = len(header)
    id_index = _find_column(id_column, header, width, path)
    value_index = _find_column(value_column, header, width, path)
    given_dates = rules.split_date_columns(date_column) if date_column and date_column.lower() != "none" else ()
    date_indexes = [_find_column(name, header, width, path) for name in given_dates]
    value_name = header[value_index]
    out_header = [header[index] for index in date_indexes] + [value_name]
    reader = {"delimiter": delimiter}
    if len(date_indexes) == 2:
        # The reader finds a pair by itself only under the names year and month.
        reader["date_column"] = ",".join(out_header[:2])
    target = Path(target)
    target.mkdir(parents=True, exist_ok=True)

    def cell(row, index):
        return row[index] if index < len(row) else ""

    namer = namer or FolderNamer()
    folders, buffered, count = {}, {}, 0

    def flush():
        for name, lines in buffered.items():
            _write_rows(target / f"{folders[name]}.csv", lines, "a", delimiter)
        buffered.clear()

    for row in rows:
        name = cell(row, id_index)
        if name not in folders:
            folders[name] = namer.folder_for(name)
            _write_rows(target / f"{folders[name]}.csv", [out_header], "w", delimiter)
        out = [cell(row, index) for index in date_indexes] + [cell(row, value_index)]
        buffered.setdefault(name, []).append(out)
        count += 1
        if count % _SPLIT_BUFFER_ROWS == 0:
            flush()
    flush()
    if not folders:
        raise FleetInputError(f"{path}: no data rows after the header")
    return [SeriesSource(name, folder, str((target / f"{folder}.csv").resolve()), value_name, reader)
            for name, folder in folders.items()]


def _write_rows(path, rows, mode, delimiter):
    with open(path, mode, newline="", encoding="utf-8") as handle:
        csv.writer(handle, delimiter=delimiter, lineterminator="\n").writerows(rows)
