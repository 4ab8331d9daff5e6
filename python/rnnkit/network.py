"""The Network class: one network of the library behind a handle."""
import ctypes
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


def _pointer(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def _rows(values, width, what):
    """values as a C-contiguous float64 array of shape (n, width); one row may be given flat."""
    array = np.ascontiguousarray(values, dtype=np.float64)
    if array.ndim == 1 and array.shape[0] == width:
        array = array.reshape(1, width)
    if array.ndim != 2 or array.shape[1] != width:
        raise ValueError(f"{what} must have shape (rows, {width}), got {np.shape(values)}")
    return array


@dataclass
class TrainingHistory:
    """What one call of Network.train recorded: one cost per epoch, in normalized units."""
    costs: np.ndarray
    cross_validation_costs: np.ndarray = field(default_factory=lambda: np.empty(0))
    best_cost: float = NO_BEST_COST
    epoch_of_best_cost: int = 0

    @property
    def epochs(self):
        return len(self.costs)


class Network:
    """A network of the library: recall-only (`training=False`) or trainable (default).

    Rows are time steps: the network's state runs on from call to call until `reset`.
    Use it as a context manager, or call `close`, to free it.
    """

    def __init__(self, training=True, *, seed=None, weights=None):
        self._lib = library()
        self._handle = ctypes.c_void_p()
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
        path = os.fspath(path)
        self._call("loadWeights", path.encode(), messages={
            1: f"cannot open weight file {path}",
            2: f"weight file {path} lacks a record or does not fit this network "
               "(records that were found have been applied)",
            3: f"weight file {path}: a normalization record has the wrong channel count",
        })

    def save_weights(self, path):
        path = os.fspath(path)
        self._call("saveWeights", path.encode(), messages={1: f"cannot write weight file {path}"})

    def randomize(self):
        """Draws fresh random weights (uniform on +-0.5) from the process-wide generator."""
        self._call("randomizeWeights")

    def reset(self):
        """Clears the state (and the training history), then draws fresh weights."""
        self._call("resetNetwork")

    def seed(self, value):
        """Reseeds the process-wide random generator shared by every network."""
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
        table = np.zeros((INPUTS, OUTPUTS))
        pointer = _pointer(table)
        self._call("getSensitivity", rows.shape[0], _pointer(rows), ctypes.byref(pointer), float(dither))
        return table

    def find_input(self, start, wanted, tolerance=1e-6):
        """Searches from the input row `start` for a row that gives the outputs `wanted`
        (gradient descent, at most 10000 iterations); answers the row found."""
        start = _rows(start, INPUTS, "start").reshape(INPUTS)
        wanted = _rows(wanted, OUTPUTS, "wanted").reshape(OUTPUTS)
        found = np.zeros(INPUTS)
        self._call("getInput", _pointer(start), _pointer(wanted), float(tolerance), _pointer(found))
        return found

    # -- training ---------------------------------------------------------------------------

    def train(self, inputs, desired, epochs, cross_validation=None, best_weights=None, best_by=None):
        """Trains `epochs` epochs on rows (a multiple of 50) with one update per epoch.

        cross_validation: optional (inputs, desired) measured after every epoch.
        best_weights: optional path written whenever a new best cost is recorded.
        best_by: "training" or "cross-validation" (default: cross-validation when given).
        Answers the TrainingHistory of this call.
        """
        if not self.training:
            raise RnnkitError("train needs a trainable network (Network(training=True))", "train", 1)
        inputs = _rows(inputs, INPUTS, "inputs")
        desired = _rows(desired, OUTPUTS, "desired")
        if inputs.shape[0] != desired.shape[0]:
            raise ValueError(f"inputs have {inputs.shape[0]} rows but desired has {desired.shape[0]}")
        if cross_validation is not None:
            cv_inputs = _rows(cross_validation[0], INPUTS, "cross-validation inputs")
            cv_desired = _rows(cross_validation[1], OUTPUTS, "cross-validation desired")
            if cv_inputs.shape[0] != cv_desired.shape[0]:
                raise ValueError("cross-validation inputs and desired differ in rows")
        else:
            cv_inputs, cv_desired = np.zeros((0, INPUTS)), np.zeros((0, OUTPUTS))
        if best_by not in (None, "training", "cross-validation"):
            raise ValueError("best_by must be 'training' or 'cross-validation'")
        if best_by == "cross-validation" and cross_validation is None:
            raise ValueError("best_by='cross-validation' needs cross_validation data")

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
        self._call("setBestCost", float(value))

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
        return buffer.value.decode()

    @best_weights_path.setter
    def best_weights_path(self, path):
        path = os.fspath(path)
        self._call("setBestWeightsPathName", path.encode(),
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
        self._call("setInputNormMin", float(bounds[0]))
        self._call("setInputNormMax", float(bounds[1]))

    @property
    def output_range(self):
        return self._get_real("OutputNormMin"), self._get_real("OutputNormMax")

    @output_range.setter
    def output_range(self, bounds):
        self._call("setOutputNormMin", float(bounds[0]))
        self._call("setOutputNormMax", float(bounds[1]))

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


def _flag(name, doc):
    return property(lambda self: self._get_flag(name), lambda self, on: self._set_flag(name, on), doc=doc)


Network.save_best_weights = _flag("SaveBestWeightsEnabled", "Write the best-weights file on a new best cost.")
Network.best_by_training = _flag("SaveBestWeightsForTraining",
                                 "Judge the best cost by the training cost rather than cross validation.")
Network.cross_validation_enabled = _flag("CrossValidationEnabled", "Run a cross-validation pass every epoch.")
Network.auto_normalize_inputs = _flag("AutoComputeInputNormCoeff", "train derives the input coefficients.")
Network.auto_normalize_outputs = _flag("AutoComputeOutputNormCoeff", "train derives the output coefficients.")
Network.normalize_inputs_by_channel = _flag("NormalizeInputByChannel",
                                            "One input coefficient pair per channel (else one for all).")
Network.normalize_outputs_by_channel = _flag("NormalizeOutputByChannel",
                                             "One output coefficient pair per channel (else one for all).")


def interface_version():
    """The interface revision the loaded library answers (501)."""
    version = ctypes.c_int(0)
    library().getVersionNumber(ctypes.byref(version))
    return version.value
