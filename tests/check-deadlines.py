#!/usr/bin/env python3
"""Fails when a test of the build has no TIMEOUT: a test without a deadline
that hangs runs CI out of time instead of failing.

    check-deadlines.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys


def main():
    if len(sys.argv) != 3:
        print("usage: check-deadlines.py CTEST BUILD_DIR", file=sys.stderr)
        return 2
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True)
    if listing.returncode != 0:
        print("cannot list the tests: " + listing.stderr.strip(), file=sys.stderr)
        return 1
    missing = []
    for test in json.loads(listing.stdout)["tests"]:
        timeouts = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
        if not timeouts or timeouts[0] <= 0:
            missing.append(test["name"])
    for name in missing:
        print("no TIMEOUT: " + name)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
