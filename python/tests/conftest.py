import os
import pathlib
import subprocess

import pytest


def _path(variable, default=None):
    value = os.environ.get(variable, default)
    return pathlib.Path(value) if value else None


CLI = _path("KELVO_CLI")
SAMPLE = _path("KELVO_SAMPLE")
DATA = _path("KELVO_DATA")


@pytest.fixture
def cli(tmp_path):
    """Runs kelvo-cli with `args` in a folder of its own; returns that folder."""
    if CLI is None:
        pytest.skip("KELVO_CLI names no batch command")

    def run(*args, folder="cli"):
        out = tmp_path / folder
        out.mkdir(exist_ok=True)
        done = subprocess.run([str(CLI), *map(str, args)], cwd=out, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return out

    return run
