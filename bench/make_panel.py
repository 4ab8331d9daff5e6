#!/usr/bin/env python3
"""Writes the series of bench/forecast_quality.py's panel to bench/panel/ (run by hand, once;
the CSV files are kept in the repository, so the bench needs none of the sources).

Sources: R's datasets and forecast packages (Debian's r-base-core and r-cran-forecast, through
Rscript), statsmodels' macrodata (python3-statsmodels), and the series made here, each from its own seed.
bench/install-peers.sh installs the packages. Every file has a date column (`date`, ISO; or
`year`, a plain integer) and the values in `value`.

usage: bench/make_panel.py [--output bench/panel]
"""
import argparse
import csv
import datetime
import os
import subprocess

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

# Name in R and its package; the file is named after it in lower case.
R_SERIES = [
    ("AirPassengers", "datasets"), ("UKgas", "datasets"), ("USAccDeaths", "datasets"), ("ldeaths", "datasets"),
    ("JohnsonJohnson", "datasets"), ("austres", "datasets"), ("lynx", "datasets"), ("Nile", "datasets"),
    ("LakeHuron", "datasets"), ("BJsales", "datasets"), ("woolyrnq", "forecast"), ("gold", "forecast"),
]

# One line per value: the year, the period within the year (1-based), the frequency, the value.
R_EXPORT = """
args <- commandArgs(TRUE)
suppressPackageStartupMessages(library(args[2], character.only = TRUE))
x <- get(args[1])
if (anyNA(x)) x <- forecast::na.interp(x)
cycle <- if (frequency(x) > 1) cycle(x) else rep(1, length(x))
write.csv(data.frame(year = floor(time(x) + 1e-9), period = cycle, frequency = frequency(x), value = as.numeric(x)),
          stdout(), row.names = FALSE)
"""


def r_series(name, package):
    text = subprocess.run(["Rscript", "-e", R_EXPORT, name, package], check=True, capture_output=True,
                          text=True).stdout
    rows = list(csv.DictReader(text.splitlines()))
    frequency = int(float(rows[0]["frequency"]))
    if name == "gold":
        # R keeps gold as trading days 1..1108 from 1 January 1985, without dates: give it weekdays.
        return "date", weekdays(datetime.date(1985, 1, 1), len(rows)), [float(r["value"]) for r in rows]
    values = [float(r["value"]) for r in rows]
    if name == "BJsales":
        # Sales in consecutive periods of unknown length: numbered, which the reader takes for yearly.
        return "period", [str(k + 1) for k in range(len(rows))], values
    if frequency == 1:
        return "year", [str(int(float(r["year"]))) for r in rows], values
    months_apart = 12 // frequency
    dates = [datetime.date(int(float(r["year"])), (int(float(r["period"])) - 1) * months_apart + 1, 1).isoformat()
             for r in rows]
    return "date", dates, values


def weekdays(first, count):
    days, day = [], first
    while len(days) < count:
        if day.weekday() < 5:
            days.append(day.isoformat())
        day += datetime.timedelta(days=1)
    return days


def macrodata(column):
    from statsmodels.datasets import macrodata as source
    data = source.load_pandas().data
    dates = [datetime.date(int(y), int(q) * 3 - 2, 1).isoformat() for y, q in zip(data["year"], data["quarter"])]
    return "date", dates, data[column].tolist()


def elec_equip():
    from statsmodels.datasets import elec_equip as source
    data = source.load_pandas().data
    return "date", [d.date().isoformat() for d in data.index], data.iloc[:, 0].tolist()


def ar1_noise(rng, count, phi, deviation):
    """AR(1) noise from 0: each value phi times the one before plus a normal draw."""
    noise = np.zeros(count)
    for k in range(1, count):
        noise[k] = phi * noise[k - 1] + rng.normal(0.0, deviation)
    return noise


