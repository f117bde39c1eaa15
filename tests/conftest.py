import shutil

import pytest

import harness


def pytest_configure(config):
    harness.NOTES.clear()


@pytest.fixture(scope="session")
def build():
    b = harness.Build.from_environment()
    missing = b.missing()
    if missing:
        pytest.fail(f"not built: {', '.join(missing)} (set VELMOR_BUILD_DIR or VELMOR_VELMORW/VELMOR_INSPECTOR)",
                    pytrace=False)
    b.warm_up()
    return b


@pytest.fixture
def work():
    """A fresh directory per case, gone afterwards: stress and limit cases leave hundreds of megabytes."""
    path = harness.make_work()
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="module")
def module_work():
    path = harness.make_work()
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def new_home(build, work):
    return harness.Homes(build, work)


@pytest.fixture
def needs_git():
    if not harness.have_git():
        pytest.skip("git is not installed")


def pytest_terminal_summary(terminalreporter):
    if harness.NOTES:
        terminalreporter.section("notes")
        for line in harness.NOTES:
            terminalreporter.write_line(line)


def pytest_sessionfinish(session, exitstatus):
    # A module that collects nothing has lost its cases (a renamed function, a broken table): that must
    # fail the ctest test, loudly, and never read as a pass.
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        reporter = session.config.pluginmanager.get_plugin("terminalreporter")
        if reporter is not None:
            reporter.write_line("ERROR: no test was collected: the module lost its cases", red=True, bold=True)
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
