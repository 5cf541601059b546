"""The package as installed: the extension inside, the type hints marked."""

from pathlib import Path

import fcreplay

from conftest import ROOT


def test_installed_package_not_the_source_tree():
    here = Path(fcreplay.__file__).resolve()
    assert ROOT / "python" not in here.parents, f"testing the source tree: {here}"
    assert (here.parent / "py.typed").is_file()
    assert fcreplay.library_version == fcreplay.__version__
    assert fcreplay.extensions() == ("fc", "fc13", "fc14", "smod")
