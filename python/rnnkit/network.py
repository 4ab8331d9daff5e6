"""The Network class: one network of the library behind a handle."""
import ctypes
import math
import numbers
import os
from dataclasses import dataclass, field

import numpy as np

from ._library import library
from .errors import RnnkitError

INPUTS = 36
OUTPUTS = 2
EXEMPLAR_ROWS = 50
NO_BEST_COST = 1.0e9

_RECALL, _TRAINING = 0, 1


C_INT_MAX = 2**31 - 1


def _pointer(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def _first_bad(mask):
    """Index (a tuple) of the first True in mask, and how many there are."""
    return tuple(int(i) for i in np.argwhere(mask)[0]), int(np.count_nonzero(mask))


def _index_text(what, index):
    return f"{what}[{', '.join(map(str, index))}]"


def real_array(values, what):
    """values as a float64 array; refuses what is not real numbers (text, None, complex,
    ragged lists) and non-finite values, naming the array and the first bad index."""
    try:
        array = np.asarray(values)
    except ValueError as error:  # ragged nested lists
        raise ValueError(f"{what} must be a rectangular array of numbers: {error}") from None
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{what} must hold real numbers, got {type(values).__name__} of {array.dtype}")
    array = np.ascontiguousarray(array, dtype=np.float64)
    bad = ~np.isfinite(array)
    if bad.any():
        index, count = _first_bad(bad)
        raise ValueError(f"{_index_text(what, index)} is {array[index]}: the network needs finite numbers"
                         + (f" ({count} values are not)" if count > 1 else ""))
    return array


def real_number(value, what, above=None, at_least=None):
    """A finite float from a real number (not a bool), optionally bounded below."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ValueError(f"{what} must be a number, got {value!r}")
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{what} must be a finite number, got {value}")
    if above is not None and not value > above:
        raise ValueError(f"{what} must be above {above:g}, got {value:g}")
    if at_least is not None and not value >= at_least:
        raise ValueError(f"{what} must be at least {at_least:g}, got {value:g}")
    return value


def whole_number(value, what, lowest=-C_INT_MAX - 1, highest=C_INT_MAX):
    """An int from an integer (not a bool, not a float such as 2.5) within [lowest, highest]."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{what} must be a whole number, got {value!r}")
    value = int(value)
    if not lowest <= value <= highest:
        raise ValueError(f"{what} must be from {lowest} to {highest}, got {value}")
    return value


def _rows(values, width, what):
    """values as a C-contiguous float64 array of shape (n, width); one row may be given flat."""
    array = real_array(values, what)
    if array.ndim == 1 and array.shape[0] == width:
        array = array.reshape(1, width)
    if array.ndim != 2 or array.shape[1] != width:
        raise ValueError(f"{what} must have shape (rows, {width}), got {np.shape(array)}")
    return array


def _check_scaling(blocks, low, high, by_channel):
    """Refuses rows that the automatic coefficients train derives from blocks[0] (the
    library's formula: scale = (high - low) / (max - min)) would turn into inf or nan, and
    columns so far apart that they would all scale to one value."""
    what, block = blocks[0]
    if block.shape[0] == 0:
        return
    lows = block.min(axis=0) if by_channel else np.full(block.shape[1], block.min())
    highs = block.max(axis=0) if by_channel else np.full(block.shape[1], block.max())
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        spread = highs - lows
        scale = np.where(spread != 0, (high - low) / np.where(spread != 0, spread, 1.0), 1.0)
        offset = high - scale * highs
        unusable = ~np.isfinite(spread) | ~np.isfinite(offset) | (scale == 0)
        if unusable.any():
            column = int(np.argmax(unusable))
            span = f"column {column}" if by_channel else "all columns"
            raise ValueError(f"{what}: the values of {span} run from {lows[column]:g} to {highs[column]:g}, "
                             "too far apart (or too close for their size) to scale into the network's range")
        for name, rows in blocks:
            scaled = rows * scale + offset
            bad = ~np.isfinite(scaled)
            if bad.any():
                index, _ = _first_bad(bad)
                raise ValueError(f"{_index_text(name, index)} = {rows[index]:g} cannot be scaled into the "
                                 f"network's range (training values run from {lows[index[1]]:g} "
                                 f"to {highs[index[1]]:g})")


