"""Training and forecasting a fleet of series on a Dask cluster: one task per series, each
reading its own series and writing its own model folder, so only paths and a few numbers
pass through the scheduler."""
import asyncio
import csv
import fcntl
import json
import math
import os
import secrets
import shutil
import socket
import time
import uuid
from contextlib import contextmanager
from pathlib import Path

from ..errors import RnnkitError
from . import sources as src
from .cluster import running_tasks
from .progress import FleetProgress
from .summary import draw_summary, read_summary_csv, write_summary_csv
from .task import FIGURE_COLUMNS, forecast_series, read_figures, remove_staging_leftovers, train_series

FLEET_FILE = "fleet.json"
LOCK_FILE = "lock"
# How often the progress is refreshed, and how long a run waits with no worker at all.
POLL_SECONDS = 1.0
NO_WORKER_LIMIT_SECONDS = 300.0


class FleetError(Exception):
    """A fleet that cannot run or finish (message ready to print)."""


class FleetUsageError(FleetError):
    """A fleet run refused before it starts: its arguments do not fit the fleet in DIR."""


def fleet_folder(output):
    return Path(output) / src.FLEET_FOLDER


def read_fleet_file(output):
    path = fleet_folder(output) / FLEET_FILE
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise FleetUsageError(f"{output}: no fleet here ({src.FLEET_FOLDER}/{FLEET_FILE} is missing)") from None
    except (OSError, ValueError) as error:
        raise FleetError(f"{path}: cannot read: {error}") from None


def _write_fleet_file(output, record):
    path = fleet_folder(output) / FLEET_FILE
    temporary = path.with_name(f".{FLEET_FILE}.tmp")
    temporary.write_text(json.dumps(record, indent=2) + "\n", encoding="utf-8")
    temporary.replace(path)


def known_folders(record):
    """The fleet's map {series name: folder} of a fleet record (older records: from its series)."""
    return record.get("folders") or {entry["name"]: entry["folder"] for entry in record.get("series", [])}


def _written_by_a_fleet(entry, folders):
    """Whether entry of an output folder is the fleet's: its own folder, the summaries, a
    model folder, or what a write in progress leaves (a staged model, a summary's temporary)."""
    name = entry.name
    if name in src.RESERVED_NAMES:
        return True
    if name.startswith("."):
        return ".new-" in name or name.startswith((f".{src.SUMMARY_CSV}.", f".{src.SUMMARY_PNG}."))
    return entry.is_dir() and (name in folders or (entry / "manifest.json").is_file())


def check_output_folder(output):
    """Refuses (FleetUsageError) an output folder a fleet must not fill: it may be absent,
    empty, or one an earlier fleet wrote (its .fleet folder, model folders and summaries), as
    `rnnkit train` only replaces an empty folder or an earlier model."""
    output = Path(output)
    if not output.exists():
        return
    if not output.is_dir():
        raise FleetUsageError(f"{output} is not a folder; give a new or empty folder, or one an earlier fleet wrote")
    entries = sorted(output.iterdir())
    if not entries:
        return
    if not fleet_folder(output).is_dir():
        raise FleetUsageError(f"{output} holds files of its own ('{entries[0].name}') and no fleet wrote it (no "
                              f"{src.FLEET_FOLDER}/); give a new or empty folder, or one an earlier fleet wrote")
    try:
        folders = set(known_folders(read_fleet_file(output)).values())
    except FleetError:
        folders = set()
    foreign = [entry.name for entry in entries if not _written_by_a_fleet(entry, folders)]
    if foreign:
        raise FleetUsageError(f"{output} is a fleet's folder that also holds '{foreign[0]}', which no fleet wrote; "
                              "move it away or give another folder")


def resolve_sources(given, known, split_into):
    """(the series of a fleet input, the map {series name: folder} with their names added).
    A name in known keeps its folder; a long table is split into per-series files in
    split_into first."""
    namer = src.FolderNamer(known)
    if given["format"] == "folder":
        sources = src.folder_sources(given["data"], given.get("column"), namer)
    elif given["format"] == "long":
        sources = src.split_long(given["data"], split_into, given["id_column"], given["value_column"],
                                 given.get("date_column"), given.get("delimiter"), namer)
    else:
        sources = src.wide_sources(given["data"], given.get("columns"), given.get("date_column"),
                                   given.get("delimiter"), namer)
    return sources, namer.folders


