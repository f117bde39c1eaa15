"""The README's hook configurations are what users copy into their agents' files: each JSON snippet must
parse, and each capture command in it must name a known tool and an event spelled as that agent spells it."""

import json
import re

import pytest

from harness import SOURCE_DIR

TOOLS = {"claude-code", "cursor", "copilot", "codex", "vscode", "opencode"}
SNIPPET = re.compile(r"```json\n(.*?)```", re.S)
COMMAND = re.compile(r"velmorw(?:\.exe)? hooks capture ([^\s\"]+) ([^\s\"]+)")


def snippets():
    return SNIPPET.findall((SOURCE_DIR / "README.md").read_text())


def test_the_readme_has_the_agents_snippets():
    tools = {m.group(1) for s in snippets() for m in COMMAND.finditer(s)}
    assert tools == TOOLS - {"opencode"}, f"snippets for {sorted(tools)}"


@pytest.mark.parametrize("text", snippets(), ids=lambda t: t.split("\n", 1)[0][:40])
def test_snippet_is_json_and_names_its_events(text):
    value = json.loads(text)
    commands = [m for m in COMMAND.finditer(text)]
    args = value.get("args") if isinstance(value, dict) else None
    assert commands or args, "a snippet that captures nothing"
    for m in commands:
        assert m.group(1) in TOOLS
    # Where the configuration is keyed by event, every command captures the event it is listed under.
    for event, entries in (value.get("hooks") or {}).items():
        for m in COMMAND.finditer(json.dumps(entries)):
            assert m.group(2) == event, f"{m.group(0)!r} listed under {event!r}"
