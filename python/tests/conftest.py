"""Where the C++ programs are that the tests compare with: WBMLT_PROGRAMS
(a folder holding encode and decode), else the usual build folders of the
checkout. WBMLT_REQUIRE_PROGRAMS=1 (scripts/test.sh sets it) turns a
missing folder into a failure instead of a skip."""
import os

import pytest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="session")
def programs():
    candidates = [os.environ.get("WBMLT_PROGRAMS", "")]
    candidates += [os.path.join(TOP, "build", b, "programs") for b in ("release", "test")]
    for folder in candidates:
        if folder and all(os.access(os.path.join(folder, p), os.X_OK) for p in ("encode", "decode")):
            return folder
    if os.environ.get("WBMLT_REQUIRE_PROGRAMS") == "1":
        pytest.fail("no encode and decode programs found (set WBMLT_PROGRAMS)")
    pytest.skip("no encode and decode programs found (set WBMLT_PROGRAMS)")
