"""lcov tracefiles as the tests read them back, and genhtml's word on them."""

import subprocess


def tracefile(path):
    """An lcov tracefile read back: its test names, and for each source file its functions'
    lines and entries and its lines' counts."""
    tests, files, current = [], {}, None
    with open(path) as f:
        for line in f.read().splitlines():
            key, _, value = line.partition(":")
            if key == "TN":
                tests.append(value)
            elif key == "SF":
                current = files.setdefault(value, {"FN": {}, "FNDA": {}, "DA": {}})
            elif key == "FN":
                number, name = value.split(",")
                current["FN"][name] = int(number)
            elif key == "FNDA":
                count, name = value.split(",")
                current["FNDA"][name] = current["FNDA"].get(name, 0) + int(count)
            elif key == "DA":
                number, count = value.split(",")[:2]
                current["DA"][int(number)] = current["DA"].get(int(number), 0) + int(count)
    return tests, files


def accepted_by_genhtml(info, folder):
    """genhtml's report of the firmware's own sources (libgcc's are not in the tree), as `make
    coverage` makes it: its messages, empty when it took the file without a complaint."""
    firmware = folder / "firmware.info"
    subprocess.run(["lcov", "-q", "--rc", "lcov_branch_coverage=1", "--extract", str(info),
                    "*/firmware/*", "-o", str(firmware)], check=True, timeout=60,
                   capture_output=True)
    report = subprocess.run(["genhtml", "-q", "--branch-coverage", "-o", str(folder / "html"),
                             str(firmware)], capture_output=True, text=True, timeout=60)
    assert report.returncode == 0, report.stderr
    assert (folder / "html" / "index.html").exists()
    return report.stderr
