"""Spellings the series reader's settings share with the pictures and the fleet: the names
of the delimiters and how a date column option names a pair. Which cells are dates and
numbers is the forecasting library's to say (workflow.describe_columns, workflow.read_dates)."""

_DELIMITERS = {",": ",", "comma": ",", ";": ";", "semicolon": ";", "\t": "\t", "tab": "\t", "\\t": "\t"}


def split_date_columns(text):
    """A date column option as the reader splits it: "year,month" names a pair (split at the
    first comma), anything else one column."""
    first, comma, second = text.partition(",")
    return (first, second) if comma else (text,)


def delimiter_of(text):
    """The delimiter character of a delimiter option or of a manifest's "delimiter" (",",
    ";", a tab, or the names comma, semicolon, tab); ValueError for anything else."""
    if not isinstance(text, str) or text not in _DELIMITERS:
        raise ValueError(f'delimiter {text!r}: use ",", ";" or tab')
    return _DELIMITERS[text]
