/* rnnkit_forecast.h: the forecasting workflow of rnnkit behind a small C interface
 * (librnnkit_forecast.so). Series files in, model folders out, forecasts past the end.
 *
 * Conventions
 * - Every function answers a status code (RNNKIT_FORECAST_OK = 0 on success); none throws.
 *   After a non-zero answer, forecastLastError() gives a one-line message (per thread).
 * - Settings cross as one JSON object whose keys are the rnnkit program's long option names
 *   without the dashes, e.g. {"column":"sunspots","seed":1,"epochs":800,"ensemble":1,
 *   "validation-fraction":0.2,"test-fraction":0.2,"season":12,"transform":"change",
 *   "delimiter":";","date-column":"date"}. NULL or "" means "{}" (every default).
 *   forecastDefaultSettings() lists every key with its default.
 * - Text answered through a char** is allocated by the library; free it with
 *   forecastFreeText(). Input strings stay owned by the caller.
 * - Paths: a data path of "-" reads standard input.
 * - The functions keep no global state between calls (beyond the network library's random
 *   generator, which they use under a lock); separate calls may run on separate threads.
 */
#ifndef RNNKIT_FORECAST_H
#define RNNKIT_FORECAST_H

#if defined(_WIN32)
#define RNNKIT_FORECAST_API
#else
#define RNNKIT_FORECAST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RNNKIT_FORECAST_VERSION_MAJOR 1
#define RNNKIT_FORECAST_VERSION_MINOR 4
/* Revision of this interface, answered by forecastGetVersion. */
#define RNNKIT_FORECAST_INTERFACE 5

/* Status codes. */
#define RNNKIT_FORECAST_OK 0
#define RNNKIT_FORECAST_BAD_SETTINGS 1 /* unknown key, wrong type, value out of range, or a
                                          setting that contradicts the model's manifest */
#define RNNKIT_FORECAST_BAD_DATA 2     /* unreadable series: missing column, refused value
                                          (message names file, line and column), too short */
#define RNNKIT_FORECAST_BAD_MODEL 3    /* not a model folder / weight file, or incomplete */
#define RNNKIT_FORECAST_IO_ERROR 4     /* a file or folder could not be read or written */
#define RNNKIT_FORECAST_INTERNAL 5     /* anything else (out of memory, library failure) */
#define RNNKIT_FORECAST_STOPPED 6      /* training was stopped by the progress callback; what
                                          was trained until then is written (see
                                          forecastTrainModel for where) */
#define RNNKIT_FORECAST_BAD_ARGUMENT 7 /* a NULL pointer, an empty path or a negative count */
#define RNNKIT_FORECAST_ABANDONED 8    /* the progress callback answered a negative value:
                                          nothing was written, an earlier folder is intact */

/* What the progress callback receives after every epoch of any member. */
typedef struct ForecastProgress {
    int member;           /* 1-based member that finished an epoch */
    int members;          /* ensemble size */
    int epoch;            /* epochs this member has completed */
    int epochs;           /* epochs asked for per member */
    double trainingCost;  /* that member's training cost of the epoch (network units) */
    double validationCost;/* its validation cost (0 when there is no validation part) */
    int membersFinished;  /* members whose training has ended */
    int validated;        /* 1: validationCost is a figure; 0: none yet (warm-up) or no validation part */
} ForecastProgress;

/* Called on the thread that called forecastTrainModel, never on a worker thread. Answer 0 to
 * go on; a positive value stops every member after its current epoch (the model is still
 * written and forecastTrainModel answers RNNKIT_FORECAST_STOPPED); a negative value abandons
 * the run (a host whose callback failed): nothing is written and the call answers
 * RNNKIT_FORECAST_ABANDONED. */
typedef int (*ForecastProgressCallback)(const ForecastProgress* progress, void* user);

/* Writes RNNKIT_FORECAST_INTERFACE into *version. */
RNNKIT_FORECAST_API int forecastGetVersion(int* version);

/* The message of the latest failed call on this thread ("" when none). Owned by the
 * library, valid until the next call on this thread. */
RNNKIT_FORECAST_API const char* forecastLastError(void);

/* Frees text the library handed out; NULL is ignored. */
RNNKIT_FORECAST_API void forecastFreeText(char* text);

/* *json receives every setting key with its default value, as a JSON object. */
RNNKIT_FORECAST_API int forecastDefaultSettings(char** json);

/* *json receives the limits and failure statuses the rnnkit program shares with every host:
 * {"largest-horizon":100000,"status":{"settings":1,"data":2,"model":3,"io":4,"internal":5},
 * "exit-status":{"settings":2,"data":3,"model":4,"io":1,"internal":1}}: by kind of failure,
 * the status code these functions answer and the program's exit status for the same fault. */
RNNKIT_FORECAST_API int forecastLimits(char** json);

