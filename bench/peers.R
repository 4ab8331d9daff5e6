# R's forecast package as peers of the network for bench/forecast_quality.py (run by it; not a test).
#
# usage: Rscript bench/peers.R VALUES.csv FIRST COUNT PERIODS STEPS OUT.csv
#   VALUES.csv  one column `value`, oldest first
#   FIRST       values known at the first origin (its forecasts are of value FIRST+1, 1-based)
#   COUNT       origins FIRST, FIRST+1, ..., FIRST+COUNT-1
#   PERIODS     seasonal periods, e.g. "12", "1" for none, "24,168" for two
#   STEPS       steps ahead to write, e.g. "1,2,3,6,12"
# Writes OUT.csv (peer,origin,step,forecast) and OUT.csv's name with .seconds.csv (peer,seconds:
# user+system CPU time of the fit and every origin's forecasts).
#
# Each model is fitted once on the values before the first origin and its parameters are kept:
# auto.arima then Arima(model=), ets then ets(model=, use.initial.values=TRUE). thetaf takes no
# fitted model, so theta is fitted again at every origin. A period above 24, or two periods, is
# given to auto.arima as Fourier terms (and ARMA errors), and ets forecasts what STL (mstl) leaves
# after taking the seasons out, as stlf does, its parameters kept the same way.
suppressPackageStartupMessages(library(forecast))

arguments <- commandArgs(TRUE)
values <- read.csv(arguments[1])$value
first <- as.integer(arguments[2])
count <- as.integer(arguments[3])
periods <- as.integer(strsplit(arguments[4], "[ ,;]+")[[1]])
steps <- as.integer(strsplit(arguments[5], ",")[[1]])
out <- arguments[6]
horizon <- max(steps)
origins <- first + seq_len(count) - 1L
long_season <- length(periods) > 1 || max(periods) > 24
harmonics <- pmin(floor(periods / 2), 5L)

known <- function(n) {
  if (long_season) msts(values[seq_len(n)], seasonal.periods = periods)
  else ts(values[seq_len(n)], frequency = periods[1])
}

# STL (mstl) takes the seasons out, ets forecasts the rest, and each seasonal component repeats its
# last period.
stl_ets_forecast <- function(m, y) {
  decomposed <- mstl(y)
  ahead <- forecast(ets(seasadj(decomposed), model = m, use.initial.values = TRUE), h = horizon)$mean
  seasons <- grep("^Season", colnames(decomposed))
  for (k in seq_along(seasons))
    ahead <- ahead + rep(tail(as.numeric(decomposed[, seasons[k]]), periods[k]), length.out = horizon)
  ahead
}

# One peer: fit(y) once, then at every origin forecast(model, y) gives `horizon` means.
peers <- if (long_season) list(
  arima = list(fit = function(y) auto.arima(y, xreg = fourier(y, K = harmonics), seasonal = FALSE),
               forecast = function(m, y) forecast(Arima(y, model = m, xreg = fourier(y, K = harmonics)),
                                                  xreg = fourier(y, K = harmonics, h = horizon))$mean),
  ets = list(fit = function(y) ets(seasadj(mstl(y)), model = "ZZN"), forecast = stl_ets_forecast),
  theta = list(fit = function(y) NULL, forecast = function(m, y) thetaf(y, h = horizon)$mean)
) else list(
  arima = list(fit = function(y) auto.arima(y),
               forecast = function(m, y) forecast(Arima(y, model = m), h = horizon)$mean),
  ets = list(fit = function(y) ets(y),
             forecast = function(m, y) forecast(ets(y, model = m, use.initial.values = TRUE), h = horizon)$mean),
  theta = list(fit = function(y) NULL, forecast = function(m, y) thetaf(y, h = horizon)$mean)
)

run_peer <- function(name, peer) {
  started <- proc.time()
  rows <- tryCatch({
    model <- peer$fit(known(first))
    do.call(rbind, lapply(origins, function(origin) {
      means <- as.numeric(peer$forecast(model, known(origin)))
      data.frame(peer = name, origin = origin, step = steps, forecast = means[steps])
    }))
  }, error = function(e) {
    message(name, " failed: ", conditionMessage(e))
    NULL
  })
  used <- proc.time() - started
  list(rows = rows, seconds = data.frame(peer = name, seconds = unname(used[1] + used[2])))
}

results <- lapply(names(peers), function(name) run_peer(name, peers[[name]]))
write.csv(do.call(rbind, lapply(results, `[[`, "rows")), out, row.names = FALSE)
write.csv(do.call(rbind, lapply(results, `[[`, "seconds")), sub("\\.csv$", ".seconds.csv", out), row.names = FALSE)