@dataclass(repr=False)
class TrainingHistory:
    """What one call of Network.train recorded: one cost per epoch, in normalized units."""
    costs: np.ndarray
    cross_validation_costs: np.ndarray = field(default_factory=lambda: np.empty(0))
    best_cost: float = NO_BEST_COST
    epoch_of_best_cost: int = 0

    @property
    def epochs(self):
        return len(self.costs)

    def __repr__(self):
        # A summary: a long run has thousands of costs, which belong in the arrays.
        parts = [f"epochs={self.epochs}"]
        if self.epochs:
            parts.append(f"last cost={self.costs[-1]:.6g}")
        if len(self.cross_validation_costs):
            parts.append(f"last cross-validation cost={self.cross_validation_costs[-1]:.6g}")
        if self.best_cost < NO_BEST_COST:
            parts.append(f"best cost={self.best_cost:.6g} at epoch {self.epoch_of_best_cost}")
        return f"TrainingHistory({', '.join(parts)})"


class Network:
    """A network of the library: recall-only (`training=False`) or trainable (default).

    Rows are time steps: the network's state runs on from call to call until `reset`.
    Use it as a context manager, or call `close`, to free it.
    """

    def __init__(self, training=True, *, seed=None, weights=None):
        self._handle = ctypes.c_void_p()  # first, so that __del__ finds it whatever fails below
        if not isinstance(training, (bool, np.bool_)):
            raise ValueError(f"training must be True or False, got {training!r}")
        if seed is not None:
            seed = whole_number(seed, "seed")
        if weights is not None:
            weights = os.fspath(weights)
        self._lib = library()
        kind = _TRAINING if training else _RECALL
        answer = self._lib.createNetwork(ctypes.byref(self._handle), kind)
        if answer != 0 or not self._handle.value:
            self._handle = ctypes.c_void_p()
            raise RnnkitError("the network could not be created" + (" (out of memory)" if answer == 5 else ""),
                              "createNetwork", answer)
        self.training = bool(training)
        if seed is not None:
            self.seed(seed)
            self.randomize()
        if weights is not None:
            self.load_weights(weights)

    # -- lifetime ---------------------------------------------------------------------------

    def close(self):
        """Frees the network; further calls raise RnnkitError. Closing twice is harmless."""
        if self._handle.value:
            self._lib.destroyNetwork(self._handle)
            self._handle = ctypes.c_void_p()

    @property
    def closed(self):
        return not self._handle.value

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _call(self, name, *arguments, messages=None):
        if not self._handle.value:
            raise RnnkitError("the network is closed", name)
        answer = getattr(self._lib, name)(self._handle, *arguments)
        if answer != 0:
            message = (messages or {}).get(answer)
            if message is None and answer == 1 and not self.training:
                message = f"{name} needs a trainable network (Network(training=True))"
            if message is None:
                message = f"{name} failed with answer {answer}"
            raise RnnkitError(message, name, answer)
        return answer

    # -- weights ----------------------------------------------------------------------------

    def load_weights(self, path):
        encoded, path = os.fsencode(path), os.fsdecode(path)
        self._call("loadWeights", encoded, messages={
            1: f"cannot open weight file {path}",
            2: f"weight file {path} lacks a record or does not fit this network "
               "(records that were found have been applied)",
            3: f"weight file {path}: a normalization record has the wrong channel count",
        })

    def save_weights(self, path):
        encoded, path = os.fsencode(path), os.fsdecode(path)
        self._call("saveWeights", encoded, messages={1: f"cannot write weight file {path}"})

    def randomize(self):
        """Draws fresh random weights (uniform on +-0.5) from the process-wide generator."""
        self._call("randomizeWeights")

    def reset(self):
        """Clears the state (and the training history), then draws fresh weights."""
        self._call("resetNetwork")

    def seed(self, value):
        """Reseeds the process-wide random generator shared by every network."""
        value = whole_number(value, "seed")
        if self.training:
            self._call("seedRandom", int(value))
            return
        # Only a trainable handle offers seedRandom; the generator is shared, so any one will do.
        with Network(training=True) as seeder:
            seeder.seed(value)

    # -- running ----------------------------------------------------------------------------

    def response(self, inputs):
        """Outputs (rows, 2) for input rows (rows, 36), de-normalized."""
        rows = _rows(inputs, INPUTS, "inputs")
        outputs = np.zeros((rows.shape[0], OUTPUTS))
        self._call("getResponse", rows.shape[0], _pointer(rows), _pointer(outputs))
        return outputs

    def sensitivity(self, inputs, dither=0.01):
        """Sum over the rows of |output change| when each input is raised by `dither`
        (network units): an array (36, 2), element [i, j] for input i and output j."""
        rows = _rows(inputs, INPUTS, "inputs")
        dither = real_number(dither, "dither", above=0.0)
        table = np.zeros((INPUTS, OUTPUTS))
        pointer = _pointer(table)
        self._call("getSensitivity", rows.shape[0], _pointer(rows), ctypes.byref(pointer), dither)
        return table

    def find_input(self, start, wanted, tolerance=1e-6):
        """Searches from the input row `start` for a row that gives the outputs `wanted`
        (gradient descent, at most 10000 iterations); answers the row found."""
        start = _rows(start, INPUTS, "start")
        wanted = _rows(wanted, OUTPUTS, "wanted")
        if start.shape[0] != 1 or wanted.shape[0] != 1:
            raise ValueError(f"find_input takes one start row and one wanted pair, "
                             f"got {start.shape[0]} and {wanted.shape[0]}")
        tolerance = real_number(tolerance, "tolerance", at_least=0.0)
        start, wanted = start.reshape(INPUTS), wanted.reshape(OUTPUTS)
        found = np.zeros(INPUTS)
        self._call("getInput", _pointer(start), _pointer(wanted), tolerance, _pointer(found))
        return found

    # -- training ---------------------------------------------------------------------------

    def train(self, inputs, desired, epochs, cross_validation=None, best_weights=None, best_by=None):
        """Trains `epochs` epochs on rows (a multiple of 50) with one update per epoch.

        cross_validation: optional (inputs, desired) measured after every epoch.
        best_weights: optional path written whenever a new best cost is recorded.
        best_by: "training" or "cross-validation" (default: cross-validation when given).
        Answers the TrainingHistory of this call. Arguments the network cannot use (non-finite
        values, values whose scaling would overflow, wrong shapes or types) raise ValueError
        before anything changes.
        """
        if not self.training:
            raise RnnkitError("train needs a trainable network (Network(training=True))", "train", 1)
        epochs = whole_number(epochs, "epochs")
        inputs = _rows(inputs, INPUTS, "inputs")
        desired = _rows(desired, OUTPUTS, "desired")
        if inputs.shape[0] != desired.shape[0]:
            raise ValueError(f"inputs have {inputs.shape[0]} rows but desired has {desired.shape[0]}")
        if inputs.shape[0] == 0:
            raise ValueError(f"train needs rows (a multiple of {EXEMPLAR_ROWS}), got none")
        if cross_validation is not None:
            if isinstance(cross_validation, (str, bytes)) or not hasattr(cross_validation, "__len__") \
                    or len(cross_validation) != 2:
                raise ValueError("cross_validation must be a pair (inputs, desired), "
                                 f"got {type(cross_validation).__name__}"
                                 + (f" of {len(cross_validation)}" if hasattr(cross_validation, "__len__") else ""))
            cv_inputs = _rows(cross_validation[0], INPUTS, "cross-validation inputs")
            cv_desired = _rows(cross_validation[1], OUTPUTS, "cross-validation desired")
            if cv_inputs.shape[0] != cv_desired.shape[0]:
                raise ValueError(f"cross-validation inputs have {cv_inputs.shape[0]} rows "
                                 f"but cross-validation desired has {cv_desired.shape[0]}")
            if cv_inputs.shape[0] == 0:
                raise ValueError("cross_validation holds no rows")
        else:
            cv_inputs, cv_desired = np.zeros((0, INPUTS)), np.zeros((0, OUTPUTS))
        if best_by not in (None, "training", "cross-validation"):
            raise ValueError(f"best_by must be 'training' or 'cross-validation', got {best_by!r}")
        if best_by == "cross-validation" and cross_validation is None:
            raise ValueError("best_by='cross-validation' needs cross_validation data")
        if best_weights is not None:
            best_weights = os.fspath(best_weights)
        if self.auto_normalize_inputs:
            _check_scaling([("inputs", inputs), ("cross-validation inputs", cv_inputs)], *self.input_range,
                           self.normalize_inputs_by_channel)
        if self.auto_normalize_outputs:
            _check_scaling([("desired", desired), ("cross-validation desired", cv_desired)], *self.output_range,
                           self.normalize_outputs_by_channel)

        self.cross_validation_enabled = cross_validation is not None
        self.best_by_training = best_by == "training" or cross_validation is None
        self.save_best_weights = best_weights is not None
        if best_weights is not None:
            self.best_weights_path = best_weights
        self._call("train", int(epochs), inputs.shape[0], _pointer(inputs), _pointer(desired),
                   cv_inputs.shape[0], _pointer(cv_inputs), _pointer(cv_desired), messages={
                       2: f"the best weights could not be written to {best_weights}",
                       3: f"training rows ({inputs.shape[0]}) must be a multiple of {EXEMPLAR_ROWS}",
                       4: f"epochs must be at least 1, got {epochs}",
                   })
        return self.history()

    def history(self):
        """The cost history of the latest train, with the best cost so far."""
        epochs = ctypes.c_int(0)
        self._call("getNumberOfEpochsTrained", ctypes.byref(epochs))
        costs = np.zeros(epochs.value)
        cv_costs = np.zeros(epochs.value)
        if epochs.value == 0 or self._lib.getCostData(self._handle, _pointer(costs)) != 0:
            costs = np.empty(0)
        if epochs.value == 0 or self._lib.getCrossValidationCostData(self._handle, _pointer(cv_costs)) != 0:
            cv_costs = np.empty(0)
        return TrainingHistory(costs, cv_costs, self.best_cost, self.epoch_of_best_cost)

    @property
    def best_cost(self):
        """Best cost recorded so far (1e9: none yet)."""
        value = ctypes.c_double(0.0)
        self._call("getBestCost", ctypes.byref(value))
        return value.value

    @best_cost.setter
    def best_cost(self, value):
        self._call("setBestCost", real_number(value, "best_cost"))

    @property
    def epoch_of_best_cost(self):
        value = ctypes.c_int(0)
        self._call("getEpochOfBestCost", ctypes.byref(value))
        return value.value

    @property
    def best_weights_path(self):
        length = ctypes.c_int(0)
        self._call("getBestWeightsPathName", None, 0, ctypes.byref(length))
        buffer = ctypes.create_string_buffer(length.value + 1)
        self._call("getBestWeightsPathName", buffer, len(buffer), ctypes.byref(length))
        return os.fsdecode(buffer.value)

    @best_weights_path.setter
    def best_weights_path(self, path):
        encoded, path = os.fsencode(path), os.fsdecode(path)
        self._call("setBestWeightsPathName", encoded,
                   messages={2: f"best-weights path longer than 254 characters: {path}"})

    def remove_input_normalization(self):
        """Stops scaling inputs and stops train from computing new input coefficients."""
        self._call("removeInputNormalization")

    def remove_output_normalization(self):
        self._call("removeOutputNormalization")

    @property
    def input_range(self):
        """Target range (min, max) of the automatic input coefficients."""
        return self._get_real("InputNormMin"), self._get_real("InputNormMax")

    @input_range.setter
    def input_range(self, bounds):
        low, high = _range(bounds, "input_range")
        self._call("setInputNormMin", low)
        self._call("setInputNormMax", high)

    @property
    def output_range(self):
        return self._get_real("OutputNormMin"), self._get_real("OutputNormMax")

    @output_range.setter
    def output_range(self, bounds):
        low, high = _range(bounds, "output_range")
        self._call("setOutputNormMin", low)
        self._call("setOutputNormMax", high)

    def _get_real(self, name):
        value = ctypes.c_double(0.0)
        self._call("get" + name, ctypes.byref(value))
        return value.value

    def _get_flag(self, name):
        value = ctypes.c_ubyte(0)
        self._call("get" + name, ctypes.byref(value))
        return bool(value.value)

    def _set_flag(self, name, on):
        self._call("set" + name, 1 if on else 0)


