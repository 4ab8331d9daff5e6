"""Finds and loads librnnkit.so.1 and declares the signatures of its functions."""
import ctypes
import os
import threading
from pathlib import Path

from .errors import RnnkitError

INTERFACE_VERSION = 501
LIBRARY_NAME = "librnnkit.so.1"

_c_int_p = ctypes.POINTER(ctypes.c_int)
_c_double_p = ctypes.POINTER(ctypes.c_double)
_c_ubyte_p = ctypes.POINTER(ctypes.c_ubyte)
_handle = ctypes.c_void_p

# Arguments of every function the package calls; all answer an int status.
SIGNATURES = {
    "getVersionNumber": [_c_int_p],
    "createNetwork": [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int],
    "destroyNetwork": [_handle],
    "getInputOutputInfo": [_handle, _c_int_p, _c_int_p],
    "loadWeights": [_handle, ctypes.c_char_p],
    "saveWeights": [_handle, ctypes.c_char_p],
    "randomizeWeights": [_handle],
    "resetNetwork": [_handle],
    "getResponse": [_handle, ctypes.c_int, _c_double_p, _c_double_p],
    "getSensitivity": [_handle, ctypes.c_int, _c_double_p, ctypes.POINTER(_c_double_p), ctypes.c_double],
    "train": [_handle, ctypes.c_int, ctypes.c_int, _c_double_p, _c_double_p, ctypes.c_int, _c_double_p, _c_double_p],
    "setBestCost": [_handle, ctypes.c_double],
    "getBestCost": [_handle, _c_double_p],
    "getEpochOfBestCost": [_handle, _c_int_p],
    "setBestWeightsPathName": [_handle, ctypes.c_char_p],
    "getBestWeightsPathName": [_handle, ctypes.c_char_p, ctypes.c_int, _c_int_p],
    "getInput": [_handle, _c_double_p, _c_double_p, ctypes.c_double, _c_double_p],
    "removeInputNormalization": [_handle],
    "removeOutputNormalization": [_handle],
    "getCostData": [_handle, _c_double_p],
    "getCrossValidationCostData": [_handle, _c_double_p],
    "getNumberOfEpochsTrained": [_handle, _c_int_p],
    "seedRandom": [_handle, ctypes.c_int],
}
FLAG_SETTINGS = [
    "SaveBestWeightsEnabled", "SaveBestWeightsForTraining", "CrossValidationEnabled",
    "AutoComputeInputNormCoeff", "AutoComputeOutputNormCoeff",
    "NormalizeInputByChannel", "NormalizeOutputByChannel",
]
REAL_SETTINGS = ["InputNormMin", "InputNormMax", "OutputNormMin", "OutputNormMax"]
for _name in FLAG_SETTINGS:
    SIGNATURES["set" + _name] = [_handle, ctypes.c_int]
    SIGNATURES["get" + _name] = [_handle, _c_ubyte_p]
for _name in REAL_SETTINGS:
    SIGNATURES["set" + _name] = [_handle, ctypes.c_double]
    SIGNATURES["get" + _name] = [_handle, _c_double_p]

_lock = threading.Lock()
_library = None


def candidate_paths():
    """Where the library is looked for, in order: (description, path or loader name)."""
    here = Path(__file__).resolve().parent
    candidates = []
    named = os.environ.get("RNNKIT_LIBRARY")
    if named:
        candidates.append(("RNNKIT_LIBRARY", named))
    candidates.append(("bundled with the package", str(here / "lib" / LIBRARY_NAME)))
    candidates.append(("the project's build tree", str(here.parent.parent / "build" / "src" / LIBRARY_NAME)))
    candidates.append(("the system's loader", LIBRARY_NAME))
    return candidates


def _open_first(candidates, variable, name):
    """The first candidate that loads. A path named by `variable` must load; the others are
    tried in turn, and the error lists what was tried."""
    tried = []
    for where, path in candidates:
        if where == variable and not Path(path).is_file():
            raise RnnkitError(f"{variable}={path} is not a file")
        if where != "the system's loader" and not Path(path).is_file():
            tried.append(f"{where}: {path} (absent)")
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            if where == variable:
                raise RnnkitError(f"{variable}={path} cannot be loaded: {error}") from error
            tried.append(f"{where}: {path} ({error})")
    raise RnnkitError(f"{name} not found; set {variable} to its path. Tried:\n  " + "\n  ".join(tried))


def _open():
    return _open_first(candidate_paths(), "RNNKIT_LIBRARY", LIBRARY_NAME)


