"""Opening and closing the Dask cluster a fleet runs on: a local cluster of worker
processes on this machine, or a running cluster named by its scheduler's address."""
import contextlib
import logging
import os


def worker_count(workers=None):
    """The workers of a local cluster: as asked, else one per core this process may use."""
    if workers is not None:
        return workers
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return max(1, os.cpu_count() or 1)


@contextlib.contextmanager
def open_cluster(workers=None, scheduler=None, quiet=True):
    """Yields a distributed.Client. With scheduler (e.g. tcp://10.0.0.5:8786) it connects to
    that cluster and leaves it running; otherwise it starts a local cluster of worker
    processes with one thread each (a network trains on one core) on 127.0.0.1 only, with a
    nanny per worker so a worker that dies is started again, and stops it on the way out."""
    from distributed import Client, LocalCluster

    if quiet:
        # Dask logs every worker start and stop; the fleet shows its own progress.
        for name in ("distributed", "distributed.nanny", "distributed.scheduler", "distributed.worker"):
            logging.getLogger(name).setLevel(logging.ERROR)
    if scheduler:
        client = Client(scheduler, timeout="30s")
        try:
            yield client
        finally:
            client.close()
        return
    cluster = LocalCluster(n_workers=worker_count(workers), threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None,
                           silence_logs=logging.ERROR if quiet else logging.WARNING)
    try:
        client = Client(cluster)
        try:
            yield client
        finally:
            client.close()
    finally:
        cluster.close()


def running_tasks(client):
    """(tasks running, worker threads) on the cluster now: a worker runs at most one task
    per thread, and the scheduler may have given it a few more to start next."""
    threads = {address: info.get("nthreads", 1) for address, info in client.scheduler_info()["workers"].items()}
    processing = client.processing()
    running = sum(min(len(keys), threads.get(address, 1)) for address, keys in processing.items())
    return running, sum(threads.values())
