"""rnnkit.fleet: many series trained and forecast at once, one task per series, on a Dask
cluster (a local one of worker processes, or one reached by its scheduler's address).

    python3 -m rnnkit.fleet train DATA.csv --columns A,B,C -o DIR [--workers N | --scheduler ADDRESS]
    python3 -m rnnkit.fleet forecast DIR DATA.csv --horizon H -o OUT.csv

Each model folder DIR/<series>/ is what `rnnkit train FILE --series --column C` gives alone
with the same options and seed. Needs Dask distributed (Debian: python3-distributed).
"""
from .cluster import open_cluster
from .run import FleetError, FleetUsageError, forecast_fleet, train_fleet
from .sources import FleetInputError, SeriesSource, folder_sources, split_long, wide_sources

__all__ = ["FleetError", "FleetInputError", "FleetUsageError", "SeriesSource", "folder_sources", "forecast_fleet",
           "open_cluster", "split_long", "train_fleet", "wide_sources"]
