"""The Network class over the built library: arrays in and out, answers turned into
exceptions, training histories, weight files and settings."""
import os

import numpy as np
import pytest

import rnnkit
from rnnkit import Network, RnnkitError


def test_library_answers_its_interface_version():
    assert rnnkit.interface_version() == 501


def test_context_manager_closes_the_network():
    with Network(training=False, seed=2) as net:
        assert net.response(np.zeros(36)).shape == (1, 2)
    assert net.closed
    with pytest.raises(RnnkitError, match="closed"):
        net.response(np.zeros(36))
    net.close()  # closing twice is harmless


def test_same_seed_same_weights_same_training(rows):
    inputs, desired = rows
    histories, outputs = [], []
    for _ in range(2):
        with Network(seed=42) as net:
            histories.append(net.train(inputs, desired, epochs=3))
            outputs.append(net.response(inputs))
    assert np.array_equal(histories[0].costs, histories[1].costs)
    assert np.array_equal(outputs[0], outputs[1])


def test_train_returns_the_cost_histories(rows, tmp_path):
    inputs, desired = rows
    best = tmp_path / "best.txt"
    with Network(seed=1) as net:
        plain = net.train(inputs, desired, epochs=4)
        assert plain.costs.shape == (4,) and plain.cross_validation_costs.size == 0
        assert np.all(np.isfinite(plain.costs)) and np.all(plain.costs > 0)

        checked = net.train(inputs[:50], desired[:50], epochs=3, cross_validation=(inputs[50:], desired[50:]),
                            best_weights=best)
        assert checked.epochs == 3 and checked.cross_validation_costs.shape == (3,)
        assert net.cross_validation_enabled and not net.best_by_training
        assert net.best_weights_path == str(best)
        assert 0 < checked.best_cost < rnnkit.NO_BEST_COST and 1 <= checked.epoch_of_best_cost <= 3
    assert best.read_text().splitlines()[2].startswith("// Saved During Cross Validation, Epoch ")


@pytest.mark.parametrize("path_of", [lambda path: path, str, os.fsencode], ids=["PathLike", "str", "bytes"])
def test_weights_round_trip_through_a_file(tmp_path, path_of):
    probe = np.linspace(-1, 1, 5 * 36).reshape(5, 36)
    with Network(seed=9) as trained:
        trained.save_weights(path_of(tmp_path / "w.txt"))
        expected = trained.response(probe)
        trained.best_weights_path = path_of(tmp_path / "best.txt")
        assert trained.best_weights_path == str(tmp_path / "best.txt")
    with Network(training=False, seed=1) as other:
        assert not np.array_equal(other.response(probe), expected)
    with Network(training=False, seed=1, weights=path_of(tmp_path / "w.txt")) as loaded:
        assert np.array_equal(loaded.response(probe), expected)


def test_seed_draws_the_same_weights_for_both_kinds():
    probe = np.linspace(-1, 1, 3 * 36).reshape(3, 36)
    with Network(training=False, seed=12) as recall, Network(training=True, seed=12) as trainable:
        assert np.array_equal(recall.response(probe), trainable.response(probe))


@pytest.mark.parametrize("call, code, message", [
    (lambda net, rows: net.train(rows[0][:49], rows[1][:49], 1), 3, r"training rows \(49\) must be a multiple of 50"),
    (lambda net, rows: net.train(rows[0][:50], rows[1][:50], 0), 4, "epochs must be at least 1"),
    (lambda net, rows: net.load_weights("/nonexistent/w.txt"), 1, "cannot open weight file /nonexistent/w.txt"),
    (lambda net, rows: net.load_weights(b"/nonexistent/w.txt"), 1, "cannot open weight file /nonexistent/w.txt"),
    (lambda net, rows: net.save_weights("/nonexistent/w.txt"), 1, "cannot write weight file"),
    (lambda net, rows: setattr(net, "best_weights_path", "x" * 255), 2, "longer than 254 characters"),
])
def test_answers_become_exceptions_with_clear_messages(rows, call, code, message):
    with Network(seed=4) as net:
        with pytest.raises(RnnkitError, match=message) as raised:
            call(net, rows)
    assert raised.value.code == code


def test_recall_network_refuses_training_operations(rows):
    with Network(training=False, seed=5) as net:
        with pytest.raises(RnnkitError, match="train needs a trainable network") as raised:
            net.train(rows[0][:50], rows[1][:50], 1)
        assert raised.value.code == 1 and raised.value.function == "train"
        with pytest.raises(RnnkitError, match="needs a trainable network"):
            net.best_cost