def _range(bounds, what):
    if isinstance(bounds, (str, bytes)) or not hasattr(bounds, "__len__") or len(bounds) != 2:
        raise ValueError(f"{what} must be a pair (low, high), got {bounds!r}")
    low, high = real_number(bounds[0], what + " low"), real_number(bounds[1], what + " high")
    if not low < high:
        raise ValueError(f"{what} must have low < high, got ({low:g}, {high:g})")
    return low, high


class _Flag:
    """A True/False setting of the library, read and written through get<name>/set<name>."""

    def __init__(self, attribute, name, doc):
        self.attribute, self.name, self.__doc__ = attribute, name, doc

    def __get__(self, network, owner=None):
        return self if network is None else network._get_flag(self.name)

    def __set__(self, network, on):
        if not isinstance(on, (bool, np.bool_)):
            raise ValueError(f"{self.attribute} takes True or False, got {on!r}")
        network._set_flag(self.name, on)


for _attribute, _name, _doc in [
    ("save_best_weights", "SaveBestWeightsEnabled", "Write the best-weights file on a new best cost."),
    ("best_by_training", "SaveBestWeightsForTraining",
     "Judge the best cost by the training cost rather than cross validation."),
    ("cross_validation_enabled", "CrossValidationEnabled", "Run a cross-validation pass every epoch."),
    ("auto_normalize_inputs", "AutoComputeInputNormCoeff", "train derives the input coefficients."),
    ("auto_normalize_outputs", "AutoComputeOutputNormCoeff", "train derives the output coefficients."),
    ("normalize_inputs_by_channel", "NormalizeInputByChannel",
     "One input coefficient pair per channel (else one for all)."),
    ("normalize_outputs_by_channel", "NormalizeOutputByChannel",
     "One output coefficient pair per channel (else one for all)."),
]:
    setattr(Network, _attribute, _Flag(_attribute, _name, _doc))


def interface_version():
    """The interface revision the loaded library answers (501)."""
    version = ctypes.c_int(0)
    library().getVersionNumber(ctypes.byref(version))
    return version.value
