"""The journal: what the recorder sees, one JSON object a line, each flushed as written, so
that a run the driver has to cut short still leaves every step it took. tracer/document.py
turns it into the trace."""

import json
import os
import time


class Journal:
    """Appends records to the file at `path`, counting the bytes of the steps."""

    def __init__(self, path):
        self.stream = open(path, "w", encoding="utf-8")
        self.step_bytes = 0  # of the steps written, which the size budget bounds
        self.last_sign = 0.0  # when the tracer last showed that it works, on the monotonic clock

    def write(self, name, **record):
        """Appends a record, under its key "record" the `name` that says which ("start",
        "step", "source", "blocks-cut", "end"; tracer/document.py reads them)."""
        # The name first, where the driver looks for the first step.
        # No NaN or infinity, which JSON has not: a value says them in its own form.
        line = json.dumps({"record": name, **record}, separators=(",", ":"),
                          allow_nan=False) + "\n"
        self.stream.write(line)
        self.stream.flush()
        if name == "step":
            self.step_bytes += len(line)

    def working(self):
        """Shows the driver that the tracer works within a line, as a record would: the file's
        time of change, once a second at most. The driver takes a journal that has not
        changed for long for a line that the program does not finish (tracer/drive.py); one
        that makes the tracer stop thousands of times (4,000 blocks released at one `}`) is
        slow only because it is traced."""
        now = time.monotonic()
        if now - self.last_sign >= 1.0:
            self.last_sign = now
            os.utime(self.stream.fileno())

    def close(self):
        """Ends the journal."""
        self.stream.close()
