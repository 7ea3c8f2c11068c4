"""Reading the JSON results of a benchmark run for the bench scripts."""
import json
import sys


def load(path):
    """The runs of the file; ends the script with the first run's error, if any."""
    benchmarks = json.load(open(path))["benchmarks"]
    for run in benchmarks:
        if run.get("error_occurred"):
            sys.exit("%s: %s" % (run["name"], run["error_message"]))
    return benchmarks


def verdict(met):
    return "met" if met else "not met"
