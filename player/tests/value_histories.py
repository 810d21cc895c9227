"""The histories of values as the project's Python reader reads them, for the page's test to
compare with what the page shows: reads from standard input a JSON list of
{"name", "architecture", "step", "path"} and writes the list of their histories
(trace_reading.value_history) as JSON.

    python3 value_histories.py TRACES < asked.json
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "trace_format"))
import trace_reading  # noqa: E402


def main(traces):
    asked = json.load(sys.stdin)
    histories = []
    for each in asked:
        trace = trace_reading.load(os.path.join(traces, each["architecture"],
                                                each["name"] + ".json"))
        histories.append(trace_reading.value_history(trace, each["step"], each["path"]))
    json.dump(histories, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
