"""The exception that carries a failed call's answer."""


class RnnkitError(Exception):
    """A call into librnnkit failed: `function` is the C function, `code` its answer
    (None for failures found before any call)."""

    def __init__(self, message, function=None, code=None):
        super().__init__(message)
        self.function = function
        self.code = code
