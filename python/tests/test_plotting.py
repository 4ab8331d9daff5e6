"""Pictures are real PNG files drawn by matplotlib, from arrays and from an output folder."""
import numpy as np
from matplotlib.image import imread

from rnnkit import plotting


def assert_png(path, min_width=400):
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert imread(path).shape[1] >= min_width


def test_helpers_draw_costs_forecast_and_sensitivity(tmp_path):
    generator = np.random.default_rng(0)
    costs = np.geomspace(1.0, 0.01, 30)
    figure = plotting.plot_costs(costs, costs * 1.5, tmp_path / "costs.png")
    assert [line.get_label() for line in figure.axes[0].get_lines()] == ["training", "cross-validation"]
    assert_png(tmp_path / "costs.png")

    actual = np.sin(np.arange(200) / 7.0)
    plotting.plot_forecast(actual, actual + generator.normal(0, 0.1, 200), split=150, naive=np.roll(actual, 1),
                           path=tmp_path / "forecast.png")
    assert_png(tmp_path / "forecast.png")

    plotting.plot_sensitivity(generator.uniform(0, 1, (36, 2)), tmp_path / "sensitivity.png")
    assert_png(tmp_path / "sensitivity.png")


def test_program_draws_the_pictures_of_an_output_folder(tmp_path):
    (tmp_path / "cost-history.csv").write_text(
        "epoch,training_cost,cross_validation_cost\n" + "".join(f"{e},{1 / e},{2 / e}\n" for e in range(1, 21)))
    lines = ["row,line,part,actual1,forecast1,actual2,forecast2,naive1,naive2"]
    for r in range(1, 121):
        part = "unused" if r <= 5 else "training" if r <= 100 else "cross-validation"
        lines.append(f"{r},{r + 36},{part},{np.sin(r / 5)},{np.sin(r / 5) + 0.1},0,0,{np.sin((r - 1) / 5)},0")
    (tmp_path / "forecast.csv").write_text("\n".join(lines) + "\n")
    (tmp_path / "sens.csv").write_text("input,output1,output2\n" + "".join(f"{i},{i},{36 - i}\n" for i in range(1, 37)))

    assert plotting.main([str(tmp_path), "--sensitivity", str(tmp_path / "sens.csv")]) == 0
    for name in ["costs.png", "forecast.png", "sensitivity.png"]:
        assert_png(tmp_path / name)
    assert plotting.main([str(tmp_path / "absent")]) == 1