def test_shapes_are_checked_before_any_call(rows):
    inputs, desired = rows
    with Network(seed=6) as net:
        with pytest.raises(ValueError, match=r"shape \(rows, 36\)"):
            net.response(np.zeros((3, 35)))
        with pytest.raises(ValueError, match="rows"):
            net.train(inputs, desired[:50], 1)
        with pytest.raises(ValueError, match="wanted"):
            net.find_input(np.zeros(36), [1.0, 2.0, 3.0])


def test_settings_read_back_what_was_set():
    with Network(seed=7) as net:
        assert net.input_range == (-0.9, 0.9) and net.output_range == (-0.9, 0.9)
        assert net.auto_normalize_inputs and not net.save_best_weights and not net.cross_validation_enabled
        net.input_range = (-0.5, 0.75)
        net.output_range = (0.0, 1.0)
        net.normalize_inputs_by_channel = False
        net.best_cost = 0.25
        assert net.input_range == (-0.5, 0.75) and net.output_range == (0.0, 1.0)
        assert not net.normalize_inputs_by_channel and net.normalize_outputs_by_channel
        assert net.best_cost == 0.25
        net.remove_input_normalization()
        assert not net.auto_normalize_inputs


def test_sensitivity_and_input_search(rows):
    inputs, _ = rows
    with Network(seed=3) as net:
        table = net.sensitivity(inputs[:4], dither=0.1)
        assert table.shape == (36, 2) and np.all(table >= 0) and table.sum() > 0
    with Network(seed=3) as net:
        # Wanting what the network already gives stops the search at once.
        wanted = net.response(inputs[0])[0]
    with Network(seed=3) as net:
        found = net.find_input(inputs[0], wanted, tolerance=1e-9)
    assert found == pytest.approx(inputs[0], abs=1e-9)


def test_lag_windows_hold_the_next_two_values():
    series = np.arange(40, dtype=float) ** 2
    inputs, desired, base = rnnkit.lag_windows(series)
    assert inputs.shape == (3, 36) and desired.shape == (3, 2) and base.shape == (3, 1)
    assert np.array_equal(inputs[1] + base[1], series[1:37])
    assert np.array_equal(desired[2] + base[2], series[38:40])
    assert np.all(inputs[:, -1] == 0)
    level_inputs, level_desired, level_base = rnnkit.lag_windows(series, transform="level")
    assert np.array_equal(level_desired[0], series[36:38]) and not level_base.any()
    with pytest.raises(ValueError):
        rnnkit.lag_windows(series[:37])


def with_value(array, index, value):
    changed = np.array(array, dtype=float)
    changed[index] = value
    return changed


def narrow(inputs):
    """inputs with column 6 squeezed to a range of about 1e-3: its scale factor is about 1e3."""
    return with_value(inputs, (slice(None), 6), inputs[:, 6] * 1e-3)


def far_apart(inputs):
    """inputs whose column 3 spans -1e308 to 1e308: its range overflows a double."""
    return with_value(with_value(inputs, (0, 3), -1e308), (1, 3), 1e308)