/* Trains a model on one column of the series file dataPath and writes the model folder
 * outputFolder (not empty) as a whole (built beside it, then swapped in; an old folder stays intact
 * when anything fails). A stopped run never replaces a model: when outputFolder holds one,
 * it stays as it was and the stopped model is kept beside it as "<outputFolder>.stopped"
 * (or ".stopped-N"); into an empty or new folder it is written there. progress may be NULL.
 * *summaryJson (when summaryJson is not NULL) receives {"manifest":{...},"metrics":{...},
 * "folder":"where the model was written"}; it is also set on RNNKIT_FORECAST_STOPPED. */
RNNKIT_FORECAST_API int forecastTrainModel(const char* dataPath, const char* outputFolder, const char* settingsJson,
                                           ForecastProgressCallback progress, void* user, char** summaryJson);

/* Forecasts horizon (1 to the "largest-horizon" of forecastLimits) steps past the end of the
 * series in dataPath with the model in modelPath (a model folder; settings that contradict its
 * manifest are refused): the model's forecast (its combination of the network and classical
 * forecasters), the 80% and 95% intervals about it when the model has them, and the network
 * alone (when the model has one: a series too short for the network is forecast by the classical
 * forecasters alone). When outputPath is not NULL the table is written there as CSV (step[,date],forecast
 * [,lower80,upper80,lower95,upper95][,network]). When resultJson is not NULL it receives {"column":..,"date-column":..,
 * "steps":[..],"dates":[..] (when the series has dates),"forecast":[..],"lower80":[..],
 * "upper80":[..],"lower95":[..],"upper95":[..] (when the model has intervals),"network":[..] (when it has a network),
 * "forecasters":{key: form} (each classical forecaster the forecast uses, with the form it took when fitted on every
 * value, e.g. "ets": "ets(M,A,M)")}. */
RNNKIT_FORECAST_API int forecastPredict(const char* modelPath, const char* dataPath, int horizon,
                                        const char* settingsJson, const char* outputPath, char** resultJson);

/* Reads a model folder: *resultJson receives {"manifest":{...},"metrics":{...}}. A manifest
 * or metrics file nested deeper than 32 levels, or holding a number outside what training
 * writes, is refused (RNNKIT_FORECAST_BAD_MODEL); a file of it that is no regular file (a
 * FIFO, a link to a device) is RNNKIT_FORECAST_IO_ERROR. */
RNNKIT_FORECAST_API int forecastLoadModel(const char* modelPath, char** resultJson);

/* Reads one column of a series file the way training does (settingsJson may give "column",
 * "date-column", "delimiter", "header"; the rest is detected). *resultJson receives
 * {"column":..,"column-number":..,"date-column":..|null,"delimiter":..,"values":[..],
 * "dates":[..] (as the file writes them; empty without dates),"lines":[..],"missing":{..},
 * "left-out-lines":[..] (a footer below the dated lines: a total, a note)}. */
RNNKIT_FORECAST_API int forecastReadSeries(const char* dataPath, const char* settingsJson, char** resultJson);

/* Describes every column of the delimited file dataPath as the series reader sees it
 * (settingsJson may give "delimiter" and "header"; the rest is detected). *resultJson receives
 * {"delimiter":","|";"|"tab","header":true|false,"rows":..,"columns":[{"name":..,"kind":
 * "date"|"number"|"text","numbers":..,"missing":..,"dates":..}],"date-pairs":[{"columns":
 * [year,period] (1-based),"unit":"month"|"quarter"}]}: a column is "date" when every cell is a
 * date (a bare year only under a name such as year or date), "number" when every cell is a
 * finite number or missing, else "text"; the counts are of its cells. A date pair is a year
 * column beside one named month (or quarter, qtr, q) whose every row gives the period. */
RNNKIT_FORECAST_API int forecastDescribeColumns(const char* dataPath, const char* settingsJson, char** resultJson);

/* Reads the cells of one date column, given as a JSON array of strings, with the series
 * reader's date forms. *resultJson receives an array with, per cell, [year,month,day,hour,
 * minute,second] or null for a cell that is no date; 01/02/2001 is day-first unless a date of
 * the column has its day second. */
RNNKIT_FORECAST_API int forecastReadDates(const char* cellsJson, char** resultJson);

/* Removes the staging folders ".<name>.new-<pid>@<host>-XXXXXX" beside modelFolder whose
 * process on this host has ended (left by a killed run). A folder another live process is
 * writing, one of another host, and an ".old" folder (an earlier model that could not be put
 * back) are never removed. Training applies the same rule before it stages. *removedJson
 * (when removedJson is not NULL) receives the names removed as a JSON array. */
RNNKIT_FORECAST_API int forecastRemoveStagingLeftovers(const char* modelFolder, char** removedJson);

#ifdef __cplusplus
}
#endif

#endif /* RNNKIT_FORECAST_H */