def _checked(loaded, version_function, expected, signatures):
    """loaded, once it answers the expected interface version and has every function of
    signatures ({name: (argument types, result type)}), each declared; RnnkitError naming
    the file otherwise. The version comes first: another library lacks the functions."""
    def bound(name, arguments, result):
        try:
            function = getattr(loaded, name)
        except AttributeError:
            raise RnnkitError(f"{loaded._name} has no function {name}: it is not the library this package "
                              "needs") from None
        function.argtypes, function.restype = arguments, result
        return function

    version = ctypes.c_int(0)
    bound(version_function, *signatures[version_function])(ctypes.byref(version))
    if version.value != expected:
        raise RnnkitError(f"{loaded._name} answers interface {version.value}; this package needs {expected}")
    for name, (arguments, result) in signatures.items():
        bound(name, arguments, result)
    return loaded


def library():
    """The loaded library, with every signature declared; loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            signatures = {name: (arguments, ctypes.c_int) for name, arguments in SIGNATURES.items()}
            _library = _checked(_open(), "getVersionNumber", INTERFACE_VERSION, signatures)
        return _library


# The forecasting workflow's own library, librnnkit_forecast.so.1, looked for beside librnnkit.
FORECAST_INTERFACE_VERSION = 5
FORECAST_LIBRARY_NAME = "librnnkit_forecast.so.1"
_c_char_pp = ctypes.POINTER(ctypes.c_char_p)


class ForecastProgress(ctypes.Structure):
    """Mirror of ForecastProgress in rnnkit_forecast.h."""
    _fields_ = [
        ("member", ctypes.c_int), ("members", ctypes.c_int), ("epoch", ctypes.c_int), ("epochs", ctypes.c_int),
        ("trainingCost", ctypes.c_double), ("validationCost", ctypes.c_double), ("membersFinished", ctypes.c_int),
        ("validated", ctypes.c_int),
    ]


FORECAST_PROGRESS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ForecastProgress), ctypes.c_void_p)
# Text the library hands out comes back as a raw pointer, so it can be freed with forecastFreeText.
_text_out = ctypes.POINTER(ctypes.c_void_p)
FORECAST_SIGNATURES = {
    "forecastGetVersion": ([_c_int_p], ctypes.c_int),
    "forecastLastError": ([], ctypes.c_char_p),
    "forecastFreeText": ([ctypes.c_void_p], None),
    "forecastDefaultSettings": ([_text_out], ctypes.c_int),
    "forecastLimits": ([_text_out], ctypes.c_int),
    "forecastTrainModel": ([ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, FORECAST_PROGRESS_CALLBACK,
                            ctypes.c_void_p, _text_out], ctypes.c_int),
    "forecastPredict": ([ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, _text_out],
                        ctypes.c_int),
    "forecastLoadModel": ([ctypes.c_char_p, _text_out], ctypes.c_int),
    "forecastReadSeries": ([ctypes.c_char_p, ctypes.c_char_p, _text_out], ctypes.c_int),
    "forecastDescribeColumns": ([ctypes.c_char_p, ctypes.c_char_p, _text_out], ctypes.c_int),
    "forecastReadDates": ([ctypes.c_char_p, _text_out], ctypes.c_int),
    "forecastRemoveStagingLeftovers": ([ctypes.c_char_p, _text_out], ctypes.c_int),
}
_forecast_library = None


def forecast_candidate_paths():
    """Where librnnkit_forecast.so.1 is looked for, in order: (description, path or loader name)."""
    here = Path(__file__).resolve().parent
    candidates = []
    named = os.environ.get("RNNKIT_FORECAST_LIBRARY")
    if named:
        candidates.append(("RNNKIT_FORECAST_LIBRARY", named))
    core = os.environ.get("RNNKIT_LIBRARY")
    if core:
        # A build tree keeps it in tools/forecast/ beside src/; an install beside librnnkit.
        core_dir = Path(core).resolve().parent
        candidates.append(("beside RNNKIT_LIBRARY", str(core_dir / FORECAST_LIBRARY_NAME)))
        candidates.append(("the build tree of RNNKIT_LIBRARY",
                           str(core_dir.parent / "tools" / "forecast" / FORECAST_LIBRARY_NAME)))
    candidates.append(("bundled with the package", str(here / "lib" / FORECAST_LIBRARY_NAME)))
    candidates.append(("the project's build tree",
                       str(here.parent.parent / "build" / "tools" / "forecast" / FORECAST_LIBRARY_NAME)))
    candidates.append(("the system's loader", FORECAST_LIBRARY_NAME))
    return candidates


def _open_forecast():
    return _open_first(forecast_candidate_paths(), "RNNKIT_FORECAST_LIBRARY", FORECAST_LIBRARY_NAME)


def forecast_library():
    """The loaded forecasting library, with every signature declared; loaded on first use."""
    global _forecast_library
    with _lock:
        if _forecast_library is None:
            _forecast_library = _checked(_open_forecast(), "forecastGetVersion", FORECAST_INTERFACE_VERSION,
                                         FORECAST_SIGNATURES)
        return _forecast_library
