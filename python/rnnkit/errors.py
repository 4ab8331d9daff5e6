"""The exception that carries a failed call's answer."""


class RnnkitError(Exception):
    """A call into librnnkit or librnnkit_forecast failed: `function` is the C function,
    `code` its answer (None for failures found before any call) and, for the forecasting
    workflow, `exit_status` the rnnkit program's exit status for the same fault (2 settings,
    3 data, 4 model, 1 a file or anything else; None where the program has no such case).
    The message says what went wrong, without the function's name."""

    def __init__(self, message, function=None, code=None, exit_status=None):
        super().__init__(message)
        self.function = function
        self.code = code
        self.exit_status = exit_status