def train_fleet(client, fleet_input, output, settings, *, resume=False, progress="auto", stream=None):
    """Trains every series of fleet_input ({"format": "wide"|"long"|"folder", "data": ...,
    and columns / id_column, value_column, date_column / column, delimiter}) with settings
    (train_model keywords) into output/<folder>/, and writes the fleet summary. With resume,
    series whose model folder exists are kept, and the settings must match the earlier run's.
    A missing seed is drawn once for the whole fleet and kept for --resume. Answers the
    summary rows in series order."""
    output = Path(output).resolve()
    check_output_folder(output)
    fleet_input, settings, earlier = check_resume(fleet_input, output, settings) if resume else \
        (dict(fleet_input, data=str(Path(fleet_input["data"]).resolve())),
         {key: value for key, value in settings.items() if value is not None}, None)
    if earlier:
        settings.setdefault("seed", earlier["settings"].get("seed"))
    settings.setdefault("seed", secrets.randbelow(2**31))
    # A task owns one core; the ensemble's members then train one after another.
    settings.setdefault("threads", 1)
    with fleet_lock(output):
        # Series keep the folders an earlier run in output gave them, whatever their order now.
        known = known_folders(earlier) if earlier else _earlier_folders(output)
        sources, folders = resolve_sources(fleet_input, known, fleet_folder(output) / "series")
        record = {"output": str(output), "input": fleet_input, "settings": settings, "folders": folders,
                  "series": [{"name": s.name, "folder": s.folder} for s in sources]}
        _write_fleet_file(output, record)

        earlier_rows = read_summary_csv(output / src.SUMMARY_CSV) if resume else {}
        rows, tasks = {}, []
        for source in sources:
            model = output / source.folder
            if resume and (model / "manifest.json").is_file():
                rows[source.folder] = _kept_row(source, model, earlier_rows.get(source.folder))
                continue
            # A long table's series files are the fleet's own: the reader is told how to read them.
            task_settings = dict(settings, **source.reader)
            tasks.append({"name": source.name, "folder": source.folder, "data": source.data, "column": source.column,
                          "output": str(model), "settings": task_settings})
        stream = stream or _stderr()
        if rows:
            stream.write(f"fleet: {len(rows)} series already trained (kept), {len(tasks)} to train\n")
        answers = _run_tasks(client, train_series, tasks, "train", FleetProgress(len(tasks), progress, stream),
                             lambda answer: answer["status"] == "trained")
        for task, answer in zip(tasks, answers):
            rows[task["folder"]] = answer
        for task in tasks:
            remove_staging_leftovers(task["output"])
        ordered = [rows[s.folder] for s in sources]
        write_summary_csv(output / src.SUMMARY_CSV, ordered)
        try:
            draw_summary(output / src.SUMMARY_PNG, ordered)
        except Exception as error:  # noqa: BLE001 - the picture must not cost the run its summary
            stream.write(f"fleet: could not draw {src.SUMMARY_PNG}: {error}\n")
        return ordered


# The fleet locks this process holds, by output folder: taken again inside, they are not retaken.
_held_locks = set()


@contextmanager
def fleet_lock(output):
    """Holds output/.fleet/lock for a training fleet's life: a second fleet on the same folder
    would write the same model folders and summary, so it is refused (FleetUsageError)."""
    output = Path(output).resolve()
    if output in _held_locks:
        yield
        return
    fleet_folder(output).mkdir(parents=True, exist_ok=True)
    handle = open(fleet_folder(output) / LOCK_FILE, "a+", encoding="utf-8")
    try:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            handle.seek(0)
            holder = handle.read().strip() or "another process"
            raise FleetUsageError(f"{output}: another fleet is training into this folder ({holder}); wait for it "
                                  "to end, or give another -o") from None
        handle.seek(0)
        handle.truncate()
        handle.write(f"pid {os.getpid()} on {socket.gethostname()}\n")
        handle.flush()
        _held_locks.add(output)
        try:
            yield
        finally:
            _held_locks.discard(output)
    finally:
        handle.close()


def _earlier_folders(output):
    # A run without --resume starts over from an unreadable fleet file.
    try:
        return known_folders(read_fleet_file(output))
    except FleetError:
        return {}


def check_resume(fleet_input, output, settings):
    """(fleet_input and settings as stored, the earlier run's record or None); refuses a
    resumed run whose input or settings differ from the earlier run's (FleetUsageError)."""
    fleet_input = dict(fleet_input, data=str(Path(fleet_input["data"]).resolve()))
    settings = {key: value for key, value in settings.items() if value is not None}
    if not (fleet_folder(output) / FLEET_FILE).exists():
        return fleet_input, settings, None
    earlier = read_fleet_file(output)
    _check_same_run(earlier, fleet_input, settings)
    return fleet_input, settings, earlier


def _check_same_run(earlier, fleet_input, settings):
    # A resumed run may name more or fewer columns; the rest must be as before.
    if {k: v for k, v in earlier.get("input", {}).items() if k != "columns"} != \
            {k: v for k, v in fleet_input.items() if k != "columns"}:
        raise FleetUsageError("--resume: the input differs from the earlier run's "
                              f"({json.dumps(earlier.get('input'))} against {json.dumps(fleet_input)})")
    before = {k: v for k, v in earlier.get("settings", {}).items() if k not in ("seed", "threads")}
    now = {k: v for k, v in settings.items() if k not in ("seed", "threads")}
    if before != now or ("seed" in settings and settings["seed"] != earlier["settings"].get("seed")):
        raise FleetUsageError("--resume: the settings differ from the earlier run's "
                              f"({json.dumps(earlier.get('settings'))} against {json.dumps(settings)})")


