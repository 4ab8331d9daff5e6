"""Progress of a whole fleet on standard error: tasks done, running and failed, and the
time left, estimated from the pace so far."""
import sys
import time


def duration(seconds):
    """'45s', '3m05s', '2h07m', '3d04h'."""
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds}s"
    if seconds < 3600:
        return f"{seconds // 60}m{seconds % 60:02d}s"
    if seconds < 86400:
        return f"{seconds // 3600}h{seconds % 3600 // 60:02d}m"
    return f"{seconds // 86400}d{seconds % 86400 // 3600:02d}h"


class FleetProgress:
    """mode: 'bar' (one line rewritten in place), 'lines' (a line at every twentieth of the
    tasks, after a failure, and at least every 30 s), 'none', or 'auto' (bar on a terminal,
    lines otherwise)."""

    LINE_INTERVAL = 30.0

    def __init__(self, total, mode="auto", stream=None, what="trained"):
        self.stream = stream or sys.stderr
        if mode == "auto":
            mode = "bar" if getattr(self.stream, "isatty", lambda: False)() else "lines"
        self.mode, self.total, self.what = mode, total, what
        self.started = time.monotonic()
        self.last_line, self.last_step, self.last_failed, self.last_text = self.started, -1, 0, ""

    def text(self, done, failed, running, threads):
        elapsed = time.monotonic() - self.started
        finished = done + failed
        parts = [f"fleet: {finished}/{self.total} done ({done} {self.what}, {failed} failed)",
                 f"{running} running on {threads} worker thread{'s' if threads != 1 else ''}",
                 f"{duration(elapsed)} elapsed"]
        if 0 < finished < self.total:
            parts.append(f"about {duration(elapsed / finished * (self.total - finished))} left")
        return ", ".join(parts)

    def update(self, done, failed, running, threads, final=False):
        if self.mode == "none":
            return
        text = self.text(done, failed, running, threads)
        if self.mode == "bar":
            self.stream.write("\r" + text.ljust(100) + ("\n" if final else ""))
            self.stream.flush()
            return
        now = time.monotonic()
        step = (done + failed) * 20 // max(self.total, 1)
        if final and text == self.last_text:
            return
        if final or step != self.last_step or failed != self.last_failed or now - self.last_line >= self.LINE_INTERVAL:
            self.stream.write(text + "\n")
            self.stream.flush()
            self.last_line, self.last_step, self.last_failed, self.last_text = now, step, failed, text