@pytest.mark.parametrize("call, message", [
    (lambda net, x, y: net.train(with_value(x, (7, 3), np.nan), y, 1), r"inputs\[7, 3\] is nan"),
    (lambda net, x, y: net.train(x, with_value(y, (60, 1), np.inf), 1), r"desired\[60, 1\] is inf"),
    (lambda net, x, y: net.train(x[:50], y[:50], 1, cross_validation=(with_value(x[50:], (2, 0), -np.inf), y[50:])),
     r"cross-validation inputs\[2, 0\] is -inf"),
    (lambda net, x, y: net.train(far_apart(x), y, 1), "column 3 run from -1e\\+308 to 1e\\+308, too far apart"),
    (lambda net, x, y: net.train(narrow(x[:50]), y[:50], 1, cross_validation=(with_value(x[50:], (4, 6), 1e306), y[50:])),
     r"cross-validation inputs\[4, 6\] = 1e\+306 cannot be scaled"),
    (lambda net, x, y: net.train(x, y, 2.5), "epochs must be a whole number, got 2.5"),
    (lambda net, x, y: net.train(x, y, "3"), "epochs must be a whole number, got '3'"),
    (lambda net, x, y: net.train(x, y, 2**31), "epochs must be from"),
    (lambda net, x, y: net.train(x[:0], y[:0], 1), "train needs rows"),
    (lambda net, x, y: net.train(x, y, 1, cross_validation=(x,)), r"must be a pair \(inputs, desired\), got tuple of 1"),
    (lambda net, x, y: net.train(x, y, 1, cross_validation=x), "must be a pair"),
    (lambda net, x, y: net.train(x, y, 1, cross_validation=(x[:0], y[:0])), "cross_validation holds no rows"),
    (lambda net, x, y: net.train(x, y, 1, best_by="validation"), "best_by must be"),
    (lambda net, x, y: net.train(x[:, :, None], y, 1), r"inputs must have shape \(rows, 36\)"),
    (lambda net, x, y: net.response([["a"] * 36]), "inputs must hold real numbers"),
    (lambda net, x, y: net.response([[1.0] * 36, [1.0] * 35]), "inputs must be a rectangular array"),
    (lambda net, x, y: net.response(with_value(x, (3, 35), np.nan)), r"inputs\[3, 35\] is nan"),
    (lambda net, x, y: net.find_input(x[0], [np.nan, 2]), r"wanted\[0\] is nan"),
    (lambda net, x, y: net.find_input(x[0], [1, 2], tolerance=-1), "tolerance must be at least 0"),
    (lambda net, x, y: net.find_input(x[:2], [1, 2]), "one start row"),
    (lambda net, x, y: net.sensitivity(x, dither=np.nan), "dither must be a finite number, got nan"),
    (lambda net, x, y: net.sensitivity(x, dither=0.0), "dither must be above 0"),
    (lambda net, x, y: net.seed(1.5), "seed must be a whole number"),
    (lambda net, x, y: net.seed(2**40), "seed must be from"),
    (lambda net, x, y: setattr(net, "input_range", (1.0, 0.0)), "input_range must have low < high"),
    (lambda net, x, y: setattr(net, "output_range", (0.0, np.nan)), "output_range high must be a finite number"),
    (lambda net, x, y: setattr(net, "output_range", 0.5), r"output_range must be a pair \(low, high\)"),
    (lambda net, x, y: setattr(net, "save_best_weights", "no"), "save_best_weights takes True or False"),
    (lambda net, x, y: setattr(net, "best_cost", np.inf), "best_cost must be a finite number"),
])
def test_arguments_the_network_cannot_use_are_refused_before_anything_changes(rows, tmp_path, call, message):
    inputs, desired = rows
    with Network(seed=4) as net:
        net.save_weights(tmp_path / "before.txt")
        with pytest.raises(ValueError, match=message):
            call(net, inputs, desired)
        # Weights and normalization records: a refused call must not have trained or rescaled.
        net.save_weights(tmp_path / "after.txt")
        assert (tmp_path / "after.txt").read_text() == (tmp_path / "before.txt").read_text()
        assert net.history().epochs == 0 and net.best_cost == rnnkit.NO_BEST_COST


@pytest.mark.parametrize("arguments, message", [
    ({"training": 2}, "training must be True or False, got 2"),
    ({"training": "yes"}, "training must be True or False"),
    ({"seed": 1.5}, "seed must be a whole number, got 1.5"),
    ({"seed": True}, "seed must be a whole number"),
])
def test_constructor_arguments_are_checked(arguments, message):
    with pytest.raises(ValueError, match=message):
        Network(**arguments)


def test_training_history_prints_a_summary_not_every_cost(rows):
    inputs, desired = rows
    with Network(seed=8) as net:
        history = net.train(inputs[:50], desired[:50], epochs=300, cross_validation=(inputs[50:], desired[50:]))
    text = repr(history)
    assert text.startswith("TrainingHistory(epochs=300, last cost=")
    assert f"{history.costs[-1]:.6g}" in text and f"{history.cross_validation_costs[-1]:.6g}" in text
    assert f"best cost={history.best_cost:.6g} at epoch {history.epoch_of_best_cost})" in text
    assert len(text) < 200
    assert repr(rnnkit.TrainingHistory(np.empty(0))) == "TrainingHistory(epochs=0)"


@pytest.mark.parametrize("series, message", [
    (np.arange(80.0).reshape(40, 2), r"one column of values .* got shape \(40, 2\)"),
    (with_value(np.arange(40.0), 5, np.nan), r"series\[5\] is nan"),
    (with_value(np.arange(40.0), 39, -np.inf), r"series\[39\] is -inf"),
    (with_value(np.arange(40.0), 12, 1e200), r"series\[12\] is 1e\+200: values beyond 1e\+100"),
    ([str(v) for v in range(40)], "series must hold real numbers"),
])
def test_lag_windows_refuse_what_would_interleave_or_overflow(series, message):
    with pytest.raises(ValueError, match=message):
        rnnkit.lag_windows(series)


def test_lag_windows_take_a_one_column_array_like_a_flat_one():
    series = np.cos(np.arange(50) / 3.0)
    for flat, column in zip(rnnkit.lag_windows(series), rnnkit.lag_windows(series.reshape(50, 1))):
        assert np.array_equal(flat, column)
    with pytest.raises(ValueError, match="transform must be 'change' or 'level', got 'levels'"):
        rnnkit.lag_windows(series, transform="levels")