def _kept_row(source, model, earlier_row):
    row = {"series": source.name, "folder": source.folder, "status": "kept", "message": "", "seconds": math.nan}
    try:
        row.update(read_figures(model))
    except (OSError, ValueError, RnnkitError) as error:
        # A kept model the core cannot load is no model: the series failed, the rest go on.
        row.update(status="failed", message=f"kept model unreadable: {error}")
    for column in ("seconds", "cpu_seconds"):
        try:
            row[column] = float((earlier_row or {}).get(column) or "nan")
        except ValueError:
            row[column] = math.nan
    return row


def _run_tasks(client, function, tasks, kind, progress, succeeded):
    """Submits one task per entry (in order, small arguments) and waits for all, showing
    progress. A task whose worker died too often (KilledWorker) or that raised is answered
    as failed. Ctrl-C cancels what has not run. Answers in task order."""
    from distributed import wait

    token = uuid.uuid4().hex[:8]
    futures = [client.submit(function, task, key=f"rnnkit-{kind}-{token}-{index}", pure=False, retries=0)
               for index, task in enumerate(tasks)]
    answers = [None] * len(tasks)
    index_of = {future.key: index for index, future in enumerate(futures)}
    pending, done_count, failed_count = set(futures), 0, 0
    no_worker_since = None
    try:
        while pending:
            try:
                finished, pending = wait(pending, timeout=POLL_SECONDS, return_when="FIRST_COMPLETED")
            except (TimeoutError, asyncio.TimeoutError):
                finished = set()
            for future in finished:
                index = index_of[future.key]
                answers[index] = _answer_of(future, tasks[index])
                if succeeded(answers[index]):
                    done_count += 1
                else:
                    failed_count += 1
            running, threads = running_tasks(client)
            progress.update(done_count, failed_count, running, threads)
            if threads == 0 and pending:
                no_worker_since = no_worker_since or time.monotonic()
                if time.monotonic() - no_worker_since > NO_WORKER_LIMIT_SECONDS:
                    raise FleetError(f"no worker on the cluster for {NO_WORKER_LIMIT_SECONDS:.0f} s; stopped")
            else:
                no_worker_since = None
    except BaseException:
        client.cancel(list(pending))
        raise
    progress.update(done_count, failed_count, 0, running_tasks(client)[1], final=True)
    return answers


def _answer_of(future, task):
    if future.status == "finished":
        return future.result()
    error = future.exception() if future.status == "error" else None
    name = type(error).__name__ if error is not None else future.status
    message = f"{name}: {error}" if error is not None else f"task {future.status}"
    if name == "KilledWorker":
        message = "the worker running it died too often (Dask's KilledWorker); see the workers' logs"
    return {"series": task["name"], "folder": task.get("folder", ""), "status": "failed", "message": message,
            "seconds": math.nan, "cpu_seconds": math.nan, **{column: math.nan for column in FIGURE_COLUMNS}}


def forecast_fleet(client, output, data, horizon, destination, *, progress="auto", stream=None):
    """Forecasts horizon steps past the end of every series of the fleet in output that has a
    model, reading the series from data (same format as for training), and writes one long
    table to destination: series, step, date, forecast. Answers (rows written, missing,
    failures): the series without a model, and (series, message) for each forecast that
    failed."""
    output = Path(output).resolve()
    record = read_fleet_file(output)
    given = dict(record["input"], data=str(Path(data).resolve()))
    scratch = fleet_folder(output) / f"forecast-{uuid.uuid4().hex[:8]}" if given["format"] == "long" else None
    try:
        sources, _ = resolve_sources(given, known_folders(record), scratch)
        # Matched by name: the folders of the record, the series of the data, in any order.
        by_name = {s.name: s for s in sources}
        tasks, missing, failures = [], [], []
        for entry in record["series"]:
            model = output / entry["folder"]
            if not (model / "manifest.json").is_file():
                missing.append(entry["name"])
                continue
            source = by_name.get(entry["name"])
            if source is None:
                failures.append((entry["name"], f"not in {data}"))
                continue
            tasks.append({"name": entry["name"], "model": str(model), "data": source.data, "horizon": horizon,
                          "reader": source.reader})
        stream = stream or _stderr()
        answers = _run_tasks(client, forecast_series, tasks, "forecast",
                             FleetProgress(len(tasks), progress, stream, what="forecast"),
                             lambda answer: answer["status"] == "forecast")
    finally:
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    rows = []
    for answer in answers:
        if answer["status"] != "forecast":
            failures.append((answer["series"], answer["message"]))
            continue
        dates = answer.get("dates") or [""] * len(answer["steps"])
        rows.extend((answer["series"], step, date, format(value, ".17g"))
                    for step, date, value in zip(answer["steps"], dates, answer["forecast"]))
    _write_table(destination, ["series", "step", "date", "forecast"], rows)
    return len(rows), missing, failures


def _write_table(destination, header, rows):
    destination = Path(destination)
    temporary = destination.with_name(f".{destination.name}.tmp")
    try:
        with open(temporary, "w", newline="", encoding="utf-8") as handle:
            writer = csv.writer(handle, lineterminator="\n")
            writer.writerow(header)
            writer.writerows(rows)
        temporary.replace(destination)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise


def _stderr():
    import sys
    return sys.stderr
