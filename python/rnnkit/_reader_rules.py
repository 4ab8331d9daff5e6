"""The series reader's rules for single cells, shared by the pictures and the fleet so that
both read a file as the forecasting core does: its date forms, the year and month pair, the
names a column of bare years may have, and the names of the delimiters."""
import calendar
import datetime
import math
import re
from dataclasses import dataclass

# Forms of a date cell, from the coarsest.
YEAR, YEAR_MONTH, DATE, DATE_MINUTE, DATE_SECOND = "year", "year-month", "date", "date-minute", "date-second"

# Header names under which a column of bare years is taken for dates.
DATE_NAMES = frozenset({"year", "date", "time", "period", "datetime", "timestamp"})

# YYYY, YYYY-MM, YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS]: fixed widths, one separator ('-', '/' or
# '.') between the date's parts, ' ' or 'T' before the time.
_DATE = re.compile(r"(\d{4})(?:([-/.])(\d{2})(?:\2(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?)?)?", re.ASCII)

# A year as a spreadsheet writes a number (1700.0); a quarter (1959-Q1, 1959Q1); a date with
# the year last (31.01.1959 day-first; with '/' month-first when the second field is above 12).
_YEAR_NUMBER = re.compile(r"(\d{4})\.0+", re.ASCII)
_QUARTER = re.compile(r"(\d{4})-?[Qq]([1-4])", re.ASCII)
_YEAR_LAST = re.compile(r"(\d{1,2})([./])(\d{1,2})\2(\d{4})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?", re.ASCII)

_DELIMITERS = {",": ",", "comma": ",", ";": ";", "semicolon": ";", "\t": "\t", "tab": "\t", "\\t": "\t"}


@dataclass(frozen=True)
class CellDate:
    """A date cell as the reader takes it: its form and its fields."""
    form: str
    year: int
    month: int = 1
    day: int = 1
    hour: int = 0
    minute: int = 0
    second: int = 0

    def as_datetime(self):
        """The datetime for drawing, or None for year 0. The reader takes day 31 of any month
        and a leap second; a picture shows them on the month's last day and second 59."""
        if self.year < 1:
            return None
        day = min(self.day, calendar.monthrange(self.year, self.month)[1])
        return datetime.datetime(self.year, self.month, day, self.hour, self.minute, min(self.second, 59))


def parse_date(cell):
    """The CellDate of a cell in one of the reader's date forms, else None. The cell is
    trimmed and may be wrapped in double quotes."""
    text = cell.strip(" \t\r\n")
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        text = text[1:-1]
    if _YEAR_NUMBER.fullmatch(text):
        return CellDate(YEAR, int(text[:4]))
    quarter = _QUARTER.fullmatch(text)
    if quarter:
        return CellDate(YEAR_MONTH, int(quarter.group(1)), 3 * int(quarter.group(2)) - 2)
    year_last = _YEAR_LAST.fullmatch(text)
    if year_last:
        first, separator, second, year, hour, minute, seconds = year_last.groups()
        day, month = int(first), int(second)
        if separator == "/" and day <= 12 < month:
            day, month = month, day
        if not 1 <= month <= 12 or not 1 <= day <= calendar.monthrange(int(year), month)[1]:
            return None
        times = [int(value) for value in (hour, minute, seconds) if value is not None]
        if any(not low <= value <= high for value, (low, high) in zip(times, [(0, 23), (0, 59), (0, 60)])):
            return None
        return CellDate((DATE, None, DATE_MINUTE, DATE_SECOND)[len(times)], int(year), month, day, *times)
    found = _DATE.fullmatch(text)
    if found is None:
        return None
    year, _, month, day, hour, minute, second = found.groups()
    fields = [int(value) for value in (year, month, day, hour, minute, second) if value is not None]
    limits = [(0, 9999), (1, 12), (1, 31), (0, 23), (0, 59), (0, 60)]
    if any(not low <= value <= high for value, (low, high) in zip(fields, limits)):
        return None
    form = (YEAR, YEAR_MONTH, DATE, None, DATE_MINUTE, DATE_SECOND)[len(fields) - 1]
    return CellDate(form, *fields)


def is_date(cell, year_allowed=True):
    """Whether the reader takes the cell for a date; a bare year only when year_allowed
    (the reader allows it under one of DATE_NAMES)."""
    date = parse_date(cell)
    return date is not None and (year_allowed or date.form != YEAR)


def is_date_name(name):
    return name.strip().lower() in DATE_NAMES


def month_number(cell):
    """The month of a cell of a month column (a whole number 1 to 12), else None."""
    text = cell.strip()
    try:
        value = float(text)
    except ValueError:
        return None
    if "_" in text or not math.isfinite(value) or value != int(value) or not 1 <= value <= 12:
        return None
    return int(value)


def year_month(year_cell, month_cell):
    """The month a year column and a month column give together (date column "year,month"):
    the year cell in any date form, its month replaced by the month cell's; else None."""
    date, month = parse_date(year_cell), month_number(month_cell)
    if date is None or month is None:
        return None
    return CellDate(YEAR_MONTH, date.year, month)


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
