"""What a worker runs: one series in, one model folder (or one forecast) out. Task arguments
and answers are a few paths and numbers; the series itself is read by the worker."""
import math
import resource
import time
from pathlib import Path

# The figures of metrics.json the fleet summary shows: (summary name, metrics name).
BASELINES = (("network", "network"), ("naive", "naive"), ("seasonal", "seasonal-naive"), ("ar", "linear-ar"))
OUTPUTS = 2
FIGURE_COLUMNS = [f"{name}_rmse{output}" for output in range(1, OUTPUTS + 1) for name, _ in BASELINES]


def remove_staging_leftovers(model_folder):
    """Removes the staging folders a killed task left beside model_folder, by the core's rule
    (rnnkit.workflow.remove_staging_leftovers): a folder another run is still writing stays."""
    from rnnkit import workflow

    return workflow.remove_staging_leftovers(model_folder)


def figures_of(metrics):
    """The summary's figures from a metrics dict: test RMSE of the network and the baselines
    per output, and whether every member's first layer and recurrent loop stayed alive (None
    without members)."""
    figures = {column: math.nan for column in FIGURE_COLUMNS}
    for entry in metrics.get("test", []):
        output = entry.get("output")
        for name, key in BASELINES:
            value = (entry.get(key) or {}).get("rmse")
            if output in range(1, OUTPUTS + 1) and value is not None:
                figures[f"{name}_rmse{output}"] = float(value)
    # No members: a series too short for the network, forecast by the classical forecasters
    # alone; there are no layers to be alive or dead.
    members = metrics.get("members", [])
    figures["first_layer_alive"] = all(m.get("hidden1Synapse", {}).get("alive") for m in members) if members else None
    figures["recurrent_alive"] = all(m.get("recurrentSynapse", {}).get("alive") for m in members) if members else None
    return figures


def read_figures(model_folder):
    """figures_of the metrics.json in a model folder, read by the core, which refuses a model
    it could not use (a metrics.json nested too deeply among them) with an RnnkitError."""
    from rnnkit import workflow

    return figures_of(workflow.load_model(model_folder).metrics)


def train_series(task):
    """Trains one series: task holds name, folder, data, column, output and settings (the
    keyword settings of rnnkit.workflow.train_model). Every failure of the series itself
    is answered, not raised, so the fleet reports it and goes on."""
    from rnnkit import workflow

    started, used = time.perf_counter(), _processor_seconds()
    answer = {"series": task["name"], "folder": task["folder"], "status": "trained", "message": ""}
    try:
        remove_staging_leftovers(task["output"])
        workflow.train_model(task["data"], task["output"], column=task["column"], **task["settings"])
        answer.update(read_figures(task["output"]))
    except Exception as error:  # noqa: BLE001 - any failure belongs to this series alone
        answer.update(status="failed", message=_one_line(error))
    answer["seconds"] = time.perf_counter() - started
    answer["cpu_seconds"] = _processor_seconds() - used
    return answer


def _processor_seconds():
    # The whole worker process: the core may train on a thread of its own.
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def forecast_series(task):
    """Forecasts one series past its end with its model: task holds name, model, data,
    horizon, and reader settings for a file the fleet wrote (the rest: the model's). Answers
    the steps, dates (empty when the series has none) and forecasts."""
    from rnnkit import workflow

    answer = {"series": task["name"], "status": "forecast", "message": "", "steps": [], "dates": [], "forecast": []}
    try:
        table = workflow.forecast(task["model"], task["data"], task["horizon"], **task.get("reader", {}))
        answer.update(_forecast_lists(table))
    except Exception as error:  # noqa: BLE001 - any failure belongs to this series alone
        answer.update(status="failed", message=_one_line(error))
    return answer


def _forecast_lists(table):
    """steps, dates and forecast as plain lists from what workflow.forecast answers."""
    get = table.get if isinstance(table, dict) else (lambda key, default=None: getattr(table, key, default))
    steps = [int(step) for step in get("steps")]
    forecast = [float(value) for value in get("forecast")]
    dates = [str(date) for date in (get("dates", None) or [])]
    return {"steps": steps, "dates": dates, "forecast": forecast}


def _one_line(error):
    # Several refusals come one to a line; the summary's message column keeps them on one.
    text = "; ".join(" ".join(line.split()) for line in str(error).splitlines() if line.strip()) or type(error).__name__
    return text if type(error).__module__.startswith("rnnkit") else f"{type(error).__name__}: {text}"
