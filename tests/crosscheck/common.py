"""Runs codec_tool and counts checks for the cross-check scripts."""
import subprocess
import sys

TOOL = sys.argv[1]
_failures = []
_passed = 0


def run(*args, data=b""):
    """(exit code, stdout bytes) of codec_tool with the arguments."""
    p = subprocess.run([TOOL, *map(str, args)], input=data, capture_output=True, timeout=60)
    return p.returncode, p.stdout


def check(ok, what):
    global _passed
    if ok:
        _passed += 1
    else:
        _failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def finish():
    print(f"{_passed} passed, {len(_failures)} failed")
    sys.exit(1 if _failures else 0)