def hourly_two_cycles(seed=24, count=3000):
    """Hourly load-like series: a daily cycle of 24, a weekly one of 168, a trend, AR(1) noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    noise = ar1_noise(rng, count, 0.6, 2.0)
    weekend = np.where((t // 24) % 7 >= 5, -8.0, 0.0)
    values = 100 + 0.004 * t + 12 * np.sin(2 * np.pi * (t % 24 - 6) / 24) + weekend + noise
    start = datetime.datetime(2024, 1, 1)
    dates = [(start + datetime.timedelta(hours=int(k))).strftime("%Y-%m-%d %H:%M") for k in t]
    return "date", dates, np.round(values, 3).tolist()


def half_hourly_load(seed=48, count=4032):
    """Twelve weeks of half-hourly demand-like values: a daily load curve with morning and
    evening peaks, flatter weekends, a level that wanders from week to week, AR(1) noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    hour = (t % 48) / 2.0
    curve = 8 * np.exp(-((hour - 8.5) / 2.0) ** 2) + 10 * np.exp(-((hour - 18.5) / 2.5) ** 2) - 6 * (hour < 5.5)
    weekend = (t // 48) % 7 >= 5
    daily = np.where(weekend, 0.6 * curve - 3.0, curve)
    level = np.repeat(np.cumsum(rng.normal(0.0, 1.5, count // 336 + 1)), 336)[:count]
    noise = ar1_noise(rng, count, 0.8, 0.8)
    values = 60 + level + daily + noise
    start = datetime.datetime(2024, 3, 4)
    dates = [(start + datetime.timedelta(minutes=30 * int(k))).strftime("%Y-%m-%d %H:%M") for k in t]
    return "date", dates, np.round(values, 3).tolist()


def month_starts(count, first_year=1980):
    return [f"{first_year + k // 12}-{k % 12 + 1:02d}-01" for k in range(count)]


def monthly_multiplicative(seed=11, count=176):
    """Sales-like: a season whose swing grows with the level (a December peak), a slow trend and
    noise of about 9% of the level."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    season = np.array([0.75, 0.85, 0.95, 0.95, 1.0, 0.95, 1.05, 1.1, 1.0, 1.05, 1.2, 1.55])
    values = 25000 * (1 + 0.002 * t) * season[t % 12] * np.exp(rng.normal(0.0, 0.09, count))
    return "date", month_starts(count), np.round(values, 1).tolist()


def monthly_level_shift(seed=12, count=192):
    """Casualty-like: an additive season, a wandering level that drops by a sixth for good near
    the end (a new law), noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    season = 250 * np.sin(2 * np.pi * (t % 12 - 3) / 12) + 150 * np.cos(4 * np.pi * (t % 12) / 12)
    level = np.where(t >= count - 23, 1350.0, 1650.0) + np.cumsum(rng.normal(0.0, 15.0, count))
    return "date", month_starts(count), np.round(level + season + rng.normal(0.0, 90.0, count), 1).tolist()


def monthly_smooth_trend(seed=13, count=468):
    """Concentration-like: a smooth accelerating trend, a steady two-harmonic season, AR(1) noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    noise = ar1_noise(rng, count, 0.5, 0.3)
    values = (315 + 0.06 * t + 0.00008 * t * t + 3 * np.sin(2 * np.pi * (t % 12 - 1) / 12)
              + 0.8 * np.cos(4 * np.pi * (t % 12) / 12) + noise)
    return "date", month_starts(count, 1960), np.round(values, 3).tolist()


def monthly_growing_season(seed=14, count=476):
    """Consumption-like: exponential growth and a season whose swing grows faster than the level,
    noise of about 5%."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    season = 1 + 0.35 * np.sin(2 * np.pi * (t % 12) / 12) * (0.4 + t / count)
    values = 2000 * np.exp(0.0075 * t) * season * np.exp(rng.normal(0.0, 0.05, count))
    return "date", month_starts(count, 1956), np.round(values, 1).tolist()


def daily_weekly_cycle(seed=7, count=1000):
    """Daily sales-like series: a weekly pattern, a slow trend and a yearly swell, noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    week = np.array([0.0, 2.0, 3.0, 4.0, 9.0, 15.0, -6.0])
    values = 50 + 0.02 * t + 6 * np.sin(2 * np.pi * t / 365.25) + week[t % 7] + rng.normal(0.0, 3.0, count)
    start = datetime.date(2021, 1, 4)
    dates = [(start + datetime.timedelta(days=int(k))).isoformat() for k in t]
    return "date", dates, np.round(values, 3).tolist()


def weekly_concentration(seed=52, count=2284):
    """Weekly concentration-like readings: an accelerating trend, a yearly cycle of 52.18 weeks
    (so no whole number of weeks), AR(1) noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    week_of_year = 2 * np.pi * t * 7 / 365.25
    values = (316 + 0.025 * t + 0.0000035 * t * t + 3 * np.sin(week_of_year) + 0.9 * np.cos(2 * week_of_year)
              + ar1_noise(rng, count, 0.6, 0.45))
    start = datetime.date(1958, 3, 29)
    dates = [(start + datetime.timedelta(weeks=int(k))).isoformat() for k in t]
    return "date", dates, np.round(values, 2).tolist()


def yearly_spots(seed=289, count=289):
    """Yearly sunspot-like counts: a quasi-cycle of about eleven years from an AR(2), squared so
    the peaks are sharp and the troughs flat, never negative."""
    rng = np.random.default_rng(seed)
    cycle = np.zeros(count)
    for k in range(2, count):
        cycle[k] = 1.55 * cycle[k - 1] - 0.83 * cycle[k - 2] + rng.normal(0.0, 1.1)
    values = np.maximum(0.0, 6.0 + cycle) ** 2
    return "date", [f"{1700 + k}-01-01" for k in range(count)], np.round(values, 1).tolist()


def monthly_temperature(seed=20, count=240):
    """Monthly mean temperature-like: a steady yearly swing of about 25 degrees, no trend, noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(count)
    values = 49.0 - 12.5 * np.cos(2 * np.pi * (t % 12 - 0.6) / 12) + ar1_noise(rng, count, 0.3, 2.2)
    return "date", month_starts(count, 1920), np.round(values, 1).tolist()


def yearly_rings(seed=79, count=3000):
    """Tree-ring-like yearly widths: a stationary ARMA(1,1) about 1 with a weak long swing, noise."""
    rng = np.random.default_rng(seed)
    shocks = rng.normal(0.0, 0.22, count)
    values = np.ones(count)
    for k in range(1, count):
        values[k] = 1.0 + 0.75 * (values[k - 1] - 1.0) + shocks[k] - 0.45 * shocks[k - 1]
    return "date", [f"{1000 + k}-01-01" for k in range(count)], np.round(np.maximum(values, 0.0), 3).tolist()


def daily_index(seed=1860, count=1860):
    """A stock index's daily close: a geometric random walk, a small upward drift, heavy-tailed
    returns (t with 4 degrees of freedom). Undated, numbered as an index exported without its
    calendar is; the last value is as good a forecast as any."""
    rng = np.random.default_rng(seed)
    returns = 0.0005 + 0.007 * rng.standard_t(4, count)
    values = 1600.0 * np.exp(np.cumsum(returns))
    return "period", list(range(1, count + 1)), np.round(values, 2).tolist()


def write(path, date_name, dates, values):
    with open(path, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow([date_name, "value"])
        out.writerows(zip(dates, (f"{v:.10g}" for v in values)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--output", default=os.path.join(HERE, "panel"))
    args = parser.parse_args()
    os.makedirs(args.output, exist_ok=True)
    made = {name.lower(): r_series(name, package) for name, package in R_SERIES}
    for column in ("realgdp", "infl", "unemp"):
        made[f"macro-{column}"] = macrodata(column)
    # Each file is named after the function that makes it.
    for maker in (elec_equip, hourly_two_cycles, daily_weekly_cycle, half_hourly_load, monthly_multiplicative,
                  monthly_level_shift, monthly_smooth_trend, monthly_growing_season, weekly_concentration,
                  yearly_spots, monthly_temperature, yearly_rings, daily_index):
        made[maker.__name__.replace("_", "-")] = maker()
    for name, (date_name, dates, values) in made.items():
        write(os.path.join(args.output, f"{name}.csv"), date_name, dates, values)
        print(f"{name}: {len(values)} values")


if __name__ == "__main__":
    main()
